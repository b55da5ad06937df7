// Builtins: the delimiter family. The delimiters and the discarding of a
// line belong to the token reader; these builtins only call it. May use the
// engine, the ground and the argument conventions.
#include "builtins/delimiters.h"

#include <iterator>

#include "builtins/args.h"
#include "engine/input.h"

void qd_changequote(obstack *, int argc, token_data **argv) {
  bad_argc(argv[0], argc, 1, 3);
  set_quotes(argc >= 2 ? token_text(argv[1]) : nullptr, argc >= 3 ? token_text(argv[2]) : nullptr);
}

void qd_changecom(obstack *, int argc, token_data **argv) {
  bad_argc(argv[0], argc, 1, 3);
  set_comment(argc >= 2 ? token_text(argv[1]) : nullptr, argc >= 3 ? token_text(argv[2]) : nullptr);
}

void qd_dnl(obstack *, int argc, token_data **argv) {
  bad_argc(argv[0], argc, 1, 1);
  skip_line();
}

/// The family's rows: name, extension, accepts builtin references, needs
/// parentheses, function, reads markers of argument lists.
constexpr builtin delimiters_rows[] = {
    {"changecom", 0, 0, 0, qd_changecom, 0},
    {"changequote", 0, 0, 0, qd_changequote, 0},
    {"dnl", 0, 0, 0, qd_dnl, 0},
};
const builtin_family delimiters_family = {delimiters_rows, std::size(delimiters_rows)};
