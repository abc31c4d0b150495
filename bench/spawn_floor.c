/* The floor for a check in a helper process: spawning a program with
 * posix_spawn and waiting for it to end, as often as asked, under whatever
 * preload the caller set.
 *   spawn_floor CALLS PROGRAM [ARG...]  ->  prints the median time, in ms */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

static int by_value(const void *a, const void *b)
{
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char *argv[])
{
  if (argc < 3)
    return 2;
  const long calls = strtol(argv[1], NULL, 10);
  if (calls <= 0)
    return 2;
  double *took = calloc((size_t)calls, sizeof *took);
  if (!took)
    return 1;
  for (long i = 0; i < calls; ++i) {
    struct timespec start, end;
    pid_t pid;
    int status;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawn(&pid, argv[2], NULL, NULL, argv + 2, environ) != 0 || waitpid(pid, &status, 0) != pid) {
      perror("spawn_floor");
      return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    took[i] = (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
  }
  qsort(took, (size_t)calls, sizeof *took, by_value);
  printf("%.3f\n", took[(calls - 1) / 2]);
  free(took);
  return 0;
}
