// The regular-expression engine against the C library's matcher, which is
// the oracle: random patterns of the whole syntax over random subjects of
// a small alphabet, and every pattern the test cases and the examples use.
// Compared: the compile result and its message, the number of groups, and
// the position and every register of a search from the start (with and
// without registers) and of the searches a replacement of every match
// makes. The oracle runs in a child process with a time and memory limit,
// so that its crashes and runaways are counted, not suffered. Only glibc's
// interface of this kind is the reference; elsewhere the
// comparisons are skipped.
//
// By hand, for millions of cases (a million takes about 15 seconds):
//   QD_REGEX_CASES=3000000 QD_REGEX_SEED=7 build/tests/regex_oracle_test
//   --gtest_filter='RegexOracle.Random*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "regex/regex.h"

#ifdef __GLIBC__
#include <regex.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

struct test_case {
  std::string pattern;
  std::string subject;
};

/// The answers to the queries of one case.
constexpr int kQueries = 8;
constexpr int kMaxSubject = 40;  // the longest random subject  // a search with registers, one
                                 // without, then a replacement's
struct answer {
  int32_t compiled = 0;
  char message[64] = {};
  int32_t groups = 0;
  int32_t queries = 0;
  int64_t pos[kQueries] = {};
  int64_t so[kQueries][regex_registers::kCount] = {};
  int64_t eo[kQueries][regex_registers::kCount] = {};
  int64_t from[kQueries] = {};
  int64_t match_at[kMaxSubject + 1] =
      {};  // the oracle's length of the match anchored at each offset, or -1
};

/// Pieces random patterns are made of: every operator, in and out of its
/// context, and the bytes the subjects use.
const char *const kPieces[] = {
    "a",   "b",   "c",   "a",   "b",   " ",   "_",   "-",   "\n",  ".",   "*",
    "*",   "+",   "?",   "\\(", "\\(", "\\)", "\\)", "\\|", "\\|", "^",   "$",
    "\\`", "\\'", "\\b", "\\B", "\\<", "\\>", "\\w", "\\W", "\\s", "\\S", "\\1",
    "\\2", "\\3", "\\{", "{",   "}",   "\\}", "\\+", "\\?", "\\n", "\\.", "\\*",
    "\\",  "(",   ")",   "|",   "[",   "]",   "\\a", "\\-", "\\^", "\\$", "\\[",
};

/// A random bracket expression, sometimes malformed.
std::string random_bracket(std::mt19937_64 &rng) {
  static const char *const inner[] = {"a", "b",  "c", "-",  "]",      "^",     "a-c",   "b-a",
                                      " ", "\n", "_", "\\", "[.a.]",  "[.-.]", "[=b=]", "[:alpha:]",
                                      "a", "b",  ".", "*",  "[.ab.]", "[",     "a-",    "-a"};
  std::string s = "[";
  if (rng() % 3 == 0) s += "^";
  int n = static_cast<int>(rng() % 4);
  for (int i = 0; i < n; i++) s += inner[rng() % std::size(inner)];
  if (rng() % 12 != 0) s += "]";
  return s;
}

std::vector<test_case> random_cases(uint64_t seed, long count) {
  std::mt19937_64 rng(seed);
  static const char alphabet[] = "aabbc _-\n";
  std::vector<test_case> cases;
  cases.reserve(static_cast<size_t>(count));
  for (long k = 0; k < count; k++) {
    test_case c;
    std::vector<std::string> tokens;
    // Mostly short patterns over short subjects, a quarter longer ones.
    bool longer = rng() % 4 == 0;
    int n = 1 + static_cast<int>(rng() % (longer ? 24 : 12));
    for (int i = 0; i < n; i++) {
      if (rng() % 9 == 0)
        tokens.push_back(random_bracket(rng));
      else
        tokens.push_back(kPieces[rng() % std::size(kPieces)]);
    }
    // Most patterns get their groups balanced, so that most compile.
    bool balance = rng() % 5 != 0;
    // and their back-references refer to groups closed before them.
    int depth = 0, closed = 0;
    for (const std::string &t : tokens) {
      if (balance && t == "\\)" && depth == 0) continue;
      if (balance && (t == "\\" || t == "[")) continue;
      if (balance && t.size() == 2 && t[0] == '\\' && t[1] >= '1' && t[1] <= '9') {
        if (closed == 0) continue;
        c.pattern += "\\" + std::to_string(1 + rng() % closed);
        continue;
      }
      if (t == "\\(") depth++;
      if (t == "\\)") depth--, closed++;
      c.pattern += t;
    }
    for (; balance && depth > 0; depth--) c.pattern += "\\)";
    int len = static_cast<int>(rng() % (longer ? kMaxSubject + 1 : 14));
    for (int i = 0; i < len; i++) c.subject += alphabet[rng() % (sizeof alphabet - 1)];
    cases.push_back(std::move(c));
  }
  return cases;
}

