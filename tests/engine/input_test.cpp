// The bulk scans of the input: name bytes against the table of name bytes, and
// the end of a quoted string against a byte-by-byte reader.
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

namespace {

/// The end of a quoted string as a byte-by-byte reader finds it: a NUL
/// first, then the right quote, then the left.
const char *quote_end_by_bytes(const char *p, const char *end, unsigned char lq, unsigned char rq,
                               int *depth) {
  for (; p < end; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\0') break;
    if (c == rq) {
      if (--*depth == 0) break;
    } else if (c == lq) {
      ++*depth;
    }
  }
  return p;
}

}  // namespace

// Texts of quotes, NULs and other bytes of every length up to beyond three
// loads of 16, at every starting depth, with distinct quotes and with one
// byte that is both: the bulk search must stop where the byte-by-byte
// reader does, with the same depth left. Each text ends where its
// allocation ends, so that a load past it is caught by the sanitizer build.
TEST(FindQuoteEnd, StopsWhereReadingByteByByteStops) {
  struct quotes {
    unsigned char lq, rq;
  };
  for (quotes q : {quotes{'`', '\''}, quotes{'[', ']'}, quotes{'"', '"'}}) {
    const char alphabet[] = {static_cast<char>(q.lq), static_cast<char>(q.rq), 'x', 'y', '\0'};
    for (size_t length = 0; length <= 52; length++) {
      for (unsigned seed = 0; seed < 40; seed++) {
        std::vector<char> buffer(length);
        unsigned state = seed * 2654435761u + static_cast<unsigned>(length);
        for (size_t i = 0; i < length; i++) {
          state = state * 1103515245u + 12345u;
          // NULs are rare, so that most texts reach a closing quote or the end.
          unsigned pick = (state >> 16) % 23;
          buffer[i] = pick == 22 ? '\0' : alphabet[pick % 4];
        }
        for (int start_depth = 1; start_depth <= 4; start_depth++) {
          const char *text = buffer.data();
          int want_depth = start_depth, got_depth = start_depth;
          const char *want = quote_end_by_bytes(text, text + length, q.lq, q.rq, &want_depth);
          const char *got = find_quote_end(text, text + length, q.lq, q.rq, &got_depth);
          ASSERT_EQ(got - text, want - text) << "quotes " << q.lq << q.rq << ", length " << length
                                             << ", seed " << seed << ", depth " << start_depth;
          ASSERT_EQ(got_depth, want_depth) << "quotes " << q.lq << q.rq << ", length " << length
                                           << ", seed " << seed << ", depth " << start_depth;
        }
      }
    }
  }
}
