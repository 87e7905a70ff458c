// SPDX-License-Identifier: MIT
// Runs a command and prints what it cost: wall time and CPU time (user +
// system) per run in microseconds, and its peak resident memory in KiB.
//
// Usage: measure [-n COUNT] [-i FILE] COMMAND [ARGUMENT...]
// With -i each run reads FILE afresh as standard input; without it the one
// run takes this program's own. Standard output goes to /dev/null.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

int main(int argc, char **argv) {
  long count = 1;
  const char *input = NULL;
  int option;
  while ((option = getopt(argc, argv, "+n:i:")) != -1) {
    if (option == 'n') {
      count = strtol(optarg, NULL, 10);
    } else if (option == 'i') {
      input = optarg;
    } else {
      return 2;
    }
  }
  if (optind >= argc || count < 1 || (input == NULL && count != 1)) {
    fprintf(stderr,
            "usage: measure [-n COUNT -i FILE] COMMAND [ARGUMENT...]\n");
    return 2;
  }
  double cpu = 0;
  long peak = 0;
  const double start = now_us();
  for (long i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open("/dev/null", O_WRONLY);
      dup2(out, 1);
      if (input != NULL) {
        const int in = open(input, O_RDONLY);
        if (in < 0) {
          _exit(126);
        }
        dup2(in, 0);
      }
      execvp(argv[optind], argv + optind);
      _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "measure: %s failed\n", argv[optind]);
      return 1;
    }
    cpu += (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    if (usage.ru_maxrss > peak) {
      peak = usage.ru_maxrss;
    }
  }
  const double wall = now_us() - start;
  printf("%.1f %.1f %ld\n", wall / (double)count, cpu / (double)count, peak);
  return 0;
}
