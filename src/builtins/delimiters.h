// Builtins: the delimiter family: changequote, changecom and dnl, which
// act on the token reader. May use the engine, the ground and the argument
// conventions.
#ifndef QD_BUILTINS_DELIMITERS_H
#define QD_BUILTINS_DELIMITERS_H

#include "engine/registry.h"

/// The family's table.
extern const builtin_family delimiters_family;

builtin_func qd_changequote, qd_changecom, qd_dnl;

#endif
