// The digits of numbers in any radix.
#include "ground/text.h"

#include <gtest/gtest.h>

TEST(Ntoa, DigitsInEveryRadix) {
  struct {
    int32_t value;
    int radix;
    const char *want;
  } cases[] = {
      {0, 10, "0"},
      {0, 2, "0"},
      {INT32_MIN, 10, "-2147483648"},
      {INT32_MIN, 16, "-80000000"},
      {INT32_MAX, 36, "zik0zj"},
      {255, 16, "ff"},
      {-255, 2, "-11111111"},
      {35, 36, "z"},
      {-7, 10, "-7"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(ntoa(c.value, c.radix), c.want) << c.value << " in radix " << c.radix;
}
