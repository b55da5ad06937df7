// The classification of name bytes in bulk against the table of name bytes.
#include "engine/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A name of every length up to beyond two loads of 16, at every alignment,
// ended by every byte value (or by the end of the text): the bulk scan
// must stop where the table says the name ends. The text ends where its
// allocation ends, so that a load past it is caught by the sanitizer
// build. The name's bytes go round every name byte, so that each is seen
// at every place of a load.
TEST(SkipNameBytes, StopsAtTheFirstByteThatContinuesNoName) {
  const std::string name_set = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  for (int c = 0; c < 256; c++)
    ASSERT_EQ(name_bytes.of[c], name_set.find(static_cast<char>(c)) != std::string::npos) << c;
  for (size_t offset = 0; offset < 16; offset++) {
    for (size_t length = 0; length <= 40; length++) {
      for (int stop = -1; stop < 256; stop++) {
        if (stop >= 0 && name_bytes.of[stop]) continue;
        size_t size = length + (stop >= 0 ? 3 : 0);
        std::vector<char> buffer(offset + size);
        char *text = buffer.data() + offset;
        for (size_t i = 0; i < length; i++)
          text[i] = name_set[(i * 7 + length + static_cast<size_t>(stop + 1)) % name_set.size()];
        if (stop >= 0) {
          text[length] = static_cast<char>(stop);
          text[length + 1] = 'a';
          text[length + 2] = '_';
        }
        const char *got = skip_name_bytes(text, text + size);
        ASSERT_EQ(got - text, static_cast<ptrdiff_t>(length))
            << "offset " << offset << ", length " << length << ", ended by " << stop;
      }
    }
  }
}
