// Internal pieces of the definition, control and string builtins that are
// shared with their tests: the common body of define and pushdef, the
// collection and ordering of dumpdef, and the range expansion of translit.
#ifndef QD_BUILTIN_DEF_H
#define QD_BUILTIN_DEF_H

#include "qd.h"
#include "symtab.h"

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

/// Writes out the ranges of a translit list ("a-d" is "abcd", "d-a" is
/// "dcba"; a leading or trailing "-" is literal). The result is a finished
/// object of obs, valid until obs is released back past it.
char *expand_ranges(const char *list, obstack *obs);

#endif
