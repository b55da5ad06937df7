// Engine: the builtin registry. Families of builtins hand in their tables
// of rows; the engine finds a row by name or by function and enters
// definitions through here, without knowing any family. Also the check of
// text definitions against --warn-macro-sequence. Uses the symbol table
// and the ground.
#ifndef QD_ENGINE_REGISTRY_H
#define QD_ENGINE_REGISTRY_H

#include <cstddef>

#include "engine/symtab.h"
#include "ground/types.h"

/// One row of a family's builtin table.
struct builtin {
  const char *name;                   // the builtin's own name
  unsigned extension : 1;             // not entered under -G
  unsigned accepts_builtin_args : 1;  // receives builtin references as such
  unsigned needs_parens : 1;          // only a call when "(" follows
  builtin_func *func;                 // the function
  unsigned takes_markers : 1;         // reads arguments that hold markers of
                                      // argument lists (see engine/argref.h)
};

/// The table of one family of builtins.
struct builtin_family {
  const builtin *rows;  // the rows, owned by the family, alive for the run
  size_t count;         // number of rows
};

/// Makes the rows of a family known to `find_builtin_by_name` and
/// `find_builtin_by_addr`; a family registered twice counts once.
void register_builtin_family(const builtin_family *family);
/// Makes func a builtin that enters its second argument as a text
/// definition, at most two of them: that argument may then be handed to it
/// in a shared buffer (see `define_shared_macro`).
void register_definer(builtin_func *func);
/// Enters row as the definition of name (SYMBOL_INSERT or SYMBOL_PUSHDEF).
void define_builtin(const char *name, const builtin *row, symbol_lookup mode);
/// Enters a text definition; null text is the empty text without the
/// sequence check.
void define_user_macro(const char *name, const char *text, symbol_lookup mode);
/// Enters a text definition held in a shared buffer: its first length
/// bytes, where the buffer's text ends (length is its `high`).
void define_shared_macro(const char *name, shared_text *text, size_t length, symbol_lookup mode);
/// Registered row whose function is func (the placeholder row for the
/// placeholder's function), or null.
const builtin *find_builtin_by_addr(builtin_func *func);
/// Registered row named name; the placeholder row when there is none
/// (never null).
const builtin *find_builtin_by_name(const char *name);

/// The pattern --warn-macro-sequence checks when given without one.
inline constexpr char default_macro_sequence[] = "\\$\\({[^}]*}\\|[0-9][0-9]+\\)";
/// Starts the --warn-macro-sequence check ("" off, null the default pattern).
void set_macro_sequence(const char *pattern);
/// Releases the compiled sequence pattern.
void free_macro_sequence();

/// Function of the placeholder row: a builtin named by a frozen file that
/// this build does not have.
builtin_func qd_placeholder;

#endif
