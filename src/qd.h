// Types and globals shared by every subsystem of qd: token values, the
// builtin function signature, the command-line option globals, and the
// diagnostic routine with the run's exit status.
#ifndef QD_QD_H
#define QD_QD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "config.h"
#include "error.h"
#include "obstack.h"
#include "xalloc.h"

struct token_data;

/// Signature of every builtin: expansion buffer, argc, argv (argv[0] is the
/// name under which the builtin was called).
typedef void builtin_func(obstack *expansion, int argc, token_data **argv);

/// Kind of value held by a token, an argument or a definition.
enum token_data_type { TOKEN_VOID = 0, TOKEN_TEXT = 1, TOKEN_FUNC = 2 };

/// Kind of token returned by the token reader.
enum token_type {
  TOKEN_EOF = 0,     // input stack exhausted
  TOKEN_STRING = 1,  // quoted string (quotes removed) or comment (kept)
  TOKEN_WORD = 2,    // a name
  TOKEN_OPEN = 3,    // "("
  TOKEN_COMMA = 4,   // ","
  TOKEN_CLOSE = 5,   // ")"
  TOKEN_SIMPLE = 6,  // any other single character
  TOKEN_MACDEF = 7   // builtin reference read from the input stack
};

/// The value of a token, an argument or a definition.
struct token_data {
  token_data_type type;  // which of the fields below is meaningful
  char *text;            // TOKEN_TEXT: NUL-terminated text
  builtin_func *func;    // TOKEN_FUNC: the builtin's function
};

/// Text of a TOKEN_TEXT value (empty for other types).
inline const char *token_text(const token_data *td) {
  return td->type == TOKEN_TEXT ? td->text : "";
}

/// Text of argument i of a builtin call: empty when missing or not text.
inline const char *arg_text(int argc, token_data **argv, int i) {
  return i < argc ? token_text(argv[i]) : "";
}

// Option globals, set from the command line.
extern int nesting_limit;              // -L; 0 or below: no limit
extern uint64_t hash_table_size;       // -H
extern int no_zoq_extensions;          // -G sets 1, -g sets 0
extern int prefix_all_builtins;        // -P
extern int suppress_warnings;          // -Q
extern int max_debug_argument_length;  // -l; 0: no limit

// Exit status bookkeeping.
extern bool fatal_warnings;  // first -E
extern int warning_status;   // status passed for warnings; 1 after -E -E
extern int retcode;          // exit status of a normal end of run

/// The diagnostic routine: reports with the input location when
/// `current_line` is nonzero; ends the run when status is nonzero.
void qd_error(int status, int errnum, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/// Same with an explicit location; line 0 means no location.
void qd_error_at_line(int status, int errnum, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

/// Prints the usage hint (status != 0) or the help text, then exits.
[[noreturn]] void usage(int status);
/// Reads one command-line input file completely ("-" is standard input).
void process_file(const char *name);
/// Sets `program_name` from argv[0].
void set_program_name(const char *argv0);

/// printf to standard output, dying with "cannot perform formatted output"
/// when the formatting itself fails.
int xprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/// fprintf with the same check.
int xfprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
