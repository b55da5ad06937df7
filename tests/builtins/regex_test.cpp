// Replacement templates of the regular-expression family: escapes, group
// references and their warnings; and the cache of compiled patterns, whose
// results must be those of a fresh compile.
#include "builtins/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"

namespace {

// A match of \w\(\w+\)\(x\)? in "hello world": the whole match is "world",
// group 1 "orld", group 2 took no part.
const char kVictim[] = "hello world";
const regex_registers kRegs = {{6, 7, -1, -1, -1, -1, -1, -1, -1, -1},
                               {11, 11, -1, -1, -1, -1, -1, -1, -1, -1}};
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

// One call of regexp or patsubst: the builtin's name and its arguments.
struct call {
  std::vector<std::string> args;
};

// What a call produced.
struct outcome {
  std::string out;
  std::string err;
};

outcome run(const call &c) {
  std::vector<std::string> texts = c.args;
  std::vector<token_data> tds(texts.size());
  std::vector<token_data *> argv(texts.size());
  for (size_t i = 0; i < texts.size(); i++) {
    tds[i] = {TOKEN_TEXT, texts[i].data(), nullptr, texts[i].size()};
    argv[i] = &tds[i];
  }
  obstack obs;
  obstack_init(&obs);
  testing::internal::CaptureStderr();
  (texts[0] == "regexp" ? qd_regexp : qd_patsubst)(&obs, static_cast<int>(argv.size()),
                                                   argv.data());
  outcome result;
  result.err = testing::internal::GetCapturedStderr();
  result.out.assign(static_cast<char *>(obstack_base(&obs)), obstack_object_size(&obs));
  obstack_free(&obs, nullptr);
  return result;
}

std::string describe(const call &c) {
  std::string text;
  for (const std::string &arg : c.args) text += "[" + arg + "]";
  return text;
}

// Twenty distinct patterns, more than the cache holds, used in turn.
std::vector<std::string> many_patterns() {
  std::vector<std::string> patterns;
  for (char c = 'a'; c < 'a' + 20; c++) patterns.push_back(std::string("\\(") + c + "\\)\\w*");
  return patterns;
}

// A sequence that hits a cached pattern, fills the cache past its size so
// that the least recently used entries are evicted and compiled again,
// keeps one pattern in use all along, and repeats bad patterns.
std::vector<call> mixed_sequence() {
  std::vector<call> calls;
  const std::string bad_group = "a\\(";
  const std::string bad_bracket = "[a";
  const std::string optional = "\\(b\\)\\(c\\)?d*";
  for (int round = 0; round < 3; round++) {
    for (const std::string &p : many_patterns()) {
      calls.push_back({{"patsubst", "a bb cdc dd eee fgf gg hij klmnop qrst", p, "<\\1|\\&>"}});
      calls.push_back({{"regexp", "xx abc bd", optional, "[\\1][\\2]"}});
      calls.push_back({{"regexp", "xx abd", optional, "[\\1][\\2]"}});
      calls.push_back({{"regexp", "qq " + p.substr(2, 1), p}});
      calls.push_back({{"patsubst", "lines\nof text\n", "^\\|$", "|"}});
    }
    calls.push_back({{"patsubst", "abc", bad_group, "x"}});
    calls.push_back({{"regexp", "abc", bad_group, "x"}});
    calls.push_back({{"regexp", "abc", bad_bracket}});
    calls.push_back({{"regexp", "abc", bad_bracket}});
    calls.push_back({{"patsubst", "abc", "", "-"}});
    calls.push_back({{"patsubst", "abc", "x*", "-"}});
    calls.push_back({{"regexp", "abc", "b", "\\1"}});
  }
  return calls;
}

TEST(PatternCache, SameResultsAsFreshCompile) {
  program_name = "qd";
  const std::vector<call> calls = mixed_sequence();
  clear_pattern_cache();
  std::vector<outcome> cached;
  for (const call &c : calls) cached.push_back(run(c));
  for (size_t i = 0; i < calls.size(); i++) {
    clear_pattern_cache();
    outcome fresh = run(calls[i]);
    EXPECT_EQ(cached[i].out, fresh.out) << "call " << i << ": " << describe(calls[i]);
    EXPECT_EQ(cached[i].err, fresh.err) << "call " << i << ": " << describe(calls[i]);
  }
}

TEST(PatternCache, KnownResultsAcrossReuse) {
  program_name = "qd";
  clear_pattern_cache();
  struct {
    call c;
    const char *out;
    const char *err;
  } cases[] = {
      // A group that took part, then, with the same compiled pattern, one
      // that did not: no register of the earlier match shows through.
      {{{"regexp", "abc", "\\(b\\)\\(c\\)?d*", "[\\1][\\2]"}}, "[b][c]", ""},
      {{{"regexp", "abd", "\\(b\\)\\(c\\)?d*", "[\\1][\\2]"}}, "[b][]", ""},
      {{{"regexp", "abd", "\\(b\\)\\(c\\)?d*"}}, "1", ""},
      {{{"patsubst", "bcbd", "\\(b\\)\\(c\\)?d*", "<\\2>"}}, "<c><>", ""},
      // Searched first without registers, then with them.
      {{{"regexp", "hello world", "\\<w\\(\\w+\\)"}}, "6", ""},
      {{{"regexp", "hello world", "\\<w\\(\\w+\\)", "\\1"}}, "orld", ""},
      // A bad pattern reports its error on every use.
      {{{"patsubst", "abc", "\\(", "x"}},
       "",
       "qd: bad regular expression `\\(': Unmatched ( or \\(\n"},
      {{{"patsubst", "abc", "\\(", "x"}},
       "",
       "qd: bad regular expression `\\(': Unmatched ( or \\(\n"},
      {{{"regexp", "abc", "\\("}}, "", "qd: bad regular expression: `\\(': Unmatched ( or \\(\n"},
      {{{"regexp", "abc", "\\("}}, "", "qd: bad regular expression: `\\(': Unmatched ( or \\(\n"},
      // Patterns that differ only past a common prefix, or by one byte
      // more, are different entries.
      {{{"patsubst", "aab", "a", "x"}}, "xxb", ""},
      {{{"patsubst", "aab", "aa", "x"}}, "xb", ""},
      {{{"patsubst", "aab", "a", "x"}}, "xxb", ""},
      {{{"patsubst", "aab", "ab", "x"}}, "ax", ""},
  };
  for (const auto &c : cases) {
    outcome got = run(c.c);
    EXPECT_EQ(got.out, c.out) << describe(c.c);
    EXPECT_EQ(got.err, c.err) << describe(c.c);
  }
}

TEST(PatternCache, EvictedPatternsCompileAgain) {
  program_name = "qd";
  clear_pattern_cache();
  // Each pattern in turn, twice round: every use in the second round is
  // of a pattern evicted since its first use.
  const std::vector<std::string> patterns = many_patterns();
  for (int round = 0; round < 2; round++) {
    for (const std::string &p : patterns) {
      const std::string letter = p.substr(2, 1);
      outcome got = run({{"patsubst", "x " + letter + "yz w", p, "<\\1>"}});
      EXPECT_EQ(got.out, "x <" + letter + "> w") << "round " << round << " pattern " << p;
      EXPECT_EQ(got.err, "");
    }
  }
  clear_pattern_cache();
}

}  // namespace
