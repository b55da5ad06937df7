// Builtins: the definition and control family: define, pushdef, undefine,
// popdef, ifdef, ifelse, dumpdef, defn, builtin, indir and shift, with the
// pieces of dumpdef that the tests reach. May use the engine, the ground
// and the argument conventions.
#ifndef QD_BUILTINS_DEFINITIONS_H
#define QD_BUILTINS_DEFINITIONS_H

#include "engine/registry.h"
#include "engine/symtab.h"

/// The family's table.
extern const builtin_family definitions_family;

builtin_func qd_define, qd_pushdef, qd_undefine, qd_popdef, qd_ifdef, qd_ifelse;
builtin_func qd_dumpdef, qd_defn, qd_builtin, qd_indir, qd_shift;

/// Body of define (mode SYMBOL_INSERT) and pushdef (mode SYMBOL_PUSHDEF).
void define_macro(int argc, token_data **argv, symbol_lookup mode);

/// The records dumpdef lists: an array of symbol pointers grown as the
/// unfinished object of `obs`. Growing may move the array, so `base` is
/// taken again after each growth.
struct dump_symbol_data {
  obstack *obs;   // the expansion buffer holding the array
  symbol **base;  // current start of the array
  int size;       // entries stored so far
};

/// Adds sym to the dump_symbol_data passed as data, unless it is shadowed or
/// has no definition.
void dump_symbol(symbol *sym, void *data);
/// qsort order of dumpdef: strcmp of the names of two symbol pointers.
int dumpdef_cmp(const void *a, const void *b);

#endif
