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

/// `bad_argc` for a count outside [min, max] (a bound not above 0 being
/// none): the warnings, and whether the count is too small.
bool argc_out_of_range(token_data *name, int argc, int min, int max);
/// True when argc is below min; warns about too few or excess arguments.
/// Inline, as every builtin call checks its count: only a count out of
/// range makes a call.
inline bool bad_argc(token_data *name, int argc, int min, int max) {
  if ((min > 0 && argc < min) || (max > 0 && argc > max))
    return argc_out_of_range(name, argc, min, max);
  return false;
}
/// `numeric_arg` for every text but the plain ones: empty, signed other
/// than by one minus, with blanks, letters or more than nine digits.
bool numeric_arg_general(token_data *name, const char *text, int *value);
/// Converts text to an int; false (after a message) when it is no number.
/// Inline for the plain numbers that counters and radixes are: an optional
/// minus and one to nine digits, all of the text, which cannot overflow.
inline bool numeric_arg(token_data *name, const char *text, int *value) {
  const char *p = text + (*text == '-');
  unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
  if (digit < 10) {
    int v = static_cast<int>(digit);
    int n = 1;
    while (n < 9 && (digit = static_cast<unsigned>(static_cast<unsigned char>(p[n])) - '0') < 10) {
      v = v * 10 + static_cast<int>(digit);
      n++;
    }
    if (p[n] == '\0') {
      *value = *text == '-' ? -v : v;
      return true;
    }
  }
  return numeric_arg_general(name, text, value);
}
/// Appends value in decimal.
void shipout_int(obstack *obs, int value);
/// Appends arguments 1..argc-1 joined by sep, each quoted when asked.
void dump_args(obstack *obs, int argc, token_data **argv, const char *sep, bool quoted);

#endif
