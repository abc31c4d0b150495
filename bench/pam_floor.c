/* The floor for lockauth: pam_start, pam_authenticate and pam_end in a C loop
 * on the "login" service, answering each prompt with the password, timed in
 * process CPU time as the Lua side is.
 *   pam_floor USER PASSWORD CALLS [lookup]   ->  prints "<calls> <seconds>"
 * With "lookup", each call first looks the process's user up in the user
 * database, as lockauth must, to show what that lookup costs. */
#include <security/pam_appl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <pwd.h>
#include <unistd.h>

static int answer(int n, const struct pam_message **msg, struct pam_response **resp, void *password)
{
  struct pam_response *replies = calloc((size_t)n, sizeof *replies);
  if (!replies)
    return PAM_BUF_ERR;
  for (int i = 0; i < n; ++i)
    if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF || msg[i]->msg_style == PAM_PROMPT_ECHO_ON)
      replies[i].resp = strdup(password);
  *resp = replies;
  return PAM_SUCCESS;
}

int main(int argc, char *argv[])
{
  if (argc != 4 && argc != 5)
    return 2;
  const int lookup = argc == 5 && strcmp(argv[4], "lookup") == 0;
  const long calls = strtol(argv[3], NULL, 10);
  struct pam_conv conversation = {answer, argv[2]};
  struct timespec start, end;
  long accepted = 0;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  for (long i = 0; i < calls; ++i) {
    if (lookup) {
      struct passwd entry, *found = NULL;
      char buffer[4096];
      if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return 1;
    }
    pam_handle_t *handle = NULL;
    int status = pam_start("login", argv[1], &conversation, &handle);
    if (status == PAM_SUCCESS) {
      status = pam_authenticate(handle, 0);
      pam_end(handle, status);
    }
    accepted += status == PAM_SUCCESS;
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  if (accepted != calls) {
    fprintf(stderr, "pam_floor: %ld of %ld calls refused\n", calls - accepted, calls);
    return 1;
  }
  printf("%ld %.6f\n", calls, (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9);
  return 0;
}
