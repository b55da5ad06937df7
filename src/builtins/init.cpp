// Builtins: the families of builtins and the order in which their rows
// enter the symbol table. May use every family, the engine and the ground.
#include "builtins/init.h"

#include <cstdlib>
#include <cstring>

#include "builtins/definitions.h"
#include "builtins/delimiters.h"
#include "builtins/diversions.h"
#include "builtins/eval.h"
#include "builtins/files.h"
#include "builtins/format.h"
#include "builtins/regex.h"
#include "builtins/shell.h"
#include "builtins/strings.h"
#include "builtins/tracing.h"
#include "engine/backtrace.h"
#include "engine/registry.h"
#include "ground/diag.h"
#include "ground/options.h"
#include "xalloc.h"

namespace {

constexpr const builtin_family *all_families[] = {
    &definitions_family, &delimiters_family, &diversions_family, &eval_family,    &files_family,
    &format_family,      &regex_family,      &shell_family,      &strings_family, &tracing_family,
};

/// The order in which the builtins enter the symbol table. Records of one
/// bucket chain stand in the order of entry, and frozen files and dumps of
/// a small table (-H) show that order, so it is fixed here.
constexpr const char *entry_order[] = {
    "__file__",  "__line__", "__program__", "builtin", "changecom", "changequote", "debugmode",
    "debugfile", "decr",     "define",      "defn",    "divert",    "divnum",      "dnl",
    "dumpdef",   "errprint", "esyscmd",     "eval",    "format",    "ifdef",       "ifelse",
    "include",   "incr",     "index",       "indir",   "len",       "qdexit",      "qdwrap",
    "maketemp",  "mkstemp",  "patsubst",    "popdef",  "pushdef",   "regexp",      "shift",
    "sinclude",  "substr",   "syscmd",      "sysval",  "traceoff",  "traceon",     "translit",
    "undefine",  "undivert",
};

/// Predefined text macros: (traditional name, extended name, value).
struct predefined {
  const char *unix_name;
  const char *zoq_name;
  const char *func;
};

constexpr predefined predefined_tab[] = {
    {"unix", "__unix__", ""},
    {nullptr, "__zoq__", ""},
};

}  // namespace

void builtin_register() {
  for (const builtin_family *family : all_families) register_builtin_family(family);
  register_definer(qd_define);
  register_definer(qd_pushdef);
  backtrace_register_passer(qd_builtin);
  backtrace_register_passer(qd_indir);
}

void builtin_init() {
  builtin_register();
  size_t rows = 0;
  for (const builtin_family *family : all_families) rows += family->count;
  if (rows != sizeof entry_order / sizeof entry_order[0]) {
    qd_error(0, 0, "INTERNAL ERROR: builtin rows missing from the entry order in builtin_init ()");
    abort();
  }
  for (const char *name : entry_order) {
    const builtin *bp = find_builtin_by_name(name);
    if (bp->func == qd_placeholder) {
      qd_error(0, 0, "INTERNAL ERROR: builtin `%s' has no row in builtin_init ()", name);
      abort();
    }
    if (no_zoq_extensions && bp->extension) continue;
    if (prefix_all_builtins) {
      size_t len = strlen(bp->name);
      char *prefixed = static_cast<char *>(xmalloc(len + 4));
      memcpy(prefixed, "qd_", 3);
      memcpy(prefixed + 3, bp->name, len + 1);
      define_builtin(prefixed, bp, SYMBOL_INSERT);
      free(prefixed);
    } else {
      define_builtin(bp->name, bp, SYMBOL_INSERT);
    }
  }
  for (const predefined &pp : predefined_tab) {
    const char *name = no_zoq_extensions ? pp.unix_name : pp.zoq_name;
    if (name) define_user_macro(name, pp.func, SYMBOL_INSERT);
  }
}
