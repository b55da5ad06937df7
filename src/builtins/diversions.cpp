// Builtins: the diversion family. The diversions themselves belong to the
// output layer; these builtins choose, name and insert them. May use the
// engine, the ground and the argument conventions.
#include "builtins/diversions.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "builtins/args.h"
#include "engine/output.h"
#include "engine/path.h"
#include "ground/diag.h"
#include "ground/options.h"
#include "ground/sandbox.h"

void qd_divert(obstack *, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 1, 2)) return;
  int divnum = 0;
  if (argc >= 2 && !numeric_arg(argv[0], arg_text(argc, argv, 1), &divnum)) return;
  make_diversion(divnum);
}

void qd_divnum(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 1, 1)) return;
  shipout_int(obs, current_diversion);
}

void qd_undivert(obstack *, int argc, token_data **argv) {
  if (argc == 1) {
    undivert_all();
    return;
  }
  for (int i = 1; i < argc; i++) {
    const char *text = arg_text(argc, argv, i);
    char *end;
    long value = strtol(text, &end, 10);
    if (*end == '\0' && !isspace(static_cast<unsigned char>(text[0]))) {
      insert_diversion(static_cast<int>(value));
    } else if (no_zoq_extensions) {
      qd_error(warning_status, 0, "non-numeric argument to builtin `%s'", token_text(argv[0]));
    } else {
      bool refused;
      FILE *file = qd_path_search_input(text, nullptr, &refused);
      if (file) {
        insert_file(file);
        if (fclose(file) == EOF) qd_error(warning_status, errno, "error undiverting `%s'", text);
      } else if (refused) {
        sandbox_report(token_text(argv[0]));
      } else {
        qd_error(warning_status, errno, "cannot undivert `%s'", text);
      }
    }
  }
}

/// The family's rows: name, extension, accepts builtin references, needs
/// parentheses, function, reads markers of argument lists.
constexpr builtin diversions_rows[] = {
    {"divert", 0, 0, 0, qd_divert, 0},
    {"divnum", 0, 0, 0, qd_divnum, 0},
    {"undivert", 0, 0, 0, qd_undivert, 0},
};
const builtin_family diversions_family = {diversions_rows, std::size(diversions_rows)};
