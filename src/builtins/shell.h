// Builtins: the command and temporary-file family: syscmd, esyscmd,
// sysval, mkstemp and maketemp. May use the engine, the ground, the
// argument conventions and the subprocess layer of lib/.
#ifndef QD_BUILTINS_SHELL_H
#define QD_BUILTINS_SHELL_H

#include <cstddef>

#include "engine/registry.h"

/// The family's table.
extern const builtin_family shell_family;

builtin_func qd_syscmd, qd_esyscmd, qd_sysval, qd_maketemp, qd_mkstemp;

/// Creates an empty file from template `name` (of `len` bytes), completed
/// to end in six "X", and appends its name between the current quotes; on
/// failure reports it under caller_name and appends nothing.
void mkstemp_helper(obstack *obs, const char *caller_name, const char *name, size_t len);

#endif
