// The inline copy of short pieces.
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
