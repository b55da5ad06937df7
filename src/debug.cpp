// Placeholder until this module is built: every entry point reports that
// it is not available yet.
#include "debug.h"
#include "qd.h"

// The four builtins report through one shared helper, the trace hooks do nothing, and the debug
// stream is null until start-up points it at standard error.
[[maybe_unused]] static void not_built(const char *what) {
  qd_error(1, 0, "%s: not built yet", what);
}

int debug_level = 0;
FILE *debug = nullptr;
// Must run before `debug_message_prefix`, which writes to `debug` and so needs it non-null.
void debug_init() { debug = stderr; }
int debug_decode(const char *) { return 0; }
bool debug_set_output(const char *) { return true; }
// Flushing stderr covers the debug stream too, since `debug_init` makes them the same stream.
void debug_flush_files() { fflush(stdout); fflush(stderr); }
void debug_message_prefix() { fputs("qddebug: ", debug); }
void trace_prepre(const char *, int) {}
void trace_pre(const char *, int, int, token_data **) {}
void trace_post(const char *, int, int, const char *) {}
void qd_traceon(obstack *, int, token_data **) { not_built("qd_traceon"); }
void qd_traceoff(obstack *, int, token_data **) { not_built("qd_traceoff"); }
void qd_debugmode(obstack *, int, token_data **) { not_built("qd_debugmode"); }
void qd_debugfile(obstack *, int, token_data **) { not_built("qd_debugfile"); }
