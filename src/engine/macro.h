// Engine: the expansion loop and macro invocation; argument collection
// (engine/collect.h) and the substitution of arguments into user macro
// bodies (engine/body.h) are modules of their own. Runs builtins only
// through the function of their row. May use argument collection, body
// substitution, the input and output layers, the tracing and profile hooks,
// the registry, the symbol table and the ground.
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
/// The buffer of an argument of the call in progress that argument
/// collection made as the whole text of a shared buffer, or null: a
/// builtin that enters it as a definition may keep it there.
shared_text *shared_argument_text(const token_data *arg);
/// Runs the definition of sym on the arguments, appending to expansion.
void call_macro(symbol *sym, int argc, token_data **argv, obstack *expansion);

#endif