/// What happened to a case on the oracle's side.
enum oracle_fate { ANSWERED, CRASHED, RAN_AWAY };

#ifdef __GLIBC__

/// The oracle's answer to one case.
answer oracle_answer(const test_case &c) {
  answer a;
  re_syntax_options = 0;
  re_pattern_buffer buf;
  memset(&buf, 0, sizeof buf);
  const char *msg = re_compile_pattern(c.pattern.data(), c.pattern.size(), &buf);
  if (msg != nullptr) {
    snprintf(a.message, sizeof a.message, "%s", msg);
    return a;
  }
  a.compiled = 1;
  a.groups = static_cast<int32_t>(buf.re_nsub);
  re_registers regs;
  regs.start = regs.end = nullptr;
  regoff_t len = static_cast<regoff_t>(c.subject.size());
  const char *s = c.subject.data();
  auto record = [&](int q, regoff_t from, regoff_t pos, bool with_regs) {
    a.pos[q] = pos;
    a.from[q] = from;
    for (int g = 0; g < regex_registers::kCount; g++) {
      bool have = with_regs && pos >= 0 && static_cast<size_t>(g) <= buf.re_nsub;
      a.so[q][g] = have ? regs.start[g] : -1;
      a.eo[q][g] = have ? regs.end[g] : -1;
    }
  };
  for (regoff_t p = 0; p <= len; p++) a.match_at[p] = re_match(&buf, s, len, p, nullptr);
  record(0, 0, re_search(&buf, s, len, 0, len, &regs), true);
  record(1, 0, re_search(&buf, s, len, 0, len, nullptr), false);
  int q = 2;
  regoff_t offset = 0;
  while (offset <= len && q < kQueries) {
    regoff_t pos = re_search(&buf, s, len, offset, len - offset, &regs);
    record(q++, offset, pos, true);
    if (pos < 0) break;
    regoff_t end = regs.end[0];
    offset = end == regs.start[0] ? end + 1 : end;
    if (end < offset - 1 || end < 0) break;
  }
  a.queries = q;
  regfree(&buf);
  free(regs.start);
  free(regs.end);
  return a;
}

