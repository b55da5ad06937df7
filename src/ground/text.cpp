// Ground: number-to-text conversion. Uses nothing.
#include "ground/text.h"

// Fills a static buffer backwards from its end. Negating as unsigned keeps INT32_MIN exact, and
// the do-while gives zero its one digit: -10 in radix 16 becomes "-a".
std::string_view ntoa_text(int32_t value, int radix) {
  static char buf[256];
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  uint32_t uvalue = value < 0 ? -static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char *s = &buf[sizeof buf - 1];
  *s = '\0';
  do {
    *--s = digits[uvalue % radix];
    uvalue /= radix;
  } while (uvalue > 0);
  if (value < 0) *--s = '-';
  return std::string_view(s, static_cast<size_t>(&buf[sizeof buf - 1] - s));
}
