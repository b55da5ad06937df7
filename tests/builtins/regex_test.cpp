// Replacement templates of the regular-expression family: escapes, group
// references and their warnings.
#include "builtins/regex.h"

#include <gtest/gtest.h>

#include <string>

#include "error.h"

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