/// The oracle's answers to every case, computed by child processes: a
/// child that dies or overruns its time on a case is replaced by one that
/// goes on after that case.
std::vector<answer> oracle_answers(const std::vector<test_case> &cases,
                                   std::vector<oracle_fate> *fates) {
  std::vector<answer> answers(cases.size());
  fates->assign(cases.size(), ANSWERED);
  size_t next = 0;
  while (next < cases.size()) {
    int fds[2];
    if (pipe(fds) != 0) abort();
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
#ifndef __SANITIZE_ADDRESS__
      // The oracle's memory is bounded (AddressSanitizer needs more
      // address space than any such bound).
      rlimit mem = {1u << 30, 1u << 30};
      setrlimit(RLIMIT_AS, &mem);
#endif
      for (size_t k = next; k < cases.size(); k++) {
        itimerval limit = {{0, 0}, {0, 50000}};  // 50 ms a case: answers take microseconds
        setitimer(ITIMER_REAL, &limit, nullptr);
        answer a = oracle_answer(cases[k]);
        itimerval off = {{0, 0}, {0, 0}};
        setitimer(ITIMER_REAL, &off, nullptr);
        const char *p = reinterpret_cast<const char *>(&a);
        size_t left = sizeof a;
        while (left > 0) {
          ssize_t w = write(fds[1], p, left);
          if (w <= 0) _exit(3);
          p += w;
          left -= static_cast<size_t>(w);
        }
      }
      _exit(0);
    }
    close(fds[1]);
    for (;;) {
      answer a;
      char *p = reinterpret_cast<char *>(&a);
      size_t got = 0;
      while (got < sizeof a) {
        ssize_t r = read(fds[0], p + got, sizeof a - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      if (got < sizeof a) break;
      answers[next++] = a;
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (next < cases.size()) {
      (*fates)[next] = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? RAN_AWAY : CRASHED;
      next++;
    }
  }
  return answers;
}

#endif

/// The engine's answer to one case, by the same queries.
answer engine_answer(const test_case &c, const answer &oracle, bool *too_hard) {
  answer a;
  const char *msg = nullptr;
  regex *re = regex_compile(c.pattern, &msg);
  if (re == nullptr) {
    snprintf(a.message, sizeof a.message, "%s", msg);
    return a;
  }
  a.compiled = 1;
  a.groups = static_cast<int32_t>(regex_groups(re));
  regex_registers regs;
  const char *s = c.subject.data();
  size_t len = c.subject.size();
  auto record = [&](int q, long from, long pos, bool with_regs) {
    if (pos == REGEX_TOO_HARD) *too_hard = true;
    a.pos[q] = pos;
    a.from[q] = from;
    for (int g = 0; g < regex_registers::kCount; g++) {
      bool have = with_regs && pos >= 0 && static_cast<size_t>(g) <= regex_groups(re);
      a.so[q][g] = have ? regs.start[g] : -1;
      a.eo[q][g] = have ? regs.end[g] : -1;
    }
  };
  record(0, 0, regex_search(re, s, len, 0, &regs), true);
  record(1, 0, regex_search(re, s, len, 0, nullptr), false);
  // The replacement's searches start where the oracle's did, so that one
  // difference is reported once.
  for (int q = 2; q < oracle.queries; q++) {
    long from = oracle.from[q];
    record(q, from, regex_search(re, s, len, static_cast<size_t>(from), &regs), true);
  }
  a.queries = oracle.queries;
  regex_free(re);
  return a;
}

std::string quoted(const std::string &s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '\n')
      out += "\\n";
    else if (ch == '\\' || ch == '"')
      out += std::string("\\") + ch;
    else
      out += ch;
  }
  return out + "\"";
}

std::string describe(const answer &a, int q) {
  std::string out = "at " + std::to_string(a.pos[q]);
  for (int g = 0; g < regex_registers::kCount; g++) {
    if (a.so[q][g] == -1 && a.eo[q][g] == -1) continue;
    out += " " + std::to_string(g) + "=(" + std::to_string(a.so[q][g]) + "," +
           std::to_string(a.eo[q][g]) + ")";
  }
  return out;
}

/// Whether the oracle returned a register that ends before it starts, or
/// one with only a start.
bool has_bad_register(const answer &a) {
  for (int q = 0; q < a.queries; q++)
    for (int g = 0; g < regex_registers::kCount; g++)
      if ((a.so[q][g] >= 0 && a.eo[q][g] < a.so[q][g]) || (a.so[q][g] < 0 && a.eo[q][g] >= 0))
        return true;
  return false;
}

/// Whether the pattern has a back-reference. With back-references the
/// oracle prunes its search by its own approximations before it walks for
/// the registers, and where they err it answers differently from the order
/// of preference that it follows elsewhere, sometimes inconsistently: for
/// `\(a*\)*\1b` over "abc" it reports the match (0, 2) with the group at
/// (0, 0), although nothing then consumes the "a"; for
/// ` **\(\|\'\)\1\1a[^a-[.a.]]` it reports a match that passes the two
/// back-references with their group unset. Such differences are counted
/// and shown apart, and must stay rare.
bool has_back_reference(const std::string &pattern) {
  for (size_t i = 0; i + 1 < pattern.size(); i++) {
    if (pattern[i] != '\\') continue;
    if (pattern[i + 1] >= '1' && pattern[i + 1] <= '9') return true;
    i++;
  }
  return false;
}

