// Builtins that match regular expressions (regexp, patsubst) and those that
// reach outside the macro language: file inclusion (include, sinclude),
// messages (errprint), the input location and program name (__file__,
// __line__, __program__), the end of the run (qdexit) and wrap-up text
// (qdwrap). The include path, the input stack and the debug stream belong to
// their own modules; this one only calls them.
#include "builtin_io.h"

#include <regex.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "builtin.h"
#include "debug.h"
#include "input.h"
#include "path.h"
#include "qd.h"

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

/// Common worker of include (silent false) and sinclude (silent true):
/// pushes the named file onto the input, or reports that it cannot be
/// opened.
void include(int argc, token_data **argv, bool silent) {
  if (bad_argc(argv[0], argc, 2, 2)) return;
  const char *name = arg_text(argc, argv, 1);
  char *found = nullptr;
  FILE *fp = qd_path_search(name, &found);
  if (fp == nullptr) {
    int err = errno;
    if (!silent) {
      qd_error(warning_status, err, "cannot open `%s'", name);
      retcode = EXIT_FAILURE;
    }
    return;
  }
  push_file(fp, found, true);
  free(found);
}

/// Appends a quote delimiter as it currently stands.
void append_quote(obstack *obs, const counted_string &quote) {
  obstack_grow(obs, quote.string, quote.length);
}

/// Appends text between the current quotes, so that rescanning leaves it
/// alone.
void append_quoted(obstack *obs, const char *text) {
  append_quote(obs, lquote);
  obstack_grow(obs, text, strlen(text));
  append_quote(obs, rquote);
}

/// Builds the arguments of a call, joined by single spaces, as a finished
/// NUL-terminated object of obs. The caller releases it with obstack_free,
/// so it never becomes part of the expansion.
char *join_args(obstack *obs, int argc, token_data **argv) {
  dump_args(obs, argc, argv, " ", false);
  obstack_1grow(obs, '\0');
  return static_cast<char *>(obstack_finish(obs));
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

// include(file): the file's text is read in place of the call.
void qd_include(obstack *, int argc, token_data **argv) { include(argc, argv, false); }

// sinclude(file): the same, silent when the file cannot be opened.
void qd_sinclude(obstack *, int argc, token_data **argv) { include(argc, argv, true); }

// errprint(text...): writes the arguments to standard error, after
// everything written so far to the output and the debug stream.
void qd_errprint(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, -1)) return;
  char *text = join_args(obs, argc, argv);
  debug_flush_files();
  xfprintf(stderr, "%s", text);
  fflush(stderr);
  obstack_free(obs, text);
}

// __file__: the current input file's name, quoted.
void qd___file__(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 1, 1)) return;
  append_quoted(obs, current_file);
}

// __line__: the current input line.
void qd___line__(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 1, 1)) return;
  shipout_int(obs, current_line);
}

// __program__: the program's name as it was started, quoted.
void qd___program__(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 1, 1)) return;
  append_quoted(obs, program_name);
}

// qdexit([status]): ends the run at once. Diversions are not copied out;
// their temporary files go with the exit-time clean-up.
void qd_qdexit(obstack *, int argc, token_data **argv) {
  int exit_code = EXIT_SUCCESS;
  bad_argc(argv[0], argc, 1, 2);
  if (argc >= 2 && !numeric_arg(argv[0], arg_text(argc, argv, 1), &exit_code))
    exit_code = EXIT_FAILURE;
  if (exit_code < 0 || exit_code > 255) {
    qd_error(warning_status, 0, "exit status out of range: `%d'", exit_code);
    exit_code = EXIT_FAILURE;
  }
  debug_set_output(nullptr);
  debug_flush_files();
  if (exit_code == EXIT_SUCCESS && retcode != EXIT_SUCCESS) exit_code = retcode;
  // A failure to close the standard streams at exit keeps the status asked
  // for here.
  if (exit_code != EXIT_SUCCESS) exit_failure = exit_code;
  exit(exit_code);
}

// qdwrap(text...): saves text to be read once all other input is exhausted.
// In traditional mode only the first argument is kept.
void qd_qdwrap(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, -1)) return;
  char *text;
  if (no_zoq_extensions) {
    const char *first = arg_text(argc, argv, 1);
    text = obstack_copy0(obs, first, strlen(first));
  } else {
    text = join_args(obs, argc, argv);
  }
  push_wrapup(text);
  obstack_free(obs, text);
}
