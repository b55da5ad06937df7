// Placeholder until this module is built: every entry point reports that
// it is not available yet.
#include "eval.h"
#include "qd.h"

static void not_built(const char *what) {
  qd_error(1, 0, "%s: not built yet", what);
}

bool evaluate(const char *, int32_t *) { not_built("evaluate"); return true; }
void qd_eval(obstack *, int, token_data **) { not_built("qd_eval"); }
void qd_incr(obstack *, int, token_data **) { not_built("qd_incr"); }
void qd_decr(obstack *, int, token_data **) { not_built("qd_decr"); }
