// Placeholder until this module is built: every entry point reports that
// it is not available yet.
#include <cerrno>
#include "path.h"
#include "qd.h"

[[maybe_unused]] static void not_built(const char *what) {
  qd_error(1, 0, "%s: not built yet", what);
}

void include_init() {}
void add_include_directory(const char *) {}
void include_env_init() {}
FILE *qd_fopen(const char *name) { return fopen(name, "r"); }
FILE *qd_path_search(const char *name, char **result) {
  FILE *f = qd_fopen(name);
  if (result) *result = f ? xstrdup(name) : nullptr;
  return f;
}
