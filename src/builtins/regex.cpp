// Builtins: the regular-expression family. Patterns are compiled with
// syntax value 0 for each call. May use the engine, the ground and the
// argument conventions.
#include "builtins/regex.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "builtins/args.h"
#include "ground/diag.h"

namespace {

/// Set once the warning about \0 in a replacement has been given; the
/// warning appears only once per run.
bool substitute_warned = false;

/// Appends the text of register n of the last match in victim, or nothing
/// when that group took no part in the match.
void append_register(obstack *obs, const char *victim, const re_registers *regs, int n) {
  if (regs->end[n] < 0) return;
  obstack_grow(obs, victim + regs->start[n], static_cast<size_t>(regs->end[n] - regs->start[n]));
}

/// Compiles pattern into buf; on failure reports it with format (which
/// receives the pattern and the compiler's message), frees buf and returns
/// false.
bool compile_pattern(const char *pattern, re_pattern_buffer *buf, re_registers *regs,
                     const char *format) {
  init_pattern_buffer(buf, regs);
  const char *msg = re_compile_pattern(pattern, strlen(pattern), buf);
  if (msg != nullptr) {
    qd_error(warning_status, 0, format, pattern, msg);
    free_pattern_buffer(buf, regs);
    return false;
  }
  return true;
}

/// The one report of an internal failure of the matcher.
void report_match_error(const char *pattern) {
  qd_error(warning_status, 0, "error matching regular expression `%s'", pattern);
}

}  // namespace

void init_pattern_buffer(re_pattern_buffer *buf, re_registers *regs) {
  buf->buffer = nullptr;
  buf->allocated = 0;
  buf->fastmap = nullptr;
  buf->translate = nullptr;
  if (regs != nullptr) {
    regs->start = nullptr;
    regs->end = nullptr;
  }
}

void free_pattern_buffer(re_pattern_buffer *buf, re_registers *regs) {
  regfree(buf);
  if (regs != nullptr) {
    free(regs->start);
    free(regs->end);
    regs->start = nullptr;
    regs->end = nullptr;
  }
}

void substitute(obstack *obs, const char *victim, const char *repl, const re_registers *regs,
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

  re_pattern_buffer buf;
  re_registers regs;
  if (!compile_pattern(pattern, &buf, &regs, "bad regular expression: `%s': %s")) return;

  const regoff_t length = static_cast<regoff_t>(strlen(victim));
  const bool with_template = argc != 3;
  regoff_t startpos = re_search(&buf, victim, length, 0, length, with_template ? &regs : nullptr);

  if (startpos == -2) {
    report_match_error(pattern);
  } else if (!with_template) {
    shipout_int(obs, startpos);
  } else if (startpos >= 0) {
    substitute(obs, victim, repl, &regs, buf.re_nsub);
  }
  free_pattern_buffer(&buf, &regs);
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

  re_pattern_buffer buf;
  re_registers regs;
  if (!compile_pattern(pattern, &buf, &regs, "bad regular expression `%s': %s")) return;

  // Every search sees the whole subject and only starts later, so anchors
  // and word boundaries judge a position by its real neighbours.
  const regoff_t length = static_cast<regoff_t>(strlen(victim));
  regoff_t offset = 0;
  while (offset <= length) {
    regoff_t matchpos = re_search(&buf, victim, length, offset, length - offset, &regs);
    if (matchpos < 0) {
      if (matchpos == -2)
        report_match_error(pattern);
      else if (offset < length)
        obstack_grow(obs, victim + offset, static_cast<size_t>(length - offset));
      break;
    }
    obstack_grow(obs, victim + offset, static_cast<size_t>(matchpos - offset));
    substitute(obs, victim, repl, &regs, buf.re_nsub);
    offset = regs.end[0];
    // An empty match would be found again at the same place: step over
    // one character so that the search always advances.
    if (regs.start[0] == regs.end[0]) {
      if (offset < length) obstack_1grow(obs, victim[offset]);
      offset++;
    }
  }
  free_pattern_buffer(&buf, &regs);
}

/// The family's rows: name, extension, accepts builtin references, needs
/// parentheses, function, reads markers of argument lists.
constexpr builtin regex_rows[] = {
    {"patsubst", 1, 0, 1, qd_patsubst, 0},
    {"regexp", 1, 0, 1, qd_regexp, 0},
};
const builtin_family regex_family = {regex_rows, std::size(regex_rows)};
