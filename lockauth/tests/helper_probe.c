/* Preloaded into lockauth's helper by the tests, to see what cannot be seen
 * from outside it. It acts at the helper's first write (or send) to its
 * channel (descriptor 3), which is when PAM is done and the answer goes out:
 *   LOCKAUTH_PROBE_SECRET=FILE  searches the main thread's stack for the
 *       password FILE holds, and appends "stack holds the password" or
 *       "stack wiped" to LOCKAUTH_PROBE_LOG
 *   LOCKAUTH_PROBE_SPLIT=1  writes only half of what was asked, then waits
 *       200 ms, so that the answer reaches the host in two parts
 *   LOCKAUTH_PROBE_LINGER=MS  waits MS milliseconds after that write, so
 *       that a host closing the channel on reading the answer does so while
 *       the helper is still finishing
 * In any other program it does nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int acted;

static void sleep_ms(long ms)
{
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

static void note(const char *text)
{
  const char *log = getenv("LOCKAUTH_PROBE_LOG");
  FILE *file = log ? fopen(log, "a") : NULL;
  if (file) {
    fprintf(file, "%s\n", text);
    fclose(file);
  }
}

/* A plain search: the C library's memmem is checked by AddressSanitizer,
 * which would take the poisoned parts of a sanitized helper's stack for a
 * fault of the probe's. (The probe itself is built without the sanitizer.) */
static int contains(const char *bytes, size_t size, const char *needle, size_t length)
{
  for (size_t at = 0; at + length <= size; ++at) {
    size_t i = 0;
    while (i < length && bytes[at + i] == needle[i])
      ++i;
    if (i == length)
      return 1;
  }
  return 0;
}

/* Whether the main thread's stack holds `secret` (of `length` bytes). The
 * secret itself lives on the heap, so the search cannot find its own copy. */
static int stack_holds(const char *secret, size_t length)
{
  FILE *maps = fopen("/proc/self/maps", "r");
  if (!maps)
    return -1;
  char line[512];
  int found = -1;
  while (fgets(line, sizeof line, maps)) {
    unsigned long start = 0, end = 0;
    if (strstr(line, "[stack]") && sscanf(line, "%lx-%lx", &start, &end) == 2) {
      found = contains((const char *)start, end - start, secret, length);
      break;
    }
  }
  fclose(maps);
  return found;
}

static void look_at_the_stack(void)
{
  const char *path = getenv("LOCKAUTH_PROBE_SECRET");
  FILE *file = path ? fopen(path, "r") : NULL;
  if (!file)
    return;
  char *secret = malloc(1024);
  size_t length = secret ? fread(secret, 1, 1024, file) : 0;
  fclose(file);
  if (length > 0) {
    const int holds = stack_holds(secret, length);
    note(holds < 0 ? "stack not found" : holds ? "stack holds the password" : "stack wiped");
  }
  free(secret);
}

static int on_channel(int fd)
{
  return fd == 3 && !acted && strncmp(program_invocation_short_name, "lockauth-check", 14) == 0;
}

/* The first output on the channel: looked at, then written in one or two
 * parts by `put`, as asked. */
static ssize_t act(ssize_t (*put)(int, const void *, size_t, int), int fd, const void *data, size_t size, int flags)
{
  acted = 1;
  look_at_the_stack();
  const int split = getenv("LOCKAUTH_PROBE_SPLIT") && size > 1;
  const ssize_t written = put(fd, data, split ? size / 2 : size, flags);
  if (split)
    sleep_ms(200);
  const char *linger = getenv("LOCKAUTH_PROBE_LINGER");
  if (linger)
    sleep_ms(atol(linger));
  return written;
}

static ssize_t (*real_write)(int, const void *, size_t);
static ssize_t (*real_send)(int, const void *, size_t, int);

static ssize_t write_with_flags(int fd, const void *data, size_t size, int flags)
{
  (void)flags;
  return real_write(fd, data, size);
}

ssize_t write(int fd, const void *data, size_t size)
{
  if (!real_write)
    real_write = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  return on_channel(fd) ? act(write_with_flags, fd, data, size, 0) : real_write(fd, data, size);
}

ssize_t send(int fd, const void *data, size_t size, int flags)
{
  if (!real_send)
    real_send = (ssize_t (*)(int, const void *, size_t, int))dlsym(RTLD_NEXT, "send");
  return on_channel(fd) ? act(real_send, fd, data, size, flags) : real_send(fd, data, size, flags);
}
