/* A PAM module for the tests: misbehaves on request. Options:
 *   status=N    answer PAM status N
 *   statusfile=PATH  answer the PAM status that PATH holds (read at each call)
 *   exec=PATH   run the program PATH as PAM modules may (it inherits what
 *               the process has open) and wait for it, then PAM_IGNORE
 *   radio       ask a PAM_RADIO_TYPE question, which no password conversation
 *               answers; answer what the question got
 *   replies     send an information message, a password prompt and an error
 *               message in one conversation call; PAM_SUCCESS only if the
 *               prompt alone was answered
 *   error=TEXT  send TEXT as an error message, then PAM_IGNORE
 *   flood=N     send N error messages of 600 bytes each, numbered from 000,
 *               then PAM_IGNORE
 *   crash       die from SIGSEGV
 *   hang        never answer
 *   code=CODE   a second factor: sends "A code was sent to your phone.", asks
 *               "Verification code: " with echo on; PAM_SUCCESS for CODE,
 *               else "Wrong verification code" and PAM_AUTH_ERR
 *   finger=SECONDS  a fingerprint reader: sends "Place your finger on the
 *               reader", waits SECONDS, and answers PAM_SUCCESS
 *   empty       asks "Password: " and takes only an empty answer (as a
 *               nullok stack takes a user's empty password)
 *   ttylog=PATH writes the PAM_TTY item (or "unset") to PATH, then
 *               PAM_IGNORE
 * And, in any position, for pam_setcred:
 *   setcredlog=PATH  appends the flags pam_setcred was called with to PATH
 */
#define PAM_SM_AUTH
#include <security/pam_ext.h>
#include <security/pam_modules.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int replies(pam_handle_t *pamh)
{
  const struct pam_conv *conv = NULL;
  if (pam_get_item(pamh, PAM_CONV, (const void **)&conv) != PAM_SUCCESS || !conv || !conv->conv)
    return PAM_SYSTEM_ERR;
  const struct pam_message info = {PAM_TEXT_INFO, "An information message"};
  const struct pam_message prompt = {PAM_PROMPT_ECHO_OFF, "Password: "};
  const struct pam_message error = {PAM_ERROR_MSG, "An error message"};
  const struct pam_message *messages[] = {&info, &prompt, &error};
  struct pam_response *response = NULL;
  int status = conv->conv(3, messages, &response, conv->appdata_ptr);
  if (status != PAM_SUCCESS || !response)
    return PAM_CONV_ERR;
  const int only_prompt_answered = !response[0].resp && response[1].resp && !response[2].resp;
  for (int i = 0; i < 3; ++i) {
    if (response[i].resp) {
      memset(response[i].resp, 0, strlen(response[i].resp));
      free(response[i].resp);
    }
  }
  free(response);
  return only_prompt_answered ? PAM_SUCCESS : PAM_AUTH_ERR;
}

static int second_factor(pam_handle_t *pamh, const char *code)
{
  char *answer = NULL;
  pam_info(pamh, "%s", "A code was sent to your phone.");
  int status = pam_prompt(pamh, PAM_PROMPT_ECHO_ON, &answer, "%s", "Verification code: ");
  if (status != PAM_SUCCESS)
    return status;
  status = answer && strcmp(answer, code) == 0 ? PAM_SUCCESS : PAM_AUTH_ERR;
  free(answer);
  if (status != PAM_SUCCESS)
    pam_error(pamh, "%s", "Wrong verification code");
  return status;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
  (void)flags;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "code=", 5) == 0)
      return second_factor(pamh, argv[i] + 5);
    if (strncmp(argv[i], "finger=", 7) == 0) {
      pam_info(pamh, "%s", "Place your finger on the reader");
      sleep((unsigned)atoi(argv[i] + 7));
      return PAM_SUCCESS;
    }
    if (strcmp(argv[i], "empty") == 0) {
      char *answer = NULL;
      const int status = pam_prompt(pamh, PAM_PROMPT_ECHO_OFF, &answer, "%s", "Password: ");
      const int empty = status == PAM_SUCCESS && answer && answer[0] == '\0';
      free(answer);
      return empty ? PAM_SUCCESS : PAM_AUTH_ERR;
    }
    if (strncmp(argv[i], "status=", 7) == 0)
      return atoi(argv[i] + 7);
    if (strncmp(argv[i], "statusfile=", 11) == 0) {
      FILE *file = fopen(argv[i] + 11, "r");
      int status = PAM_SERVICE_ERR;
      if (file) {
        if (fscanf(file, "%d", &status) != 1)
          status = PAM_SERVICE_ERR;
        fclose(file);
      }
      return status;
    }
    if (strncmp(argv[i], "exec=", 5) == 0) {
      if (system(argv[i] + 5) == -1)
        return PAM_SYSTEM_ERR;
      return PAM_IGNORE;
    }
    if (strncmp(argv[i], "ttylog=", 7) == 0) {
      const void *tty = NULL;
      FILE *log = fopen(argv[i] + 7, "w");
      if (log) {
        pam_get_item(pamh, PAM_TTY, &tty);
        fprintf(log, "%s\n", tty ? (const char *)tty : "unset");
        fclose(log);
      }
      return PAM_IGNORE;
    }
    if (strncmp(argv[i], "error=", 6) == 0) {
      pam_error(pamh, "%s", argv[i] + 6);
      return PAM_IGNORE;
    }
    if (strncmp(argv[i], "flood=", 6) == 0) {
      const int count = atoi(argv[i] + 6);
      char text[601];
      for (int n = 0; n < count; ++n) {
        memset(text, 'x', sizeof text - 1);
        text[sizeof text - 1] = '\0';
        text[0] = (char)('0' + n / 100 % 10);
        text[1] = (char)('0' + n / 10 % 10);
        text[2] = (char)('0' + n % 10);
        pam_error(pamh, "%s", text);
      }
      return PAM_IGNORE;
    }
    if (strcmp(argv[i], "radio") == 0) {
      char *answer = NULL;
      const int status = pam_prompt(pamh, PAM_RADIO_TYPE, &answer, "Yes or no?");
      free(answer);
      return status;
    }
    if (strcmp(argv[i], "replies") == 0)
      return replies(pamh);
    if (strcmp(argv[i], "crash") == 0)
      raise(SIGSEGV);
    if (strcmp(argv[i], "hang") == 0)
      for (;;)
        pause();
  }
  return PAM_SERVICE_ERR;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
  (void)pamh;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "setcredlog=", 11) == 0) {
      FILE *log = fopen(argv[i] + 11, "a");
      if (log) {
        fprintf(log, "setcred%s%s\n", flags & PAM_REFRESH_CRED ? " refresh" : "", flags & PAM_ESTABLISH_CRED ? " establish" : "");
        fclose(log);
      }
    }
  }
  return PAM_SUCCESS;
}
