// Ground: small text helpers that every layer may use: the digits of a
// number in any radix, and the search of a text for one of two bytes.
#ifndef QD_GROUND_TEXT_H
#define QD_GROUND_TEXT_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

/// Text of value in radix 2..36, NUL-terminated in a static buffer valid
/// until the next call of this or `ntoa`.
std::string_view ntoa_text(int32_t value, int radix);
/// Text of value in radix 2..36, in a static buffer valid until the next call.
inline const char *ntoa(int32_t value, int radix) { return ntoa_text(value, radix).data(); }

/// The first byte of [p, end) that equals a, b or c, or end. Hot path of
/// the token reader: quoted strings are scanned eight bytes at a time, with
/// the zero-byte test of a word applied to the word xor each byte. That
/// test marks every byte that matches, and may mark bytes above a match
/// (by its borrow), never below one: on a little-endian machine the lowest
/// mark is the first match. Elsewhere the word is searched byte by byte.
inline const char *find_any(const char *p, const char *end, unsigned char a, unsigned char b,
                            unsigned char c) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  const uint64_t wa = ones * a;
  const uint64_t wb = ones * b;
  const uint64_t wc = ones * c;
  while (end - p >= 8) {
    uint64_t w;
    memcpy(&w, p, sizeof w);
    uint64_t xa = w ^ wa;
    uint64_t xb = w ^ wb;
    uint64_t xc = w ^ wc;
    uint64_t marks = (((xa - ones) & ~xa) | ((xb - ones) & ~xb) | ((xc - ones) & ~xc)) & highs;
    if (marks) {
      if constexpr (std::endian::native == std::endian::little)
        return p + std::countr_zero(marks) / 8;
      break;
    }
    p += 8;
  }
  for (; p < end; p++) {
    unsigned char x = static_cast<unsigned char>(*p);
    if (x == a || x == b || x == c) return p;
  }
  return end;
}

/// The first byte of [p, end) that equals a or b, or end.
inline const char *find_either(const char *p, const char *end, unsigned char a, unsigned char b) {
  return find_any(p, end, a, b, b);
}

#endif
