// Builtins: the regular-expression family. Patterns are compiled by the
// regex module and kept in a small cache of the most recently used ones,
// each with the registers of its searches. May use the engine, the ground,
// the regex module and the argument conventions.
#include "builtins/regex.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "builtins/args.h"
#include "ground/diag.h"

namespace {

/// Set once the warning about \0 in a replacement has been given; the
/// warning appears only once per run.
bool substitute_warned = false;

/// Appends the text of register n of the last match in victim, or nothing
/// when that group took no part in the match.
void append_register(obstack *obs, const char *victim, const regex_registers *regs, int n) {
  if (regs->end[n] < 0) return;
  obstack_grow(obs, victim + regs->start[n], static_cast<size_t>(regs->end[n] - regs->start[n]));
}

/// A compiled pattern of the cache, with the registers its searches fill.
struct cached_pattern {
  std::string pattern;   // the pattern text, exactly as it was given
  regex *re = nullptr;   // the compiled pattern, owned by the entry
  regex_registers regs;  // registers of the last search that asked for them
};

/// The compiled patterns of recent calls, so that a library that applies
/// the same few patterns again and again compiles each of them once. Only
/// patterns that compiled are kept: a bad pattern is compiled, and its
/// error reported, on every call.
class pattern_cache {
 public:
  static constexpr int kCapacity = 16;

  pattern_cache() {
    for (int i = 0; i <= kCapacity; i++) order_[i] = &slots_[i];
  }
  ~pattern_cache() { clear(); }
  pattern_cache(const pattern_cache &) = delete;
  pattern_cache &operator=(const pattern_cache &) = delete;

  /// The compiled pattern, made the most recently used; compiled and
  /// added (evicting the least recently used one when the cache is full)
  /// when it is not there. When it does not compile, reports it with
  /// format (which receives the pattern and the compiler's message) and
  /// returns nullptr. The entry stays valid until the next call of find,
  /// drop or clear.
  cached_pattern *find(const char *pattern, const char *format) {
    std::string_view text(pattern);
    for (int i = 0; i < count_; i++) {
      if (order_[i]->pattern == text) {
        move_to_front(i);
        return order_[0];
      }
    }
    // The slot after the live entries is always free: compile into it,
    // so that a failure leaves the cache as it was.
    cached_pattern *fresh = order_[count_];
    const char *msg = nullptr;
    fresh->re = regex_compile(text, &msg);
    if (fresh->re == nullptr) {
      qd_error(warning_status, 0, format, pattern, msg);
      return nullptr;
    }
    fresh->pattern.assign(text);
    count_++;
    move_to_front(count_ - 1);
    if (count_ > kCapacity) release(order_[--count_]);
    return order_[0];
  }

  /// Frees every entry.
  void clear() {
    while (count_ > 0) release(order_[--count_]);
  }

 private:
  /// Moves the entry at position i of the use order to the front.
  void move_to_front(int i) {
    cached_pattern *entry = order_[i];
    for (; i > 0; i--) order_[i] = order_[i - 1];
    order_[0] = entry;
  }

  static void release(cached_pattern *entry) {
    regex_free(entry->re);
    entry->re = nullptr;
    entry->pattern.clear();
  }

  cached_pattern slots_[kCapacity + 1];
  // The entries from the most recently used to the least; from position
  // count_ on, the free slots.
  cached_pattern *order_[kCapacity + 1];
  int count_ = 0;
};

/// The family's cache; its entries are freed at exit.
pattern_cache patterns;

/// The one report of a search with back-references that reached the
/// engine's work limit; the search counts as finding no match.
void report_too_hard(const char *pattern) {
  qd_error(warning_status, 0,
           "Warning: regular expression `%s': back-reference search stopped at its work limit, "
           "taken as no match",
           pattern);
}

/// Searches victim (of length bytes) from offset; a search stopped at the
/// work limit is reported and counts as no match.
long search(cached_pattern *entry, const char *pattern, const char *victim, size_t length,
            size_t offset, bool with_registers) {
  long pos =
      regex_search(entry->re, victim, length, offset, with_registers ? &entry->regs : nullptr);
  if (pos == REGEX_TOO_HARD) {
    report_too_hard(pattern);
    return REGEX_NOMATCH;
  }
  return pos;
}

}  // namespace

