// Builtins: the string family: len, index, substr and translit, with the
// range expansion of translit lists. May use the engine, the ground and the
// argument conventions.
#ifndef QD_BUILTINS_STRINGS_H
#define QD_BUILTINS_STRINGS_H

#include "engine/registry.h"

/// The family's table.
extern const builtin_family strings_family;

builtin_func qd_len, qd_index, qd_substr, qd_translit;

/// Writes out the ranges of a translit list ("a-d" is "abcd", "d-a" is
/// "dcba"; a leading or trailing "-" is literal). The result is a finished
/// object of obs, valid until obs is released back past it.
char *expand_ranges(const char *list, obstack *obs);

#endif
