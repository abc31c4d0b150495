/* Preloaded into lockauth-lock by the lock test: at the very moment the lock
 * closes its XSS_SLEEP_LOCK_FD, and before that close, it runs the shell
 * command LOCK_AT_SLEEP_CLOSE and waits for it. The lock cannot go on
 * meanwhile, so what the command sees of the display (the cover, the grabs)
 * is what the lock had done when it said it was up. Only the supervisor
 * (lockauth-lock itself) is watched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static int sleep_fd = -1;

__attribute__((constructor)) static void find_sleep_fd(void)
{
  const char *value = getenv("XSS_SLEEP_LOCK_FD");
  if (!value || !*value || strcmp(program_invocation_short_name, "lockauth-lock") != 0)
    return;
  char *end = NULL;
  const long fd = strtol(value, &end, 10);
  if (*end == '\0' && fd > 2 && fd < 1024)
    sleep_fd = (int)fd;
}

int close(int fd)
{
  static int (*real_close)(int);
  if (!real_close)
    real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
  const char *command = getenv("LOCK_AT_SLEEP_CLOSE");
  if (fd == sleep_fd && command) {
    sleep_fd = -1;
    char *argv[] = {"sh", "-c", (char *)command, NULL};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", NULL, NULL, argv, environ) == 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  return real_close(fd);
}
