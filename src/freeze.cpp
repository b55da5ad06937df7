// Placeholder until this module is built: every entry point reports that
// it is not available yet.
#include "freeze.h"
#include "qd.h"

static void not_built(const char *what) {
  qd_error(1, 0, "%s: not built yet", what);
}

void produce_frozen_state(const char *) { not_built("-F"); }
void reload_frozen_state(const char *) { not_built("-R"); }
