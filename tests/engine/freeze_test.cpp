// Unit tests of the frozen-file reader's helpers: the number reader with its
// overflow rule, the line count kept for messages, and the block reading of
// strings. Failures end the run, so they are checked as death tests.
#include "engine/freeze.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/input.h"

namespace {

// A reader over an in-memory frozen file, positioned on its first character.
class Reader {
 public:
  explicit Reader(const std::string &text) : text_(text) {
    file_ = fmemopen(text_.data(), text_.size(), "r");
    current_file = "f.qdf";
    current_line = 0;
    frozen_reader_init(&reader_, file_);
  }
  ~Reader() {
    frozen_reader_free(&reader_);
    fclose(file_);
  }
  frozen_reader *get() { return &reader_; }

 private:
  std::string text_;
  FILE *file_;
  frozen_reader reader_;
};

struct number_case {
  const char *text;
  bool negative;
  int32_t value;
  int next;  // the character left current after the digits
};

TEST(FrozenNumber, ReadsDigitsUpToTheIntRange) {
  const number_case cases[] = {
      {",", false, 0, ','},  // no digit at all
      {"0,", false, 0, ','},
      {"42\n", false, 42, '\n'},
      {"0000000000000000000000042,", false, 42, ','},
      {"2147483647,", false, 2147483647, ','},
      {"00000000002147483647\n", false, 2147483647, '\n'},
      {"1,", true, -1, ','},
      {"2147483647,", true, -2147483647, ','},
      {"2147483648,", true, -2147483647 - 1, ','},
      {"12", false, 12, EOF},
      {"7x", false, 7, 'x'},
  };
  for (const number_case &c : cases) {
    Reader r(c.text);
    frozen_next_char(r.get());
    EXPECT_EQ(frozen_read_number(r.get(), c.negative), c.value) << c.text;
    EXPECT_EQ(r.get()->character, c.next) << c.text;
  }
}

TEST(FrozenNumberDeathTest, RejectsValuesBeyondTheIntRange) {
  const number_case cases[] = {
      {"2147483648,", false, 0, 0},   // one above the largest int
      {"2147483649,", true, 0, 0},    // one below the smallest int
      {"4294967296,", false, 0, 0},   // ten digits that wrap 32 bits
      {"9999999999,", false, 0, 0},   // ten digits, largest
      {"10000000000,", false, 0, 0},  // eleven digits
      {"000021474836470,", true, 0, 0},
  };
  for (const number_case &c : cases) {
    EXPECT_EXIT(
        {
          Reader r(c.text);
          frozen_next_char(r.get());
          frozen_read_number(r.get(), c.negative);
        },
        testing::ExitedWithCode(1), "^qd:f.qdf:1: integer overflow in frozen file\n$")
        << c.text;
  }
}

TEST(FrozenReader, CountsLinesLazily) {
  Reader r("# comment\n\n\n# more\nT1,3\nxa\nb\nQ");
  EXPECT_EQ(frozen_next_directive(r.get()), 'T');
  EXPECT_EQ(current_line, 5);
  frozen_next_char(r.get());
  EXPECT_EQ(frozen_read_number(r.get(), false), 1);
  frozen_next_char(r.get());
  EXPECT_EQ(frozen_read_number(r.get(), false), 3);
  EXPECT_EQ(r.get()->character, '\n');
  EXPECT_EQ(current_line, 5);  // the newline still belongs to line 5
  EXPECT_STREQ(frozen_read_string(r.get(), 0, 1), "x");
  EXPECT_STREQ(frozen_read_string(r.get(), 1, 3), "a\nb");
  EXPECT_EQ(current_line, 6);  // the newline inside the text counted at once
  EXPECT_EQ(frozen_next_char(r.get()), '\n');
  EXPECT_EQ(current_line, 7);  // the record ends on the text's last line
  EXPECT_EQ(frozen_next_directive(r.get()), 'Q');
  EXPECT_EQ(current_line, 8);
  EXPECT_EQ(frozen_next_directive(r.get()), EOF);
}

TEST(FrozenReader, DirectiveIsAnyCharacterThatStartsALine) {
  Reader r("\n\n T");
  EXPECT_EQ(frozen_next_directive(r.get()), ' ');
  EXPECT_EQ(current_line, 3);
}

TEST(FrozenReader, StringsHoldAnyBytesAndGrowTheirBuffer) {
  std::string big(5000, '\xe9');
  big[17] = '\0';
  Reader r(big + "rest");
  const char *s = frozen_read_string(r.get(), 1, 5000);
  EXPECT_EQ(std::memcmp(s, big.data(), 5000), 0);
  EXPECT_EQ(s[5000], '\0');
  EXPECT_GE(r.get()->buffer_size[1], 5001u);
  EXPECT_STREQ(frozen_read_string(r.get(), 0, 0), "");
  EXPECT_STREQ(frozen_read_string(r.get(), 0, 4), "rest");
}

TEST(FrozenReaderDeathTest, ReportsEveryFailureWithTheLine) {
  EXPECT_EXIT(
      {
        Reader r("\n\nab");
        frozen_read_string(r.get(), 0, 0);
        frozen_next_directive(r.get());
        frozen_read_string(r.get(), 0, 3);
      },
      testing::ExitedWithCode(1), "^qd:f.qdf:3: premature end of frozen file\n$");
  EXPECT_EXIT(
      {
        Reader r("\n# no end");
        frozen_next_directive(r.get());
      },
      testing::ExitedWithCode(1), "^qd:f.qdf:2: expecting line feed in frozen file\n$");
  EXPECT_EXIT(
      {
        Reader r("T1;");
        frozen_next_char(r.get());
        frozen_next_char(r.get());
        frozen_read_number(r.get(), false);
        frozen_check_char(r.get(), ',');
      },
      testing::ExitedWithCode(1), "^qd:f.qdf:1: expecting character `,' in frozen file\n$");
}

TEST(ReverseSymbolList, ReversesAndRestoresAChain) {
  symbol c{}, b{}, a{};
  a.next = &b;
  b.next = &c;
  EXPECT_EQ(reverse_symbol_list(nullptr), nullptr);
  symbol *head = reverse_symbol_list(&a);
  ASSERT_EQ(head, &c);
  EXPECT_EQ(c.next, &b);
  EXPECT_EQ(b.next, &a);
  EXPECT_EQ(a.next, nullptr);
  EXPECT_EQ(reverse_symbol_list(head), &a);
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(c.next, nullptr);
}

}  // namespace
