// Engine: the quote and comment delimiters and the classes of the bytes
// under them, which the token reader and the bulk readers test. Setting the
// delimiters moves `rescan_generation`; reading by them is the input
// layer's business. May use the symbol table and the ground.
#include "engine/delimiters.h"

#include <cstdlib>
#include <cstring>

#include "engine/symtab.h"
#include "xalloc.h"

counted_string lquote;
counted_string rquote;
counted_string bcomm;
counted_string ecomm;

byte_class byte_classes[256];

namespace {

void set_delimiter(counted_string *d, const char *s) {
  size_t length = strlen(s);
  if (d->string != nullptr && length <= d->length) {
    // Libraries switch between short delimiters all the time: one that
    // fits where the old one is takes its place, without a new block.
    memmove(d->string, s, length);
    d->string[length] = '\0';
    d->length = length;
    return;
  }
  free(d->string);
  d->length = length;
  d->string = xmemdup0(s, length);
}

/// The classes of the bytes whatever the delimiters: NUL, newline, the
/// bytes that begin a name, and the parentheses and comma.
constexpr auto fixed_byte_classes = [] {
  struct table {
    byte_class of[256];
  } t{};
  for (int c = 0; c < 256; c++)
    t.of[c] = c == '\0'                          ? BYTE_SPECIAL
              : c == '\n'                        ? BYTE_NEWLINE
              : is_name_start(c)                 ? BYTE_NAME
              : c == '(' || c == ',' || c == ')' ? BYTE_PAREN
                                                 : BYTE_PLAIN;
  return t;
}();

/// Recomputes byte_classes after a delimiter change: the fixed classes,
/// then the first bytes of the delimiters. A comment is recognised before a
/// name, a name before a quote. Cheap: libraries switch quotes often.
void classify_bytes() {
  rescan_generation++;
  memcpy(byte_classes, fixed_byte_classes.of, sizeof byte_classes);
  if (lquote.length > 0 && byte_classes[static_cast<unsigned char>(lquote.string[0])] != BYTE_NAME)
    byte_classes[static_cast<unsigned char>(lquote.string[0])] = BYTE_SPECIAL;
  if (bcomm.length > 0) byte_classes[static_cast<unsigned char>(bcomm.string[0])] = BYTE_SPECIAL;
}

}  // namespace

void set_quotes(const char *lq, const char *rq) {
  if (lq == nullptr) {
    lq = "`";
    rq = "'";
  } else if (rq == nullptr || (*lq != '\0' && *rq == '\0')) {
    rq = "'";
  }
  set_delimiter(&lquote, lq);
  set_delimiter(&rquote, rq);
  classify_bytes();
}

void set_comment(const char *bc, const char *ec) {
  if (bc == nullptr) {
    bc = "";
    ec = "";
  } else if (ec == nullptr || (*bc != '\0' && *ec == '\0')) {
    ec = "\n";
  }
  set_delimiter(&bcomm, bc);
  set_delimiter(&ecomm, ec);
  classify_bytes();
}
