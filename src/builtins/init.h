// Builtins: the list of every family, which the driver hands to the
// registry, and the entry of the builtins and predefined macros. May use
// every family, the engine and the ground.
#ifndef QD_BUILTINS_INIT_H
#define QD_BUILTINS_INIT_H

/// Registers every family's table, so that builtins can be found by name
/// and by function (also by a frozen file's reload).
void builtin_register();
/// Enters the builtins (with the `qd_' prefix under -P, without the
/// extensions under -G) and the predefined macros.
void builtin_init();

#endif
