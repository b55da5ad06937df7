// Frozen state: saving and reloading definitions, delimiters and diversions.
#ifndef QD_FREEZE_H
#define QD_FREEZE_H

#include "qd.h"

/// Writes the frozen state file name at the end of the run.
void produce_frozen_state(const char *name);
/// Reads the frozen state file name at start-up, instead of builtin_init.
void reload_frozen_state(const char *name);

#endif
