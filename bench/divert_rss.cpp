// Diverts a large amount of text (200 MB by default) into three diversions
// in an interleaved order through the qd binary, reads the final output
// back and checks it byte for byte (by hash), then reports the time taken
// and qd's peak resident set size. Resident memory must stay bounded by the
// diversion memory limit whatever the amount diverted.
//
// usage: bench_divert_rss [MEGABYTES [QD]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kChunk = 2000;  // bytes of one quoted string

// Text of chunk id of diversion d: kChunk bytes, no brackets.
void make_chunk(std::string *out, int d, uint32_t id) {
  char head[64];
  int n = snprintf(head, sizeof head, "d%d chunk %010u\n", d, id);
  out->assign(head, n);
  uint32_t x = id * 2654435761u + d;
  while (out->size() < kChunk) {
    x = x * 1103515245u + 12345u;
    char c = static_cast<char>('a' + (x >> 16) % 26);
    out->push_back(out->size() % 64 == 63 ? '\n' : c);
  }
}

uint64_t fnv(uint64_t h, const char *p, size_t n) {
  for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  return h;
}

bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  long megabytes = argc > 1 ? strtol(argv[1], nullptr, 10) : 200;
  const char *qd = argc > 2 ? argv[2] : QD_BINARY;
  size_t chunks = static_cast<size_t>(megabytes) * 1000000 / kChunk;

  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return perror("pipe"), 2;
  pid_t pid = fork();
  if (pid < 0) return perror("fork"), 2;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    execl(qd, "qd", static_cast<char *>(nullptr));
    perror(qd);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);

  auto start = std::chrono::steady_clock::now();
  // Nothing reaches standard output before the end of input, so the input
  // can be written completely before the output is read.
  std::vector<std::vector<uint32_t>> held(4);
  std::string input = "changequote([,])dnl\n", chunk;
  uint32_t seed = 12345, id = 0;
  while (id < chunks) {
    seed = seed * 1103515245u + 12345u;
    int d = 1 + static_cast<int>((seed >> 16) % 3);
    size_t burst = 1 + (seed >> 8) % 50;
    input += "divert(" + std::to_string(d) + ")";
    for (size_t i = 0; i < burst && id < chunks; i++, id++) {
      make_chunk(&chunk, d, id);
      input += '[';
      input += chunk;
      input += ']';
      held[d].push_back(id);
    }
    if (input.size() > (1 << 20)) {
      if (!write_all(in[1], input.data(), input.size())) return perror("write"), 2;
      input.clear();
    }
  }
  input += "divert(0)";
  if (!write_all(in[1], input.data(), input.size())) return perror("write"), 2;
  close(in[1]);

  uint64_t got = 1469598103934665603ull;
  size_t got_bytes = 0;
  std::vector<char> buf(1 << 16);
  for (ssize_t n; (n = read(out[0], buf.data(), buf.size())) > 0;) {
    got = fnv(got, buf.data(), static_cast<size_t>(n));
    got_bytes += static_cast<size_t>(n);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);

  uint64_t want = 1469598103934665603ull;
  size_t want_bytes = 0;
  for (int d = 1; d <= 3; d++)
    for (uint32_t c : held[d]) {
      make_chunk(&chunk, d, c);
      want = fnv(want, chunk.data(), chunk.size());
      want_bytes += chunk.size();
    }

  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == want && got_bytes == want_bytes;
  printf("diverted %zu bytes in %.2f s (%.1f MB/s), qd peak RSS %ld KiB, output %s\n", want_bytes,
         seconds, want_bytes / seconds / 1e6, usage.ru_maxrss, ok ? "identical" : "DIFFERENT");
  return ok ? 0 : 1;
}
