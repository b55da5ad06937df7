// Placeholder until this module is built: every entry point reports that
// it is not available yet.
#include "builtin.h"
#include "qd.h"

static void not_built(const char *what) {
  qd_error(1, 0, "%s: not built yet", what);
}

void qd_regexp(obstack *, int, token_data **) { not_built("qd_regexp"); }
void qd_patsubst(obstack *, int, token_data **) { not_built("qd_patsubst"); }
void qd_include(obstack *, int, token_data **) { not_built("qd_include"); }
void qd_sinclude(obstack *, int, token_data **) { not_built("qd_sinclude"); }
void qd_errprint(obstack *, int, token_data **) { not_built("qd_errprint"); }
void qd___file__(obstack *, int, token_data **) { not_built("qd___file__"); }
void qd___line__(obstack *, int, token_data **) { not_built("qd___line__"); }
void qd___program__(obstack *, int, token_data **) { not_built("qd___program__"); }
void qd_qdexit(obstack *, int, token_data **) { not_built("qd_qdexit"); }
void qd_qdwrap(obstack *, int, token_data **) { not_built("qd_qdwrap"); }
