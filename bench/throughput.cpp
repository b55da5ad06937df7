// Throughput of the token reader and the expansion loop: plain text, one
// huge quoted string, and a quoted string read back from an expansion, at
// doubling sizes. The time per megabyte should stay flat (linear cost).
//
// Usage: bench_throughput PATH_TO_QD
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string make_input(const char *kind, size_t mb) {
  std::string line = "The quick brown fox jumps over the lazy dog, 0123456789.\n";
  std::string body;
  while (body.size() < mb * 1024 * 1024) body += line;
  std::string k = kind;
  if (k == "plain") return body;
  if (k == "quoted") return "`" + body + "'\n";
  // A quoted string passed through a macro, so that it is read back from
  // an expansion held in memory.
  return "define(`id', `$1')id(``" + body + "'')\n";
}

double run(const char *qd, const std::string &input) {
  char path[] = "/tmp/qdbench.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    perror("write");
    exit(1);
  }
  close(fd);
  fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execl(qd, "qd", path, static_cast<char *>(nullptr));
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  unlink(path);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "qd failed\n");
    exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PATH_TO_QD\n", argv[0]);
    return 2;
  }
  const char *kinds[] = {"plain", "quoted", "expanded"};
  printf("%-10s %6s %10s %10s\n", "input", "MB", "seconds", "s/MB");
  for (const char *kind : kinds) {
    for (size_t mb = 2; mb <= 16; mb *= 2) {
      double t = run(argv[1], make_input(kind, mb));
      printf("%-10s %6zu %10.3f %10.4f\n", kind, mb, t, t / mb);
    }
  }
  return 0;
}