/// Whether the pattern has a group repeated by "+" whose text contains an
/// anchor. The oracle makes "x+" into "x" and a copy of "x" under "*", and
/// in the copy an anchor right before the copied nodes loses its condition:
/// ` ?\\(\\|\\b[^[]\\)+$` over "bbcb- b\n ca" matches all of it, as if
/// the boundary were not there after the first round. Such differences are
/// counted and shown apart, and must stay rare.
bool has_anchor_in_plus_group(const std::string &pattern) {
  std::vector<size_t> opens;
  for (size_t i = 0; i < pattern.size(); i++) {
    if (pattern[i] != '\\' || i + 1 >= pattern.size()) continue;
    char c = pattern[i + 1];
    if (c == '(') opens.push_back(i);
    if (c == ')' && !opens.empty()) {
      size_t open = opens.back();
      opens.pop_back();
      size_t j = i + 2;
      bool plus = false;
      for (; j < pattern.size() && strchr("*+?", pattern[j]) != nullptr; j++)
        plus = plus || pattern[j] == '+';
      std::string body = pattern.substr(open, i - open);
      if (plus && (body.find_first_of("^$") != std::string::npos ||
                   body.find("\\b") != std::string::npos || body.find("\\B") != std::string::npos ||
                   body.find("\\<") != std::string::npos || body.find("\\>") != std::string::npos ||
                   body.find("\\`") != std::string::npos || body.find("\\'") != std::string::npos))
        return true;
    }
    i++;
  }
  return false;
}

struct tally {
  long compared = 0, compile_errors = 0, matched = 0;
  long crashed = 0, ran_away = 0, bad_registers = 0, too_hard = 0;
  long contradicted = 0;         // cases where the oracle's search contradicts its anchored match
  long backref_differences = 0;  // differences on patterns with back-references
  std::set<std::string> backref_patterns;
  long plus_anchor_differences = 0;  // differences on anchors in groups repeated by "+"
  std::vector<std::string> shown_plus_anchors;
  std::vector<std::string> shown_backrefs;
  long differences = 0;
  std::map<std::string, long> messages;  // compile errors by message
  std::vector<std::string> shown;
};

/// Compares the engine with the oracle on every case, adding to t.
void compare(const std::vector<test_case> &cases, tally &t) {
#ifdef __GLIBC__
  std::vector<oracle_fate> fates;
  std::vector<answer> oracle = oracle_answers(cases, &fates);
  for (size_t k = 0; k < cases.size(); k++) {
    const test_case &c = cases[k];
    if (fates[k] == CRASHED) {
      t.crashed++;
      continue;
    }
    if (fates[k] == RAN_AWAY) {
      t.ran_away++;
      continue;
    }
    const answer &o = oracle[k];
    if (o.compiled && has_bad_register(o)) {
      t.bad_registers++;
      continue;
    }
    bool too_hard = false;
    answer e = engine_answer(c, o, &too_hard);
    if (too_hard) {
      t.too_hard++;
      continue;
    }
    t.compared++;
    std::string diff;
    if (o.compiled != e.compiled || strcmp(o.message, e.message) != 0) {
      diff = std::string("compile: oracle ") + (o.compiled ? "ok" : o.message) + ", engine " +
             (e.compiled ? "ok" : e.message);
    } else if (!o.compiled) {
      t.compile_errors++;
      t.messages[o.message]++;
    } else if (o.groups != e.groups) {
      diff = "groups: oracle " + std::to_string(o.groups) + ", engine " + std::to_string(e.groups);
    } else {
      if (o.pos[0] >= 0) t.matched++;
      for (int q = 0; q < o.queries && diff.empty(); q++) {
        // The oracle's search can report a match later than the first
        // offset where its own anchored match finds one: when the empty
        // string matches at a start and the state of its automaton recurs
        // after a byte, it moves the start on. There the engine must give
        // the first anchored match, and the rest of the case is not compared.
        long ep = static_cast<long>(e.pos[q]);
        if (o.pos[q] > ep && ep >= o.from[q] && ep <= kMaxSubject && o.match_at[ep] >= 0) {
          bool none_before = true;
          for (long p = o.from[q]; p < ep; p++) none_before = none_before && o.match_at[p] < 0;
          if (none_before && (q == 1 || e.eo[q][0] - e.so[q][0] == o.match_at[ep])) {
            t.contradicted++;
            break;
          }
        }
        if (describe(o, q) != describe(e, q))
          diff = "search " + std::to_string(q) + " from " + std::to_string(o.from[q]) +
                 ": oracle " + describe(o, q) + ", engine " + describe(e, q);
      }
    }
    if (!diff.empty() && has_anchor_in_plus_group(c.pattern)) {
      t.plus_anchor_differences++;
      if (t.shown_plus_anchors.size() < 20)
        t.shown_plus_anchors.push_back("pattern " + quoted(c.pattern) + " subject " +
                                       quoted(c.subject) + ": " + diff);
    } else if (!diff.empty() && has_back_reference(c.pattern)) {
      t.backref_differences++;
      t.backref_patterns.insert(c.pattern);
      if (t.shown_backrefs.size() < 20)
        t.shown_backrefs.push_back("pattern " + quoted(c.pattern) + " subject " +
                                   quoted(c.subject) + ": " + diff);
    } else if (!diff.empty()) {
      t.differences++;
      if (t.shown.size() < 40)
        t.shown.push_back("pattern " + quoted(c.pattern) + " subject " + quoted(c.subject) + ": " +
                          diff);
    }
  }
#else
  (void)cases;
  (void)t;
#endif
}

