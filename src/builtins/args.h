// Builtins: the argument conventions every family follows: missing
// arguments read as empty text, the argument count checked with its
// warnings, numbers converted with theirs, results appended to the
// expansion. May use the engine and the ground.
#ifndef QD_BUILTINS_ARGS_H
#define QD_BUILTINS_ARGS_H

#include <cstring>

#include "ground/types.h"

/// Text of argument i of a builtin call: empty when missing or not text.
inline const char *arg_text(int argc, token_data **argv, int i) {
  return i < argc ? token_text(argv[i]) : "";
}
/// Appends a NUL-terminated text.
inline void grow_text(obstack *obs, const char *text) { obstack_grow(obs, text, strlen(text)); }

/// True when argc is below min; warns about too few or excess arguments.
bool bad_argc(token_data *name, int argc, int min, int max);
/// Converts text to an int; false (after a message) when it is no number.
bool numeric_arg(token_data *name, const char *text, int *value);
/// Appends value in decimal.
void shipout_int(obstack *obs, int value);
/// Appends arguments 1..argc-1 joined by sep, each quoted when asked.
void dump_args(obstack *obs, int argc, token_data **argv, const char *sep, bool quoted);

#endif
