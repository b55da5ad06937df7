// The string family's pieces with logic of their own: range expansion of
// translit lists, the agreement of translit's short-list path with its
// table path, and the table kept from one call to the next.
#include "builtins/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ArenaTest : public ::testing::Test {
 protected:
  void SetUp() override { obstack_init(&obs_); }
  void TearDown() override { obstack_free(&obs_, nullptr); }

  std::string expand(const std::string &list) { return expand_ranges(list.c_str(), &obs_); }

  obstack obs_;
};

std::string bytes(int from, int to) {
  std::string s;
  if (from <= to)
    for (int c = from; c <= to; c++) s += static_cast<char>(c);
  else
    for (int c = from; c >= to; c--) s += static_cast<char>(c);
  return s;
}

TEST_F(ArenaTest, ExpandRanges) {
  struct {
    const char *list;
    std::string want;
  } cases[] = {
      {"a-c-e", "abcde"},
      {"z-a", bytes('z', 'a')},
      {"a-a", "a"},
      {"-", "-"},
      {"--a", "-" + bytes('-' + 1, 'a')},
      {"-a", "-a"},
      {"a-", "a-"},
      {"xy-", "xy-"},
      {"c-a", "cba"},
      {"a-c-a", "abcba"},
      {"0-9", "0123456789"},
      {"a--", bytes('a', '-')},
      {"\xfd-\xff", "\xfd\xfe\xff"},
      {"\xff-\xfd", "\xff\xfe\xfd"},
      {"\x01-\x03", "\x01\x02\x03"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(expand(c.list), c.want) << "list: " << c.list;
}

TEST_F(ArenaTest, ExpandedListSurvivesLaterGrowth) {
  // translit builds its result in the same buffer right after the lists.
  char *first = expand_ranges("a-e", &obs_);
  char *second = expand_ranges("z-v", &obs_);
  for (int i = 0; i < 10000; i++) obstack_1grow(&obs_, 'x');
  EXPECT_STREQ(first, "abcde");
  EXPECT_STREQ(second, "zyxwv");
}

// Runs qd_translit on the given arguments and returns its result.
std::string translit(const std::vector<std::string> &args) {
  obstack obs;
  obstack_init(&obs);
  std::vector<std::string> texts = {"translit"};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<token_data> tds(texts.size());
  std::vector<token_data *> argv(texts.size());
  for (size_t i = 0; i < texts.size(); i++) {
    tds[i] = {TOKEN_TEXT, texts[i].data(), nullptr, texts[i].size()};
    argv[i] = &tds[i];
  }
  qd_translit(&obs, static_cast<int>(argv.size()), argv.data());
  std::string result(static_cast<char *>(obstack_base(&obs)), obstack_object_size(&obs));
  obstack_free(&obs, nullptr);
  return result;
}

TEST(Translit, ShortFromListAgreesWithTable) {
  // A from-list of one or two bytes takes the short path; repeating its
  // first byte at the end changes no pairing but forces the table.
  const std::string subject = "abcabcaabbccxyz\xe9";
  const std::vector<std::string> froms = {"a", "b", "x", "\xe9", "ab", "ba", "aa", "ac", "cz"};
  const std::vector<std::string> tos = {"", "X", "XY", "XYZ"};
  for (const auto &from : froms) {
    for (const auto &to : tos) {
      std::string table_from = from + from[0] + from[0];
      EXPECT_EQ(translit({subject, from, to}), translit({subject, table_from, to}))
          << "from: " << from << " to: " << to;
    }
  }
  EXPECT_EQ(translit({subject, "ab", "XY"}), "XYcXYcXXYYccxyz\xe9");
  EXPECT_EQ(translit({subject, "ab"}), "ccccxyz\xe9");
}

TEST(Translit, KeptTableServesOnlyTheSameLists) {
  // In this order, most calls' lists differ from the previous call's in
  // one way: the to-list alone, the from-list alone, a list that is a
  // prefix or an extension of the other's, a range against its expansion,
  // a reversed range; the others repeat the previous lists, or give an
  // empty to-list where the previous call gave none.
  const std::string high = "\xe0\xe1\xe2\xfe\xff";
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"hello", "a-z", "A-Z"}, "HELLO"},
      {{"hello", "a-z", "A-Z"}, "HELLO"},
      {{"hello", "a-z", "b-za"}, "ifmmp"},
      {{"hello", "a-z", "A-Z"}, "HELLO"},
      {{"hello", "a-y", "A-Z"}, "HELLO"},
      {{"hello, zz", "a-y", "A-Z"}, "HELLO, zz"},
      {{"hello", "a-z", "A-Y"}, "HELLO"},
      {{"hello zz", "a-z", "A-Y"}, "HELLO "},
      {{"abcabc", "abc", "xyz"}, "xyzxyz"},
      {{"abcabc", "abc", "xy"}, "xyxy"},
      {{"abcabc", "abc", "xyz"}, "xyzxyz"},
      {{"abcabc", "abcd", "xyz"}, "xyzxyz"},
      {{"abcdabcd", "abcd", "xyz"}, "xyzxyz"},
      {{"abcabc", "abc", "x-z"}, "xyzxyz"},
      {{"abcabc", "abc", "z-x"}, "zyxzyx"},
      {{"abcabc", "abc"}, ""},
      {{"abcabc", "abc", "xyz"}, "xyzxyz"},
      {{"abcabc", "abc", ""}, ""},
      {{"a-b-c", "-ab", "_XY"}, "X_Y_c"},
      {{"a-b-c", "ab-", "XY_"}, "X_Y_c"},
      {{"abcab", "aba", "xyz"}, "xycxy"},
      {{"abcab", "abc", "xyz"}, "xyzxy"},
      {{"m-n", "xy-", "123"}, "m3n"},
      {{"q" + high, "\xe0-\xe2", "xyz"}, "qxyz\xfe\xff"},
      {{"q" + high, "\xff-\xfe", "xy"}, "q\xe0\xe1\xe2yx"},
      {{"q" + high, "\xff-\xfe", "x"}, "q\xe0\xe1\xe2x"},
      {{"hello", "a-z", "A-Z"}, "HELLO"},
  };
  for (const auto &c : cases) {
    std::string described;
    for (const std::string &arg : c.args) described += "[" + arg + "]";
    EXPECT_EQ(translit(c.args), c.want) << described;
  }
}

}  // namespace
