// Builtins: the regular-expression family: regexp and patsubst, with the
// pattern buffers and the replacement templates they share. May use the
// engine, the ground and the argument conventions.
#ifndef QD_BUILTINS_REGEX_H
#define QD_BUILTINS_REGEX_H

#include <cstddef>

#include "engine/registry.h"
#include "regex/regex.h"

/// The family's table.
extern const builtin_family regex_family;

builtin_func qd_regexp, qd_patsubst;

/// Frees every compiled pattern that regexp and patsubst keep for reuse;
/// the next use of a pattern compiles it again. The cache is also freed at
/// exit.
void clear_pattern_cache();
/// Appends repl to obs with its escapes replaced from the registers of the
/// last match in victim: \& and \0 the whole match, \1 to \9 the groups
/// (groups is the number of groups of the pattern), any other escaped
/// character itself.
void substitute(obstack *obs, const char *victim, const char *repl, const regex_registers *regs,
                size_t groups);

#endif
