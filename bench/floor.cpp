// The floor of the benchmark suite: the least work that a macro processor
// must do on text. It reads standard input in large blocks, cuts it into
// names ([A-Za-z_][A-Za-z0-9_]*) and other bytes, looks every name up in a
// hash table holding the names that the workload defines, and writes every
// byte to standard output: a name that is in the table is replaced by its
// body, exactly once (the body is not read again), anything else is copied.
//
// usage: qd_bench_floor NAMES < input > output
//
// NAMES holds one definition a line: the name, a blank, the body. An empty
// file gives an empty table (every name is still hashed and looked up).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 1 << 20;

struct Entry {
  std::string name, body;
};

// Open addressing with linear probing over a compact array of slots (the
// upper bits of the hash, and the index of the entry), at most a quarter
// full, so that the slots of a thousand names stay in the first-level cache.
class Table {
 public:
  explicit Table(size_t names) {
    size_t cap = 16;
    while (cap < 4 * names) cap *= 2;
    slots_.resize(cap);
    mask_ = cap - 1;
  }
  static uint64_t hash(const char *p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
    return h ^ (h >> 32);
  }
  void insert(const std::string &name, const std::string &body) {
    uint64_t h = hash(name.data(), name.size());
    uint32_t tag = static_cast<uint32_t>(h >> 32) | 1;
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot &s = slots_[i];
      if (s.tag == 0) {
        s.tag = tag;
        s.entry = static_cast<uint32_t>(entries_.size());
        entries_.push_back({name, body});
        return;
      }
      if (s.tag == tag && entries_[s.entry].name == name) {
        entries_[s.entry].body = body;
        return;
      }
    }
  }
  const Entry *find(const char *p, size_t n) const {
    uint64_t h = hash(p, n);
    uint32_t tag = static_cast<uint32_t>(h >> 32) | 1;
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot &s = slots_[i];
      if (s.tag == 0) return nullptr;
      if (s.tag == tag) {
        const Entry &e = entries_[s.entry];
        if (e.name.size() == n && memcmp(e.name.data(), p, n) == 0) return &e;
      }
    }
  }

 private:
  struct Slot {
    uint32_t tag = 0, entry = 0;
  };
  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  size_t mask_;
};

// Byte classes: 1 starts a name, 2 continues one (and 1 does too).
unsigned char cls[256];

class Out {
 public:
  Out() : buf_(new char[kBlock]) {}
  ~Out() { delete[] buf_; }
  void put(const char *p, size_t n) {
    if (n > kBlock - len_) {
      flush();
      if (n >= kBlock) return write_all(p, n);
    }
    memcpy(buf_ + len_, p, n);
    len_ += n;
  }
  void flush() {
    write_all(buf_, len_);
    len_ = 0;
  }

 private:
  static void write_all(const char *p, size_t n) {
    while (n > 0) {
      ssize_t k = write(1, p, n);
      if (k <= 0) {
        perror("qd_bench_floor: write");
        exit(1);
      }
      p += k;
      n -= static_cast<size_t>(k);
    }
  }
  char *buf_;
  size_t len_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s NAMES < input > output\n", argv[0]);
    return 2;
  }
  for (int c = 0; c < 256; c++) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') cls[c] = 1;
    else if (c >= '0' && c <= '9') cls[c] = 2;
  }

  std::vector<std::pair<std::string, std::string>> defs;
  FILE *f = fopen(argv[1], "r");
  if (!f) {
    perror(argv[1]);
    return 2;
  }
  char *line = nullptr;
  size_t cap = 0;
  for (ssize_t n; (n = getline(&line, &cap, f)) > 0;) {
    std::string l(line, static_cast<size_t>(n));
    if (l.back() == '\n') l.pop_back();
    size_t sp = l.find(' ');
    if (sp == std::string::npos) defs.emplace_back(l, "");
    else defs.emplace_back(l.substr(0, sp), l.substr(sp + 1));
  }
  free(line);
  fclose(f);
  Table table(defs.size());
  for (auto &[name, body] : defs) table.insert(name, body);

  // buf holds [start, end) of unread input; a name that reaches the end of
  // the block is moved to the front and completed by the next read.
  std::vector<char> buf(2 * kBlock);
  size_t start = 0, end = 0;
  bool eof = false;
  Out out;
  for (;;) {
    if (!eof) {
      memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      start = 0;
      if (buf.size() - end < kBlock) buf.resize(end + kBlock);
      ssize_t k = read(0, buf.data() + end, kBlock);
      if (k < 0) {
        perror("qd_bench_floor: read");
        return 1;
      }
      if (k == 0) eof = true;
      end += static_cast<size_t>(k);
    }
    if (start == end) break;
    // Bytes from span on are copied in one piece at the next hit or at the
    // end of the block.
    const char *p = buf.data() + start, *e = buf.data() + end, *span = p;
    while (p < e) {
      if (cls[static_cast<unsigned char>(*p)] != 1) {
        p++;
        continue;
      }
      const char *q = p + 1;
      while (q < e && cls[static_cast<unsigned char>(*q)] != 0) q++;
      if (q == e && !eof) break;  // the name may go on in the next block
      if (const Entry *hit = table.find(p, static_cast<size_t>(q - p))) {
        out.put(span, static_cast<size_t>(p - span));
        out.put(hit->body.data(), hit->body.size());
        span = q;
      }
      p = q;
    }
    out.put(span, static_cast<size_t>(p - span));
    start = static_cast<size_t>(p - buf.data());
    if (eof && start == end) break;
  }
  out.flush();
  return 0;
}
