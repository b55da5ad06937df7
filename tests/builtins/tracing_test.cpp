// The trace marks that traceon and traceoff leave in the symbol table.
#include "builtins/tracing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/symtab.h"
#include "ground/options.h"

namespace {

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
    values[0] = {TOKEN_TEXT, const_cast<char *>(builtin_name), nullptr, strlen(builtin_name)};
    for (size_t i = 0; i < names.size(); i++)
      values[i + 1] = {TOKEN_TEXT, const_cast<char *>(names[i]), nullptr, strlen(names[i])};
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
