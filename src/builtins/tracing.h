// Builtins: the tracing and debugging family: traceon, traceoff,
// debugmode and debugfile. May use the engine, the ground and the argument
// conventions.
#ifndef QD_BUILTINS_TRACING_H
#define QD_BUILTINS_TRACING_H

#include "engine/registry.h"
#include "engine/symtab.h"

/// The family's table.
extern const builtin_family tracing_family;

builtin_func qd_traceon, qd_traceoff, qd_debugmode, qd_debugfile;

/// Sets (data non-null) or clears the traced flag of sym; clearing it on a
/// record without definition removes that record.
void set_trace(symbol *sym, void *data);

#endif
