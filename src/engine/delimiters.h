// Engine: the quote and comment delimiters and the classes of the bytes
// under them, which the token reader and the bulk readers test. Reading by
// them is the input layer's business. May use the symbol table and the
// ground.
#ifndef QD_ENGINE_DELIMITERS_H
#define QD_ENGINE_DELIMITERS_H

#include "ground/types.h"

/// The delimiters: left and right quote, comment start and end.
extern counted_string lquote;
extern counted_string rquote;
extern counted_string bcomm;
extern counted_string ecomm;

/// Bytes that begin a name.
constexpr bool is_name_start(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
/// What a byte can begin, as far as copying text through is concerned.
enum byte_class : unsigned char {
  BYTE_PLAIN = 0,    // a text token of its own
  BYTE_NEWLINE = 1,  // a newline, a text token of its own
  BYTE_NAME = 2,     // a name
  BYTE_PAREN = 3,    // "(", "," or ")": plain text outside argument lists
  BYTE_SPECIAL = 4   // a quote or a comment, or NUL
};
/// The class of every byte under the current delimiters.
extern byte_class byte_classes[256];
/// Replaces the quote delimiters (null arguments select defaults).
void set_quotes(const char *lq, const char *rq);
/// Replaces the comment delimiters (null arguments switch comments off).
void set_comment(const char *bc, const char *ec);

#endif
