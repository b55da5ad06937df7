// Builtins: the tracing and debugging family. The debug stream and the
// trace lines belong to the engine's tracing hooks; these builtins mark
// names and change the flags and the stream. May use the engine, the ground
// and the argument conventions.
#include "builtins/tracing.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "builtins/args.h"
#include "engine/debug.h"
#include "ground/diag.h"
#include "ground/sandbox.h"
#include "xalloc.h"

namespace {

// Any non-null value, passed to `set_trace` to switch tracing on.
char trace_on_mark;

}  // namespace

void set_trace(symbol *sym, void *data) {
  sym->traced = data != nullptr;
  // A record without definition exists only to carry the mark. It is
  // removed only when it is the visible record of its name: popping the
  // name when the record lies hidden under a pushed definition would
  // remove that definition instead.
  if (!sym->traced && sym->data.type == TOKEN_VOID && !sym->shadowed) {
    char *name = xstrdup(sym->name);  // the record and its name go away
    lookup_symbol(name, SYMBOL_POPDEF);
    free(name);
  }
}

void qd_traceon(obstack *, int argc, token_data **argv) {
  if (argc == 1) {
    hack_all_symbols(set_trace, &trace_on_mark);
    return;
  }
  for (int i = 1; i < argc; i++) {
    const char *name = arg_text(argc, argv, i);
    symbol *sym = lookup_symbol(name, SYMBOL_LOOKUP);
    if (sym == nullptr) sym = lookup_symbol(name, SYMBOL_INSERT);
    set_trace(sym, &trace_on_mark);
  }
}

void qd_traceoff(obstack *, int argc, token_data **argv) {
  if (argc == 1) {
    hack_all_symbols(set_trace, nullptr);
    return;
  }
  for (int i = 1; i < argc; i++) {
    symbol *sym = lookup_symbol(arg_text(argc, argv, i), SYMBOL_LOOKUP);
    if (sym != nullptr) set_trace(sym, nullptr);
  }
}

void qd_debugmode(obstack *, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 1, 2)) return;
  if (argc == 1) {
    debug_level = 0;
    return;
  }
  const char *arg = arg_text(argc, argv, 1);
  char sign = '\0';
  const char *letters = arg;
  if (*arg == '+' || *arg == '-') {
    sign = *arg;
    letters = arg + 1;
  }
  int flags = debug_decode(letters);
  if (flags < 0) {
    qd_error(warning_status, 0, "Debugmode: bad debug flags: `%s'", arg);
    return;
  }
  if (sign == '+')
    debug_level |= flags;
  else if (sign == '-')
    debug_level &= ~flags;
  else
    debug_level = flags;
}

void qd_debugfile(obstack *, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 1, 2)) return;
  if (argc == 1) {
    debug_set_output(nullptr);
    return;
  }
  const char *name = arg_text(argc, argv, 1);
  // An empty name only discards the debug output: no file is written.
  if (*name != '\0' && sandbox_refuses(token_text(argv[0]))) return;
  if (!debug_set_output(name)) qd_error(warning_status, errno, "cannot set debug file `%s'", name);
}

/// The family's rows: name, extension, accepts builtin references, needs
/// parentheses, function, reads markers of argument lists.
constexpr builtin tracing_rows[] = {
    {"debugfile", 1, 0, 0, qd_debugfile, 0},
    {"debugmode", 1, 0, 0, qd_debugmode, 0},
    {"traceoff", 0, 0, 0, qd_traceoff, 0},
    {"traceon", 0, 0, 0, qd_traceon, 0},
};
const builtin_family tracing_family = {tracing_rows, std::size(tracing_rows)};
