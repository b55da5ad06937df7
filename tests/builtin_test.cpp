// Builtin helpers with logic of their own: range expansion of translit
// lists, the agreement of translit's short-list path with its table path,
// replacement templates with their escapes and warnings, and the digits
// of numbers in any radix.
#include "builtin.h"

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
    tds[i] = {TOKEN_TEXT, texts[i].data(), nullptr};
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

}  // namespace

// Replacement templates: escapes, group references and their warnings.
namespace {

// A match of \w\(\w+\)\(x\)? in "hello world": the whole match is "world",
// group 1 "orld", group 2 took no part.
const char kVictim[] = "hello world";
regoff_t starts[] = {6, 7, -1};
regoff_t ends[] = {11, 11, -1};
const re_registers kRegs = {3, starts, ends};
constexpr size_t kGroups = 2;

std::string expand(const char *repl, std::string *err) {
  obstack ob;
  obstack_init(&ob);
  testing::internal::CaptureStderr();
  substitute(&ob, kVictim, repl, &kRegs, kGroups);
  *err = testing::internal::GetCapturedStderr();
  obstack_1grow(&ob, '\0');
  std::string out = static_cast<char *>(obstack_finish(&ob));
  obstack_free(&ob, nullptr);
  return out;
}

struct template_case {
  const char *repl;
  const char *out;
  const char *err;
};

TEST(Substitute, Templates) {
  program_name = "qd";
  const template_case cases[] = {
      {"plain text", "plain text", ""},
      {"", "", ""},
      {"[\\&] [\\1]", "[world] [orld]", ""},
      {"<\\2>", "<>", ""},
      {"\\1\\1\\&", "orldorldworld", ""},
      {"a\\\\b", "a\\b", ""},
      {"\\n\\q\\(", "nq(", ""},
      {"<\\3>", "<>", "qd: Warning: sub-expression 3 not present\n"},
      {"\\9z", "z", "qd: Warning: sub-expression 9 not present\n"},
      {"ax\\", "ax", "qd: Warning: trailing \\ ignored in replacement\n"},
      {"\\&\\", "world", "qd: Warning: trailing \\ ignored in replacement\n"},
  };
  for (const template_case &c : cases) {
    std::string err;
    EXPECT_EQ(expand(c.repl, &err), c.out) << "template " << c.repl;
    EXPECT_EQ(err, c.err) << "template " << c.repl;
  }
}

TEST(Substitute, BackslashZeroWarnsOnlyTheFirstTime) {
  program_name = "qd";
  std::string err;
  EXPECT_EQ(expand("[\\0]", &err), "[world]");
  EXPECT_EQ(err, "qd: Warning: \\0 will disappear, use \\& instead in replacements\n");
  EXPECT_EQ(expand("\\0\\0", &err), "worldworld");
  EXPECT_EQ(err, "");
}

}  // namespace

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
