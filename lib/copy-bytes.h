// Copying of the short pieces that arenas and output buffers take one after
// another: a call of memcpy costs more than the copy itself for a few bytes.
#ifndef QD_COPY_BYTES_H
#define QD_COPY_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

/// A word of memory at p, read whatever its alignment.
template <typename word>
inline word load_word(const char *p) {
  word w;
  memcpy(&w, p, sizeof w);
  return w;
}

/// Copies n bytes between regions that do not overlap, as memcpy does. Up
/// to 32 bytes are copied inline, as two moves of 4, 8 or 16 bytes, from
/// the start and to the end, which overlap where n is less than twice the
/// size (below 4, byte by byte); longer copies go to memcpy. Hot path of
/// all growing of arenas and buffers. (No local buffer of 16 bytes: the
/// sanitizer build would give every inlined copy a stack slot of its own.)
inline void copy_bytes(void *to, const void *from, size_t n) {
  char *d = static_cast<char *>(to);
  const char *s = static_cast<const char *>(from);
  if (n < 4) {
    if (n == 0) return;
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  } else if (n <= 8) {
    uint32_t a = load_word<uint32_t>(s), b = load_word<uint32_t>(s + n - 4);
    memcpy(d, &a, 4);
    memcpy(d + n - 4, &b, 4);
  } else if (n <= 16) {
    uint64_t a = load_word<uint64_t>(s), b = load_word<uint64_t>(s + n - 8);
    memcpy(d, &a, 8);
    memcpy(d + n - 8, &b, 8);
  } else if (n <= 32) {
    memcpy(d, s, 16);
    memcpy(d + n - 16, s + n - 16, 16);
  } else {
    memcpy(d, s, n);
  }
}

/// Whether the n bytes at a and b are equal, as memcmp(a, b, n) == 0. Up
/// to 16 bytes are compared inline, as two loads of 4 or 8 bytes from each
/// side, from the start and to the end (below 4, byte by byte); longer
/// texts go to memcmp. Hot path of name lookup, where the names compared
/// are short and nearly always equal.
inline bool same_bytes(const void *a, const void *b, size_t n) {
  const char *x = static_cast<const char *>(a);
  const char *y = static_cast<const char *>(b);
  if (n < 4) return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
  if (n <= 8)
    return ((load_word<uint32_t>(x) ^ load_word<uint32_t>(y)) |
            (load_word<uint32_t>(x + n - 4) ^ load_word<uint32_t>(y + n - 4))) == 0;
  if (n <= 16)
    return ((load_word<uint64_t>(x) ^ load_word<uint64_t>(y)) |
            (load_word<uint64_t>(x + n - 8) ^ load_word<uint64_t>(y + n - 8))) == 0;
  return memcmp(x, y, n) == 0;
}

#endif
