// Builtins: the file and message family: the inclusion of files through
// the include path, messages on standard error, the input location and
// program name, the end of the run and the wrap-up text. May use the
// engine, the ground and the argument conventions.
#include "builtins/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "builtins/args.h"
#include "engine/debug.h"
#include "engine/input.h"
#include "engine/path.h"
#include "ground/diag.h"
#include "ground/options.h"
#include "ground/sandbox.h"
#include "xalloc.h"

namespace {

/// Common worker of include (silent false) and sinclude (silent true):
/// pushes the named file onto the input, or reports that it cannot be
/// opened or that --sandbox refused it.
void include(int argc, token_data **argv, bool silent) {
  if (bad_argc(argv[0], argc, 2, 2)) return;
  const char *name = arg_text(argc, argv, 1);
  char *found = nullptr;
  bool refused;
  FILE *fp = qd_path_search_input(name, &found, &refused);
  if (fp == nullptr) {
    int err = errno;
    if (refused) {
      if (!silent) sandbox_report(token_text(argv[0]));
    } else if (!silent) {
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

/// The family's rows: name, extension, accepts builtin references, needs
/// parentheses, function, reads markers of argument lists.
constexpr builtin files_rows[] = {
    {"__file__", 1, 0, 0, qd___file__, 0},       {"__line__", 1, 0, 0, qd___line__, 0},
    {"__program__", 1, 0, 0, qd___program__, 0}, {"errprint", 0, 0, 1, qd_errprint, 0},
    {"include", 0, 0, 1, qd_include, 0},         {"qdexit", 0, 0, 0, qd_qdexit, 0},
    {"qdwrap", 0, 0, 1, qd_qdwrap, 0},           {"sinclude", 0, 0, 1, qd_sinclude, 0},
};
const builtin_family files_family = {files_rows, std::size(files_rows)};
