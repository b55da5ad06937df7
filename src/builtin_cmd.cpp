// Placeholder until this module is built: every entry point reports that
// it is not available yet.
#include "builtin.h"
#include "qd.h"

static void not_built(const char *what) {
  qd_error(1, 0, "%s: not built yet", what);
}

void qd_syscmd(obstack *, int, token_data **) { not_built("qd_syscmd"); }
void qd_esyscmd(obstack *, int, token_data **) { not_built("qd_esyscmd"); }
void qd_sysval(obstack *, int, token_data **) { not_built("qd_sysval"); }
void qd_maketemp(obstack *, int, token_data **) { not_built("qd_maketemp"); }
void qd_mkstemp(obstack *, int, token_data **) { not_built("qd_mkstemp"); }
