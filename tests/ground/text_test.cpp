// The digits of numbers in any radix, and the search of a text for bytes.
#include "ground/text.h"

#include <gtest/gtest.h>

#include <string>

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
  for (const auto &c : cases) {
    EXPECT_STREQ(ntoa(c.value, c.radix), c.want) << c.value << " in radix " << c.radix;
    EXPECT_EQ(ntoa_text(c.value, c.radix), c.want) << c.value << " in radix " << c.radix;
  }
}

// The word-at-a-time search must report the first match wherever it lies
// in a word. Bytes one above a sought byte are where the zero-byte test
// marks falsely (above a true match), so they surround every match here,
// and also stand alone where nothing is to be found.
TEST(FindAny, FirstMatchAtEveryPlaceOfAWord) {
  const unsigned char a = '`', b = '\'', c = '\0';
  const char tricky[] = {'`' ^ 1, '\'' ^ 1, 1, 'x'};
  for (size_t length = 0; length <= 24; length++) {
    for (size_t first = 0; first <= length; first++) {
      for (char sought : {'`', '\'', '\0'}) {
        std::string text(length, 'x');
        for (size_t i = 0; i < length; i++) text[i] = tricky[(i * 7 + first) % 4];
        if (first < length) {
          text[first] = sought;
          // A second match after the first must not be taken for it.
          if (first + 1 < length) text[first + 1] = '`';
        }
        const char *p = text.data();
        const char *got = find_any(p, p + length, a, b, c);
        EXPECT_EQ(got - p, static_cast<ptrdiff_t>(first))
            << "length " << length << ", match at " << first << " of byte " << int(sought);
      }
    }
  }
}
