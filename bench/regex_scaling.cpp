// Time of the regular-expression engine against the length of the subject,
// for patterns whose searches the C library's matcher retried from every
// start (quadratic): each search fails, or matches with registers, over
// 10,000, 40,000 and 160,000 bytes. A linear engine takes about four times
// as long for four times the subject.
//
// Usage: bench_regex_scaling
#include <chrono>
#include <cstdio>
#include <string>

#include "regex/regex.h"

namespace {

struct workload {
  const char *pattern;
  const char *unit;  // repeated to make the subject
  const char *tail;  // ends the subject
  bool registers;
};

double seconds_per_search(regex *re, const std::string &subject, bool registers) {
  regex_registers regs;
  int rounds = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    regex_search(re, subject.data(), subject.size(), 0, registers ? &regs : nullptr);
    rounds++;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < 0.2);
  return elapsed / rounds;
}

}  // namespace

int main() {
  const workload workloads[] = {
      {"\\(a\\|aa\\)*c", "a", "!", false},           {"\\(a\\|b\\)*x", "ab", "", false},
      {"\\(.*\\)\\(.*\\)\\(.*\\)!", "a", "", false}, {"\\(a\\|b\\)*x", "ab", "x", true},
      {"\\(\\w+\\) \\(\\w+\\)", "ab", " cd", true},
  };
  printf("%-24s %-10s %12s %12s %12s %8s\n", "pattern", "registers", "10000 B", "40000 B",
         "160000 B", "ratio");
  for (const workload &w : workloads) {
    const char *msg = nullptr;
    regex *re = regex_compile(w.pattern, &msg);
    if (re == nullptr) {
      fprintf(stderr, "bench_regex_scaling: %s: %s\n", w.pattern, msg);
      return 1;
    }
    double t[3];
    size_t sizes[3] = {10000, 40000, 160000};
    for (int i = 0; i < 3; i++) {
      std::string subject;
      while (subject.size() < sizes[i]) subject += w.unit;
      subject += w.tail;
      t[i] = seconds_per_search(re, subject, w.registers);
    }
    printf("%-24s %-10s %9.3f ms %9.3f ms %9.3f ms %7.2fx\n", w.pattern, w.registers ? "yes" : "no",
           t[0] * 1e3, t[1] * 1e3, t[2] * 1e3, t[2] / t[1]);
    regex_free(re);
  }
  return 0;
}
