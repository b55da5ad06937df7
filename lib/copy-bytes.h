// Copying of the short pieces that arenas and output buffers take one after
// another: a call of memcpy costs more than the copy itself for a few bytes.
#ifndef QD_COPY_BYTES_H
#define QD_COPY_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

/// Copies n bytes between regions that do not overlap, as memcpy does. Up
/// to 32 bytes are copied inline, as two overlapping moves of 4, 8 or 16
/// bytes (below 4, byte by byte); longer copies go to memcpy. Hot path of
/// all growing of arenas and buffers.
inline void copy_bytes(void *to, const void *from, size_t n) {
  char *d = static_cast<char *>(to);
  const char *s = static_cast<const char *>(from);
  if (n < 4) {
    if (n == 0) return;
    char a = s[0], b = s[n / 2], c = s[n - 1];
    d[0] = a;
    d[n / 2] = b;
    d[n - 1] = c;
  } else if (n <= 8) {
    uint32_t a, b;
    memcpy(&a, s, 4);
    memcpy(&b, s + n - 4, 4);
    memcpy(d, &a, 4);
    memcpy(d + n - 4, &b, 4);
  } else if (n <= 16) {
    uint64_t a, b;
    memcpy(&a, s, 8);
    memcpy(&b, s + n - 8, 8);
    memcpy(d, &a, 8);
    memcpy(d + n - 8, &b, 8);
  } else if (n <= 32) {
    struct sixteen {
      uint64_t low, high;
    } a, b;
    memcpy(&a, s, 16);
    memcpy(&b, s + n - 16, 16);
    memcpy(d, &a, 16);
    memcpy(d + n - 16, &b, 16);
  } else {
    memcpy(d, s, n);
  }
}

#endif
