// Placeholder until this module is built: every entry point reports that
// it is not available yet.
#include "format.h"
#include "qd.h"

static void not_built(const char *what) {
  qd_error(1, 0, "%s: not built yet", what);
}

void expand_format(obstack *, int, token_data **) { not_built("format"); }
void qd_format(obstack *, int, token_data **) { not_built("qd_format"); }
