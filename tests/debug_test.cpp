// Unit tests of the debug-flag decoder, the trace-line builder and the trace
// marks that traceon and traceoff leave in the symbol table.
#include "debug.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Makes `debug` a scratch stream for the test and returns what was written.
class DebugStream : public ::testing::Test {
 protected:
  void SetUp() override {
    debug_init();
    saved_ = debug;
    debug = tmpfile();
    ASSERT_NE(debug, nullptr);
  }
  void TearDown() override {
    fclose(debug);
    debug = saved_;
    debug_level = 0;
    max_debug_argument_length = 0;
  }
  std::string written() {
    fflush(debug);
    rewind(debug);
    std::string s;
    int c;
    while ((c = getc(debug)) != EOF) s += static_cast<char>(c);
    return s;
  }
  FILE *saved_ = nullptr;
};

TEST(DebugDecode, LettersAndRejects) {
  struct {
    const char *text;
    int want;
  } cases[] = {
      {nullptr, 7}, {"", 7},      {"V", 1023}, {"aeq", 7},  {"qea", 7},           {"aa", 1},
      {"t", 8},     {"l", 16},    {"f", 32},   {"p", 64},   {"c", 128},           {"i", 256},
      {"x", 512},   {"Va", 1023}, {"ce", 130}, {"d", -1},   {"+a", -1},           {"-a", -1},
      {"aZ", -1},   {"A", -1},    {" a", -1},  {"a,e", -1}, {"aeqtlfpcix", 1023},
  };
  for (const auto &c : cases)
    EXPECT_EQ(debug_decode(c.text), c.want) << (c.text ? c.text : "(null)");
}

TEST_F(DebugStream, SuccessfulDecodeDiscardsUnfinishedLine) {
  trace_format("%s", "started");
  EXPECT_EQ(debug_decode("e"), 2);
  trace_format("%s", "new");
  trace_flush();
  EXPECT_EQ(written(), "new\n");
}

TEST_F(DebugStream, FailedDecodeKeepsUnfinishedLine) {
  trace_format("%s", "started");
  EXPECT_EQ(debug_decode("e!"), -1);
  trace_flush();
  EXPECT_EQ(written(), "started\n");
}

TEST_F(DebugStream, FormatDirectives) {
  max_debug_argument_length = 2;
  trace_format("[%S|%S|%S|%s] %d%% %z%", "a", "ab", "abc", "abcdef", -12);
  trace_flush();
  EXPECT_EQ(written(), "[a|ab...|ab...|abcdef] -12 \n");
}

TEST_F(DebugStream, NullStreamDropsLine) {
  FILE *scratch = debug;
  debug = nullptr;
  trace_format("%s", "dropped");
  trace_flush();
  debug = scratch;
  trace_flush();
  EXPECT_EQ(written(), "\n");
}

// A fresh one-bucket table, so that a chain walk sees every record.
class TraceMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    hash_table_size = 1;
    symtab_init();
  }
  void TearDown() override { hash_table_size = 509; }

  static void define(const char *name, symbol_lookup mode) {
    symbol *sym = lookup_symbol(name, mode);
    sym->data.type = TOKEN_TEXT;
    sym->data.text = xstrdup("body");
  }

  // Calls a builtin with the given names as its arguments.
  static void call(builtin_func *func, const char *builtin_name, std::vector<const char *> names) {
    std::vector<token_data> values(names.size() + 1);
    std::vector<token_data *> argv;
    values[0] = {TOKEN_TEXT, const_cast<char *>(builtin_name), nullptr};
    for (size_t i = 0; i < names.size(); i++)
      values[i + 1] = {TOKEN_TEXT, const_cast<char *>(names[i]), nullptr};
    for (token_data &v : values) argv.push_back(&v);
    func(nullptr, static_cast<int>(argv.size()), argv.data());
  }

  // The chain: "name:type" for each record, "~" for a shadowed one and "*"
  // for a traced one.
  static std::vector<std::string> chain() {
    std::vector<std::string> records;
    for (symbol *s = symtab[0]; s != nullptr; s = s->next)
      records.push_back(std::string(s->shadowed ? "~" : "") + s->name +
                        (s->data.type == TOKEN_VOID ? ":void" : ":text") + (s->traced ? "*" : ""));
    return records;
  }
};

TEST_F(TraceMarks, TraceonOfUnknownNameEntersAMarkThatTraceoffRemoves) {
  define("bar", SYMBOL_INSERT);
  call(qd_traceon, "traceon", {"foo", "bar"});
  EXPECT_EQ(chain(), (std::vector<std::string>{"bar:text*", "foo:void*"}));
  call(qd_traceoff, "traceoff", {"foo", "nosuch"});
  EXPECT_EQ(chain(), (std::vector<std::string>{"bar:text*"}));
  EXPECT_EQ(lookup_symbol("foo", SYMBOL_LOOKUP), nullptr);
  EXPECT_EQ(lookup_symbol("nosuch", SYMBOL_LOOKUP), nullptr);
  call(qd_traceoff, "traceoff", {"bar"});
  EXPECT_EQ(chain(), (std::vector<std::string>{"bar:text"}));
}

TEST_F(TraceMarks, WithoutNamesEveryRecordPresentIsMarkedOrCleared) {
  define("a", SYMBOL_INSERT);
  define("b", SYMBOL_INSERT);
  define("b", SYMBOL_PUSHDEF);
  call(qd_traceon, "traceon", {"c"});
  call(qd_traceon, "traceon", {});
  EXPECT_EQ(chain(), (std::vector<std::string>{"a:text*", "b:text*", "~b:text*", "c:void*"}));
  call(qd_traceoff, "traceoff", {});
  EXPECT_EQ(chain(), (std::vector<std::string>{"a:text", "b:text", "~b:text"}));
}

TEST_F(TraceMarks, TraceoffKeepsADefinitionPushedOverAMark) {
  call(qd_traceon, "traceon", {"foo"});
  define("foo", SYMBOL_PUSHDEF);
  call(qd_traceoff, "traceoff", {});
  // The hidden mark loses its flag but stays: removing it by name would
  // remove the visible definition instead.
  EXPECT_EQ(chain(), (std::vector<std::string>{"foo:text", "~foo:void"}));
}

}  // namespace