void report(const tally &t) {
  printf(
      "compared %ld (%ld bad patterns, %ld matches); skipped: oracle crashed %ld, ran away "
      "%ld, bad registers %ld, search contradicting its anchored match %ld; engine at its work "
      "limit %ld\n",
      t.compared, t.compile_errors, t.matched, t.crashed, t.ran_away, t.bad_registers,
      t.contradicted, t.too_hard);
  for (const auto &[message, n] : t.messages) printf("  %7ld %s\n", n, message.c_str());
  for (const std::string &s : t.shown) printf("  %s\n", s.c_str());
  if (t.backref_differences > 0)
    printf("differences on patterns with back-references: %ld\n", t.backref_differences);
  for (const std::string &s : t.shown_backrefs) printf("  %s\n", s.c_str());
  if (t.plus_anchor_differences > 0)
    printf("differences on anchors in groups repeated by +: %ld\n", t.plus_anchor_differences);
  for (const std::string &s : t.shown_plus_anchors) printf("  %s\n", s.c_str());
}

long env_long(const char *name, long fallback) {
  const char *v = getenv(name);
  return v != nullptr ? strtol(v, nullptr, 10) : fallback;
}

/// Every pattern the test cases, the examples and the default of
/// --warn-macro-sequence use, and the patterns of reported failures of the
/// oracle (stack overflow, registers ending before they start, runaway
/// back-references), each over every subject below.
const char *const kKnownPatterns[] = {
    "",
    " *\\<\\w+$",
    " +",
    "$",
    "(a)",
    "*b",
    "-",
    "1$",
    "1.l",
    "1[^x]l",
    "[[:digit:]]",
    "[\\]",
    "[^a-zA-Z0-9]",
    "\\(",
    "\\(\\w+\\)\\.c *",
    "\\(a\\)\\(b\\)",
    "\\(ab\\)\\1",
    "\\(b\\)",
    "\\(b\\)\\(c\\)?d*",
    "\\(x\\)*b",
    "\\.\\([^.]*\\)$",
    "\\.c\\>",
    "\\<a",
    "\\<one",
    "\\<q\\w*",
    "\\<w\\w+",
    "\\Bbar",
    "\\W",
    "\\bbar",
    "\\s+",
    "\\w+",
    "\\w+\\s+\\S",
    "\\w\\(\\w+\\)$",
    "\\xe9",
    "\\xe9+b",
    "^",
    "^.*[^a-zA-Z0-9_]",
    "^a",
    "^line2",
    "a",
    "a*",
    "a+b",
    "a\\)",
    "a\\+b",
    "a^b$c",
    "ab\\?",
    "abc",
    "an",
    "a{2}",
    "a|b",
    "b",
    "b+",
    "b\\|bc\\|bcd",
    "dog\\|cat",
    "two\\>",
    "two\\'",
    "\\`two",
    "x",
    "x*",
    "x\\|xy",
    "z+",
    "qd_",
    "\\<sum\\>",
    "\\([0-9]+\\)-\\([0-9]+\\)-\\([0-9]+\\)",
    "\\([0-9]+\\)\\.\\([0-9]+\\)",
    "\\$\\({[^}]*}\\|[0-9][0-9]+\\)",
    "\\(a*\\).\\1+*",
    "\\([[a^]*?\\)a\\1+*",
    "\\(a*\\W*\\|\\s*[\\a-cc]\\)\\1+*[^.]",
    "\\(\\(bba\\)+*a\\_**\\)?.\\2*\\|\\(.\\)\\|\\([.\\]\\{2,\\}\\{?[^c.]*?\\)",
    "\\(a\\|aa\\)*c",
    "\\(a\\|b\\)*x",
    "\\(.*\\)\\(.*\\)\\(.*\\)!",
    "\\(a*\\)*\\1b",
};

