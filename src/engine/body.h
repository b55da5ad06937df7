// Engine: the substitution of arguments into the body of a text macro:
// the plan that cuts a definition at its argument references, made once
// per definition, and the expansion that follows it. Reading the expansion
// back is the expansion loop's business. May use the input layer (the
// quotes, markers noted on the expansion), the argument references, the
// symbol table and the ground.
#ifndef QD_ENGINE_BODY_H
#define QD_ENGINE_BODY_H

#include "engine/symtab.h"
#include "ground/types.h"

/// Appends an argument's text as it is, markers included; the expansion of
/// a macro that reads markers is looked at for them as a whole when pushed.
void append_argument(obstack *obs, const token_data *arg);
/// Appends the body of sym with its argument references replaced.
void expand_user_macro(obstack *expansion, symbol *sym, int argc, token_data **argv);

#endif
