// Placeholder until this module is built: every entry point reports that
// it is not available yet.
#include "builtin.h"
#include "qd.h"

// Internal linkage lets builtin_cmd.cpp define a helper of the same name without a clash at link
// time.
static void not_built(const char *what) {
  // Passes a fixed status of 1 rather than warning_status, and 0 as the error number because no
  // system call has failed.
  qd_error(1, 0, "%s: not built yet", what);
}

// The signature must match builtin_func, as the header declares these functions with that type.
// The arguments stay unnamed because neither the count nor the expansion buffer is touched. The
// message carries the function's own name, not argv[0], so a call gives "qd_define: not built yet"
// under whatever macro name it was made.
void qd_define(obstack *, int, token_data **) { not_built("qd_define"); }
void qd_pushdef(obstack *, int, token_data **) { not_built("qd_pushdef"); }
void qd_undefine(obstack *, int, token_data **) { not_built("qd_undefine"); }
void qd_popdef(obstack *, int, token_data **) { not_built("qd_popdef"); }
void qd_ifdef(obstack *, int, token_data **) { not_built("qd_ifdef"); }
void qd_ifelse(obstack *, int, token_data **) { not_built("qd_ifelse"); }
void qd_dumpdef(obstack *, int, token_data **) { not_built("qd_dumpdef"); }
void qd_defn(obstack *, int, token_data **) { not_built("qd_defn"); }
void qd_builtin(obstack *, int, token_data **) { not_built("qd_builtin"); }
void qd_indir(obstack *, int, token_data **) { not_built("qd_indir"); }
void qd_shift(obstack *, int, token_data **) { not_built("qd_shift"); }
void qd_len(obstack *, int, token_data **) { not_built("qd_len"); }
void qd_index(obstack *, int, token_data **) { not_built("qd_index"); }
void qd_substr(obstack *, int, token_data **) { not_built("qd_substr"); }
void qd_translit(obstack *, int, token_data **) { not_built("qd_translit"); }