const char *const kKnownSubjects[] = {
    "",
    "abc",
    "hello world",
    "aab ab",
    "banana",
    "a b  c",
    "line1\nline2",
    "xyzzy",
    "aXbbXbbb",
    "abcd",
    "a+b",
    "a{2}",
    "twotwo",
    "x.c foo.c",
    "total = sum(a) + sum(b) + checksum(c);",
    "Released on 2024-03-15, fixed on 2024-04-02.",
    "qd version 1.0.0",
    "b babbc--",
    "aac_a-abc_bcb",
    "x  aa-   a",
    " aaba_acxac_-a",
    "aaaaaaaaaaaaaaaaaaaa!",
    "ababababx",
    "aaaaaaaaaaaaaab",
    "$1 ${x} $12",
    "qd_define(x)",
};

#ifdef __GLIBC__
TEST(RegexOracle, KnownPatterns) {
  std::vector<test_case> cases;
  for (const char *pattern : kKnownPatterns)
    for (const char *subject : kKnownSubjects) cases.push_back({pattern, subject});
  tally t;
  compare(cases, t);
  report(t);
  EXPECT_EQ(t.differences, 0);
  EXPECT_EQ(t.plus_anchor_differences, 0);
  // The one known pattern where the oracle's pruning errs.
  EXPECT_LE(t.backref_patterns.size(), 1u);
  if (!t.backref_patterns.empty()) {
    EXPECT_EQ(*t.backref_patterns.begin(), "\\(a*\\)*\\1b");
  }
}
#endif

#ifdef __GLIBC__
TEST(RegexOracle, RandomPatterns) {
  long count = env_long("QD_REGEX_CASES", 30000);
  uint64_t seed = static_cast<uint64_t>(env_long("QD_REGEX_SEED", 1));
  // In chunks, so that memory stays small however many cases there are.
  tally t;
  constexpr long kChunk = 20000;
  for (long done = 0; done < count; done += kChunk)
    compare(random_cases(seed + static_cast<uint64_t>(done), std::min(kChunk, count - done)), t);
  report(t);
  EXPECT_EQ(t.differences, 0);
  EXPECT_LE(t.backref_differences * 20000, t.compared);
  EXPECT_LE(t.plus_anchor_differences * 20000, t.compared);
  EXPECT_GT(t.matched, count / 10);
}
#endif

// The oracle gives group 1 as (1, 0) for the match (1, 3) here; the engine
// answers by the same rules with registers inside their match.
TEST(RegexEngine, RegistersNeverEndBeforeTheyStart) {
  const char *msg = nullptr;
  regex *re = regex_compile(
      "\\(\\(bba\\)+*a\\_**\\)?.\\2*\\|\\(.\\)\\|\\([.\\]\\{2,\\}\\{?[^c.]*?\\)", &msg);
  ASSERT_NE(re, nullptr) << msg;
  const std::string subject = " aaba_acxac_-a";
  regex_registers regs;
  size_t from = 0;
  int matches = 0;
  while (from <= subject.size()) {
    long pos = regex_search(re, subject.data(), subject.size(), from, &regs);
    if (pos < 0) break;
    matches++;
    for (int g = 0; g < regex_registers::kCount; g++) {
      if (regs.start[g] == -1 && regs.end[g] == -1) continue;
      EXPECT_LE(regs.start[0], regs.start[g]) << "group " << g << " from " << from;
      EXPECT_LE(regs.start[g], regs.end[g]) << "group " << g << " from " << from;
      EXPECT_LE(regs.end[g], regs.end[0]) << "group " << g << " from " << from;
    }
    from = static_cast<size_t>(regs.end[0] > pos ? regs.end[0] : regs.end[0] + 1);
  }
  EXPECT_GT(matches, 0);
  regex_free(re);
}

