// Engine: the expansion loop, argument collection, macro invocation and
// the substitution of arguments into user macro bodies. Runs builtins only
// through the function of their row. May use the input and output layers,
// the tracing and profile hooks, the registry, the symbol table and the
// ground.
#ifndef QD_ENGINE_MACRO_H
#define QD_ENGINE_MACRO_H

#include "engine/symtab.h"
#include "ground/diag.h"
#include "ground/options.h"
#include "ground/types.h"

/// Macro calls begun and not ended.
extern int expansion_level;
/// Number of macro calls begun so far (call number of the latest).
extern int macro_call_id;

/// Reads the whole input stack, expanding as it goes.
void expand_input();
/// Ships or expands one token; buffer is the argument being collected or null.
void expand_token(obstack *buffer, token_type kind, token_data *td, int line);
/// Performs one call of sym. no_arguments: the caller has seen the byte
/// after the name, and it is no "(". to_output: the expansion will be read
/// back where text goes to the output, not inside an argument list.
void expand_macro(symbol *sym, bool no_arguments = false, bool to_output = false);
/// Runs the definition of sym on the arguments, appending to expansion.
void call_macro(symbol *sym, int argc, token_data **argv, obstack *expansion);
/// Appends an argument's text as it is, markers included; the expansion of
/// a macro that reads markers is looked at for them as a whole when pushed.
void append_argument(obstack *obs, const token_data *arg);
/// Appends the body of sym with its argument references replaced.
void expand_user_macro(obstack *expansion, symbol *sym, int argc, token_data **argv);

#endif
