// Builtins: the file and message family: include, sinclude, errprint,
// __file__, __line__, __program__, qdexit and qdwrap. May use the engine,
// the ground and the argument conventions.
#ifndef QD_BUILTINS_FILES_H
#define QD_BUILTINS_FILES_H

#include "engine/registry.h"

/// The family's table.
extern const builtin_family files_family;

builtin_func qd_include, qd_sinclude, qd_errprint, qd___file__, qd___line__;
builtin_func qd___program__, qd_qdexit, qd_qdwrap;

#endif