void substitute(obstack *obs, const char *victim, const char *repl, const regex_registers *regs,
                size_t groups) {
  for (;;) {
    const char *backslash = strchr(repl, '\\');
    if (backslash == nullptr) {
      obstack_grow(obs, repl, strlen(repl));
      return;
    }
    obstack_grow(obs, repl, static_cast<size_t>(backslash - repl));
    char ch = backslash[1];
    repl = backslash + 2;
    switch (ch) {
      case '0':
        if (!substitute_warned) {
          qd_error(warning_status, 0,
                   "Warning: \\0 will disappear, use \\& instead in replacements");
          substitute_warned = true;
        }
        [[fallthrough]];
      case '&':
        append_register(obs, victim, regs, 0);
        break;
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        int n = ch - '0';
        if (static_cast<size_t>(n) > groups)
          qd_error(warning_status, 0, "Warning: sub-expression %d not present", n);
        else
          append_register(obs, victim, regs, n);
        break;
      }
      case '\0':
        qd_error(warning_status, 0, "Warning: trailing \\ ignored in replacement");
        return;
      default:
        obstack_1grow(obs, ch);
        break;
    }
  }
}

// regexp(string, pattern [, template]): the offset of the first match, or
// the template expanded from that match.
void qd_regexp(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 3, 4)) {
    // A missing pattern is the empty one, which matches at offset 0.
    if (argc == 2) shipout_int(obs, 0);
    return;
  }
  const char *victim = arg_text(argc, argv, 1);
  const char *pattern = arg_text(argc, argv, 2);
  const char *repl = arg_text(argc, argv, 3);

  cached_pattern *entry = patterns.find(pattern, "bad regular expression: `%s': %s");
  if (entry == nullptr) return;

  const size_t length = strlen(victim);
  const bool with_template = argc != 3;
  long startpos = search(entry, pattern, victim, length, 0, with_template);
  if (!with_template)
    shipout_int(obs, static_cast<int>(startpos));
  else if (startpos >= 0)
    substitute(obs, victim, repl, &entry->regs, regex_groups(entry->re));
}

// patsubst(string, pattern [, template]): the string with every match of
// the pattern replaced by the expanded template.
void qd_patsubst(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 3, 4)) {
    // Without a pattern nothing is replaced.
    if (argc == 2) {
      const char *victim = arg_text(argc, argv, 1);
      obstack_grow(obs, victim, strlen(victim));
    }
    return;
  }
  const char *victim = arg_text(argc, argv, 1);
  const char *pattern = arg_text(argc, argv, 2);
  const char *repl = arg_text(argc, argv, 3);

  cached_pattern *entry = patterns.find(pattern, "bad regular expression `%s': %s");
  if (entry == nullptr) return;
  const regex_registers *regs = &entry->regs;
  const size_t groups = regex_groups(entry->re);

  // Every search sees the whole subject and only starts later, so anchors
  // and word boundaries judge a position by its real neighbours.
  const size_t length = strlen(victim);
  size_t offset = 0;
  while (offset <= length) {
    long matchpos = search(entry, pattern, victim, length, offset, true);
    if (matchpos < 0) {
      if (offset < length) obstack_grow(obs, victim + offset, length - offset);
      break;
    }
    obstack_grow(obs, victim + offset, static_cast<size_t>(matchpos) - offset);
    substitute(obs, victim, repl, regs, groups);
    offset = static_cast<size_t>(regs->end[0]);
    // An empty match would be found again at the same place: step over
    // one character so that the search always advances.
    if (regs->start[0] == regs->end[0]) {
      if (offset < length) obstack_1grow(obs, victim[offset]);
      offset++;
    }
  }
}

void clear_pattern_cache() { patterns.clear(); }

/// The family's rows: name, extension, accepts builtin references, needs
/// parentheses, function, reads markers of argument lists.
constexpr builtin regex_rows[] = {
    {"patsubst", 1, 0, 1, qd_patsubst, 0},
    {"regexp", 1, 0, 1, qd_regexp, 0},
};
const builtin_family regex_family = {regex_rows, std::size(regex_rows)};