// A back-reference search that would take exponential time stops at the
// work limit, and the program can search again. Three groups copied by
// back-references give the walk about n^3 states to remember over n bytes.
TEST(RegexEngine, BackReferenceSearchStopsAtItsWorkLimit) {
  const char *msg = nullptr;
  regex *re = regex_compile("\\([ab]*\\)\\([ab]*\\)\\([ab]*\\)\\1\\2\\3c", &msg);
  ASSERT_NE(re, nullptr) << msg;
  std::string hard(100, 'a');
  hard += "bc";
  regex_registers regs;
  EXPECT_EQ(regex_search(re, hard.data(), hard.size(), 0, &regs), REGEX_TOO_HARD);
  EXPECT_EQ(regex_search(re, hard.data(), hard.size(), 0, nullptr), REGEX_TOO_HARD);
  const std::string easy = "aabcabab c";
  EXPECT_EQ(regex_search(re, easy.data(), easy.size(), 4, &regs), 9);
  EXPECT_EQ(regs.end[0], 10);
  for (int g = 1; g <= 3; g++) {
    EXPECT_EQ(regs.start[g], 9) << "group " << g;
    EXPECT_EQ(regs.end[g], 9) << "group " << g;
  }
  regex_free(re);
}

// Searches whose ways to split the subject among the passes of a repeated
// group grow exponentially answer, because the walk does not walk again a
// state it has finished. Over a^n b c, `\([ab]*\)*\1c` cannot match before
// the "c": a match from an earlier start would end with the text of the
// last pass twice before the "c", and that text ends with the one "b". At
// the "c" one empty pass sets the group. `\(a*\)*\1b` over a^n has no "b"
// to end with.
TEST(RegexEngine, RepeatedGroupsWithBackReferencesAnswer) {
  const char *msg = nullptr;
  regex *re = regex_compile("\\([ab]*\\)*\\1c", &msg);
  ASSERT_NE(re, nullptr) << msg;
  for (size_t n : {100, 400}) {
    std::string subject(n, 'a');
    subject += "bc";
    regex_registers regs;
    const long c = static_cast<long>(n) + 1;
    EXPECT_EQ(regex_search(re, subject.data(), subject.size(), 0, &regs), c) << n;
    EXPECT_EQ(regs.end[0], c + 1) << n;
    EXPECT_EQ(regs.start[1], c) << n;
    EXPECT_EQ(regs.end[1], c) << n;
    // Before the "b" the group can match twice.
    subject = std::string(n, 'a') + "c";
    EXPECT_EQ(regex_search(re, subject.data(), subject.size(), 0, &regs), 0) << n;
    EXPECT_EQ(regs.end[0], c) << n;
  }
  regex_free(re);
  re = regex_compile("\\(a*\\)*\\1b", &msg);
  ASSERT_NE(re, nullptr) << msg;
  for (size_t n : {400, 800}) {
    std::string subject(n, 'a');
    EXPECT_EQ(regex_search(re, subject.data(), subject.size(), 0, nullptr), REGEX_NOMATCH) << n;
  }
  regex_free(re);
}

// Nesting and copies past the engine's bounds are refused, not followed
// into the C stack or unbounded memory.
TEST(RegexEngine, PatternsPastTheBoundsAreTooBig) {
  std::string deep;
  for (int i = 0; i < 5000; i++) deep += "\\(";
  deep += "a";
  for (int i = 0; i < 5000; i++) deep += "\\)";
  const char *msg = nullptr;
  EXPECT_EQ(regex_compile(deep, &msg), nullptr);
  EXPECT_STREQ(msg, "Regular expression too big");
  std::string copies = "a";
  for (int i = 0; i < 30; i++) copies = "\\(" + copies + "\\)+";
  msg = nullptr;
  EXPECT_EQ(regex_compile(copies, &msg), nullptr);
  EXPECT_STREQ(msg, "Regular expression too big");
}

}  // namespace
