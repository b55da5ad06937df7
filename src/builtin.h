// Builtins: the builtin table, the argument conventions shared by every
// builtin, the two entry points for definitions, and the builtins of the
// definition, string, regular-expression, file and command families.
#ifndef QD_BUILTIN_H
#define QD_BUILTIN_H

#include <regex.h>

#include <cstddef>

#include "qd.h"
#include "symtab.h"

/// One row of the builtin table.
struct builtin {
  const char *name;                   // the builtin's own name
  unsigned extension : 1;             // not entered under -G
  unsigned accepts_builtin_args : 1;  // receives builtin references as such
  unsigned needs_parens : 1;          // only a call when "(" follows
  builtin_func *func;                 // the function
};

/// Enters the builtins and the predefined macros.
void builtin_init();
/// Enters row as the definition of name (SYMBOL_INSERT or SYMBOL_PUSHDEF).
void define_builtin(const char *name, const builtin *row, symbol_lookup mode);
/// Enters a text definition; null text is the empty text without the
/// sequence check.
void define_user_macro(const char *name, const char *text, symbol_lookup mode);
/// Row whose function is func, or null.
const builtin *find_builtin_by_addr(builtin_func *func);
/// Row named name; the placeholder row when there is none (never null).
const builtin *find_builtin_by_name(const char *name);
/// Starts the --warn-macro-sequence check ("" off, null the default pattern).
void set_macro_sequence(const char *pattern);
/// Releases the compiled sequence pattern.
void free_macro_sequence();

/// True when argc is below min; warns about too few or excess arguments.
bool bad_argc(token_data *name, int argc, int min, int max);
/// Converts text to an int; false (after a message) when it is no number.
bool numeric_arg(token_data *name, const char *text, int *value);
/// Text of value in radix 2..36, in a static buffer valid until the next call.
const char *ntoa(int32_t value, int radix);
/// Appends value in decimal.
void shipout_int(obstack *obs, int value);
/// Appends arguments 1..argc-1 joined by sep, each quoted when asked.
void dump_args(obstack *obs, int argc, token_data **argv, const char *sep, bool quoted);

// Builtins of this module.
builtin_func qd_placeholder;
builtin_func qd_define, qd_pushdef, qd_undefine, qd_popdef, qd_ifdef, qd_ifelse;
builtin_func qd_dumpdef, qd_defn, qd_builtin, qd_indir, qd_shift;
builtin_func qd_len, qd_index, qd_substr, qd_translit;
builtin_func qd_regexp, qd_patsubst;
builtin_func qd_include, qd_sinclude, qd_errprint, qd___file__, qd___line__;
builtin_func qd___program__, qd_qdexit, qd_qdwrap;
builtin_func qd_syscmd, qd_esyscmd, qd_sysval, qd_maketemp, qd_mkstemp;

// Internal pieces shared with the tests.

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

/// Creates an empty file from template `name` (of `len` bytes), completed
/// to end in six "X", and appends its name between the current quotes; on
/// failure reports it under caller_name and appends nothing.
void mkstemp_helper(obstack *obs, const char *caller_name, const char *name, size_t len);

#endif
