// The digits of numbers in any radix, and the search of a text for bytes.
#include "ground/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      // one digit, and the first numbers of two and three digits
      {9, 10, "9"},
      {10, 10, "10"},
      {99, 10, "99"},
      {100, 10, "100"},
      {-10, 10, "-10"},
      {1, 2, "1"},
      {2, 2, "10"},
      {8, 9, "8"},
      {9, 9, "10"},
      {5, 16, "5"},
      {12, 16, "c"},
      {1000000007, 10, "1000000007"},
      {INT32_MAX, 10, "2147483647"},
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

// Every way of searching, at every alignment of the text, every length up
// to beyond three of the widest loads and every place of the first match
// (or none), must agree with a byte-by-byte search. The text ends where
// its allocation ends, so that a load past its end is caught by the
// sanitizer build; bytes that differ from a sought one by one bit, or by
// the high bit alone, surround the match.
TEST(FindAny, EverySearchAtEveryAlignmentAndLength) {
  using search =
      const char *(*)(const char *, const char *, unsigned char, unsigned char, unsigned char);
  struct {
    const char *name;
    search find;
  } searches[] = {
      {"find_any", find_any},
      {"find_any_words", find_any_words},
#ifdef __SSE2__
      {"find_any_sse2", find_any_sse2},
      {"find_any_wide", find_any_wide},
#endif
  };
  const unsigned char a = '[', b = ']', c = '\0';
  const char filler[] = {'[' ^ 1, ']' ^ 1, static_cast<char>('[' | 0x80), static_cast<char>(0x80),
                         'x',     1};
  for (const auto &s : searches) {
    if (s.find == nullptr) continue;  // no AVX2 on this processor
    for (size_t offset = 0; offset < 32; offset++) {
      for (size_t length = 0; length <= 100; length++) {
        std::vector<char> buffer(offset + length);
        char *text = buffer.data() + offset;
        for (size_t first = 0; first <= length; first++) {
          for (char sought : {'[', ']', '\0'}) {
            for (size_t i = 0; i < length; i++) text[i] = filler[(i * 5 + first) % 6];
            if (first < length) {
              text[first] = sought;
              if (first + 1 < length) text[first + 1] = '[';
            }
            const char *got = s.find(text, text + length, a, b, c);
            ASSERT_EQ(got - text, static_cast<ptrdiff_t>(first))
                << s.name << ": offset " << offset << ", length " << length << ", match at "
                << first << " of byte " << int(sought);
            if (first == length) break;  // no match: one sought byte is enough
          }
        }
      }
    }
  }
}
