// Builtins: the diversion family: divert, divnum and undivert. May use the
// engine, the ground and the argument conventions.
#ifndef QD_BUILTINS_DIVERSIONS_H
#define QD_BUILTINS_DIVERSIONS_H

#include "engine/registry.h"

/// The family's table.
extern const builtin_family diversions_family;

builtin_func qd_divert, qd_divnum, qd_undivert;

#endif
