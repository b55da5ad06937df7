// Ground: the value types every layer shares: token values and kinds, the
// signature of a builtin, and counted strings. Holds no state and uses
// nothing but the C++ library and the arena of lib/.
#ifndef QD_GROUND_TYPES_H
#define QD_GROUND_TYPES_H

#include <cstddef>
#include <cstdint>

#include "obstack.h"
#include "xalloc.h"

struct token_data;

/// Signature of every builtin: expansion buffer, argc, argv (argv[0] is the
/// name under which the builtin was called).
typedef void builtin_func(obstack *expansion, int argc, token_data **argv);

/// Kind of value held by a token, an argument or a definition.
enum token_data_type { TOKEN_VOID = 0, TOKEN_TEXT = 1, TOKEN_FUNC = 2 };

/// Kind of token returned by the token reader.
enum token_type {
  TOKEN_EOF = 0,     // input stack exhausted
  TOKEN_STRING = 1,  // quoted string (quotes removed) or comment (kept)
  TOKEN_WORD = 2,    // a name
  TOKEN_OPEN = 3,    // "("
  TOKEN_COMMA = 4,   // ","
  TOKEN_CLOSE = 5,   // ")"
  TOKEN_SIMPLE = 6,  // any other single character
  TOKEN_MACDEF = 7   // builtin reference read from the input stack
};

/// The value of a token, an argument or a definition.
struct token_data {
  token_data_type type;  // which of the fields below is meaningful
  char *text;            // TOKEN_TEXT: NUL-terminated text
  builtin_func *func;    // TOKEN_FUNC: the builtin's function
  size_t length;         // TOKEN_TEXT from the reader or an argument list:
                         // bytes of text, which may then hold markers of
                         // argument lists (a NUL and their place)
};

/// Text of a TOKEN_TEXT value (empty for other types).
inline const char *token_text(const token_data *td) {
  return td->type == TOKEN_TEXT ? td->text : "";
}

/// A NUL-terminated string with its length in bytes.
struct counted_string {
  char *string;   // owned, NUL-terminated
  size_t length;  // bytes before the NUL
};

#endif
