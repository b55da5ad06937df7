// The inline copy and comparison of short pieces.
#include <gtest/gtest.h>

#include <string>

#include "copy-bytes.h"

// Every length around the limits of the moves it chooses (4, 8, 16, 32
// bytes and beyond), at every alignment of source and destination: the
// bytes arrive in order and nothing around them is touched.
TEST(CopyBytes, EveryShortLengthAtEveryAlignment) {
  std::string source(80, ' ');
  for (size_t i = 0; i < source.size(); i++) source[i] = static_cast<char>('!' + i);
  for (size_t n = 0; n <= 70; n++) {
    for (size_t from = 0; from < 8; from++) {
      for (size_t to = 0; to < 8; to++) {
        std::string target(96, '.');
        copy_bytes(target.data() + to, source.data() + from, n);
        std::string want(96, '.');
        want.replace(to, n, source, from, n);
        ASSERT_EQ(target, want) << n << " bytes from offset " << from << " to offset " << to;
      }
    }
  }
}

// Every length around the limits of the loads it chooses (4, 8, 16 bytes
// and beyond), at every alignment of both sides: equal bytes compare
// equal, and a difference in any one byte, in any bit, is seen.
TEST(SameBytes, EveryShortLengthAtEveryAlignmentAndEveryDifference) {
  std::string source(64, ' ');
  for (size_t i = 0; i < source.size(); i++) source[i] = static_cast<char>('!' + i * 3);
  for (size_t n = 0; n <= 40; n++) {
    for (size_t from = 0; from < 8; from++) {
      for (size_t to = 0; to < 8; to++) {
        std::string a = source.substr(0, 48);
        std::string b(56, '.');
        b.replace(to, n, a, from, n);
        ASSERT_TRUE(same_bytes(a.data() + from, b.data() + to, n)) << n << " equal bytes";
        for (size_t at = 0; at < n; at++) {
          for (unsigned bit : {0x01u, 0x80u}) {
            b[to + at] = static_cast<char>(b[to + at] ^ bit);
            ASSERT_FALSE(same_bytes(a.data() + from, b.data() + to, n))
                << n << " bytes, differing at " << at << " in bit " << bit;
            b[to + at] = static_cast<char>(b[to + at] ^ bit);
          }
        }
      }
    }
  }
}
