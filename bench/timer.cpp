// Runs one command and reports its wall-clock time, CPU time and peak
// resident memory. The runner starts the measured programs through this
// small process rather than directly, because a child's peak resident
// memory counts the memory of the process that forked it up to the exec:
// forked from the runner's interpreter, every program would seem to need
// at least as much as the interpreter.
//
// usage: qd_bench_time STATS TIMEOUT PROGRAM [ARG]...
//
// Standard input, output and error are passed on to PROGRAM. When it ends,
// STATS receives one line: wall seconds, user seconds, system seconds, peak
// resident KiB, and the exit status (or minus the signal that ended it).
// After TIMEOUT seconds (0: none) PROGRAM is killed.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

pid_t child = 0;

void on_alarm(int) {
  if (child > 0) kill(child, SIGKILL);
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds(const timeval &tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; }

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s STATS TIMEOUT PROGRAM [ARG]...\n", argv[0]);
    return 2;
  }
  FILE *stats = fopen(argv[1], "w");
  if (!stats) {
    perror(argv[1]);
    return 2;
  }
  unsigned timeout = static_cast<unsigned>(strtoul(argv[2], nullptr, 10));
  struct sigaction sa = {};
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, nullptr);

  double start = now();
  child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    execv(argv[3], argv + 3);
    perror(argv[3]);
    _exit(127);
  }
  if (timeout > 0) alarm(timeout);
  int status = 0;
  rusage ru = {};
  while (wait4(child, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      perror("wait4");
      return 2;
    }
  }
  double wall = now() - start;
  alarm(0);
  int code = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  fprintf(stats, "%.6f %.6f %.6f %ld %d\n", wall, seconds(ru.ru_utime), seconds(ru.ru_stime), ru.ru_maxrss, code);
  if (fclose(stats) != 0) return 2;
  return 0;
}
