// Regular-expression helpers of the regexp and patsubst builtins: setting
// up and releasing a compiled pattern with its match registers, and the
// expansion of replacement templates.
#ifndef QD_BUILTIN_IO_H
#define QD_BUILTIN_IO_H

#include <regex.h>

#include <cstddef>

#include "qd.h"

/// Empties the fields of buf that the compiler would otherwise trust (no
/// buffer, no fastmap, no case folding) and, when regs is given, its start
/// and end arrays, so that the first search allocates them.
void init_pattern_buffer(re_pattern_buffer *buf, re_registers *regs);
/// Frees the compiled pattern of buf and, when regs is given, its arrays.
void free_pattern_buffer(re_pattern_buffer *buf, re_registers *regs);
/// Appends repl to obs with its escapes replaced from the registers of the
/// last match in victim: \& and \0 the whole match, \1 to \9 the groups
/// (groups is the number of groups of the pattern), any other escaped
/// character itself.
void substitute(obstack *obs, const char *victim, const char *repl, const re_registers *regs,
                size_t groups);

#endif
