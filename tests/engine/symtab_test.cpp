// Symbol table: the hash function, chain order, the lookup modes and the
// traversal of all records.
#include "engine/symtab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SymtabHash, KnownValues) {
  EXPECT_EQ(hash("a"), 97u);
  EXPECT_EQ(hash("ab"), 12514u);
  EXPECT_EQ(hash("ab") % 509, 298u);
  EXPECT_EQ(hash("define"), 3463301461861u);
  EXPECT_EQ(hash("define") % 509, 389u);
  EXPECT_EQ(hash("\xE9"), UINT64_MAX - 22);
  EXPECT_EQ(hash("\xE9") % 509, 279u);
  EXPECT_EQ(hash(""), 0u);
  // The bits shifted out at the top come back at the bottom, and every
  // byte of 0x80 or above subtracts.
  EXPECT_EQ(hash("\xE9\xE9"), UINT64_MAX - 2839);
  EXPECT_EQ(hash("\xE9\xE9") % 509, 7u);
  EXPECT_EQ(hash("\xE9\x61") % 509, 127u);
}

namespace {

class SymtabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hash_table_size = 1;
    symtab_init();
  }
  void TearDown() override { hash_table_size = 509; }

  static symbol *define(const char *name, const char *text, symbol_lookup mode) {
    symbol *sym = lookup_symbol(name, mode);
    if (sym->data.type == TOKEN_TEXT) free(sym->data.text);
    sym->data.type = TOKEN_TEXT;
    sym->data.text = xstrdup(text);
    return sym;
  }

  static std::vector<std::string> chain() {
    std::vector<std::string> names;
    for (symbol *s = symtab[0]; s; s = s->next)
      names.push_back(std::string(s->shadowed ? "~" : "") + s->name + "=" +
                      (s->data.type == TOKEN_TEXT ? s->data.text : "<void>"));
    return names;
  }
};

}  // namespace

TEST_F(SymtabTest, OneBucketKeepsNamesSortedAndStacksAdjacent) {
  define("m", "1", SYMBOL_INSERT);
  define("b", "1", SYMBOL_INSERT);
  define("\xE9", "1", SYMBOL_INSERT);
  define("m", "2", SYMBOL_PUSHDEF);
  define("a", "1", SYMBOL_INSERT);
  EXPECT_EQ(chain(), (std::vector<std::string>{"a=1", "b=1", "m=2", "~m=1", "\xE9=1"}));
}

TEST_F(SymtabTest, PushdefPopdefUndefine) {
  define("x", "1", SYMBOL_INSERT);
  define("x", "2", SYMBOL_PUSHDEF);
  define("x", "3", SYMBOL_PUSHDEF);
  EXPECT_STREQ(lookup_symbol("x", SYMBOL_LOOKUP)->data.text, "3");
  lookup_symbol("x", SYMBOL_POPDEF);
  EXPECT_STREQ(lookup_symbol("x", SYMBOL_LOOKUP)->data.text, "2");
  define("x", "3", SYMBOL_PUSHDEF);
  lookup_symbol("x", SYMBOL_DELETE);
  EXPECT_EQ(lookup_symbol("x", SYMBOL_LOOKUP), nullptr);
  EXPECT_TRUE(chain().empty());
  EXPECT_EQ(lookup_symbol("nothing", SYMBOL_POPDEF), nullptr);
  EXPECT_EQ(lookup_symbol("nothing", SYMBOL_DELETE), nullptr);
}

TEST_F(SymtabTest, TracedFlagBelongsToTheName) {
  lookup_symbol("t", SYMBOL_INSERT)->traced = 1;  // traced before definition
  define("t", "1", SYMBOL_INSERT);
  EXPECT_TRUE(lookup_symbol("t", SYMBOL_LOOKUP)->traced);
  define("t", "2", SYMBOL_PUSHDEF);
  EXPECT_TRUE(lookup_symbol("t", SYMBOL_LOOKUP)->traced);
  lookup_symbol("t", SYMBOL_LOOKUP)->traced = 0;
  lookup_symbol("t", SYMBOL_POPDEF);  // the top's flag is handed down
  EXPECT_FALSE(lookup_symbol("t", SYMBOL_LOOKUP)->traced);
  lookup_symbol("t", SYMBOL_LOOKUP)->traced = 1;
  lookup_symbol("t", SYMBOL_DELETE);
  symbol *left = lookup_symbol("t", SYMBOL_LOOKUP);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->data.type, TOKEN_VOID);
  EXPECT_TRUE(left->traced);
  EXPECT_TRUE(define("t", "3", SYMBOL_INSERT)->traced);
}

TEST_F(SymtabTest, RecordsWithActiveCallsLeaveTheTableButLive) {
  symbol *old = define("r", "old", SYMBOL_INSERT);
  old->active_calls = 1;
  symbol *fresh = define("r", "new", SYMBOL_INSERT);
  EXPECT_NE(fresh, old);
  EXPECT_TRUE(old->deleted);
  EXPECT_STREQ(old->data.text, "old");
  EXPECT_EQ(chain(), (std::vector<std::string>{"r=new"}));

  fresh->active_calls = 1;
  lookup_symbol("r", SYMBOL_DELETE);
  EXPECT_TRUE(fresh->deleted);
  EXPECT_STREQ(fresh->data.text, "new");
  EXPECT_TRUE(chain().empty());
  old->active_calls = fresh->active_calls = 0;
  free_symbol(old);
  free_symbol(fresh);
}

TEST_F(SymtabTest, RedefiningAnActiveTopKeepsOlderDefinitionsAndTheTraceMark) {
  define("r", "bottom", SYMBOL_INSERT);
  symbol *top = define("r", "top", SYMBOL_PUSHDEF);
  top->traced = 1;
  top->active_calls = 1;
  symbol *fresh = define("r", "new", SYMBOL_INSERT);
  EXPECT_NE(fresh, top);
  EXPECT_TRUE(top->deleted);
  EXPECT_EQ(top->next, nullptr);
  EXPECT_TRUE(fresh->traced);
  EXPECT_FALSE(fresh->shadowed);
  EXPECT_EQ(chain(), (std::vector<std::string>{"r=new", "~r=bottom"}));
  lookup_symbol("r", SYMBOL_POPDEF);
  EXPECT_EQ(chain(), (std::vector<std::string>{"r=bottom"}));
  EXPECT_TRUE(lookup_symbol("r", SYMBOL_LOOKUP)->traced);
  top->active_calls = 0;
  free_symbol(top);
}

TEST_F(SymtabTest, PopdefOfAnActiveTopRevealsTheOlderDefinitionAtOnce) {
  define("p", "old", SYMBOL_INSERT);
  symbol *top = define("p", "new", SYMBOL_PUSHDEF);
  top->active_calls = 2;
  lookup_symbol("p", SYMBOL_POPDEF);
  EXPECT_TRUE(top->deleted);
  EXPECT_STREQ(top->name, "p");
  EXPECT_STREQ(top->data.text, "new");
  EXPECT_EQ(chain(), (std::vector<std::string>{"p=old"}));
  // Pushing over the revealed definition does not bring the popped one back.
  define("p", "again", SYMBOL_PUSHDEF);
  EXPECT_EQ(chain(), (std::vector<std::string>{"p=again", "~p=old"}));
  top->active_calls = 0;
  free_symbol(top);
}

TEST_F(SymtabTest, DeleteRemovesEveryStackedDefinitionEvenWithActiveCalls) {
  define("d", "1", SYMBOL_INSERT);
  symbol *middle = define("d", "2", SYMBOL_PUSHDEF);
  define("d", "3", SYMBOL_PUSHDEF)->traced = 1;
  define("e", "other", SYMBOL_INSERT);
  middle->active_calls = 1;
  lookup_symbol("d", SYMBOL_DELETE);
  EXPECT_TRUE(middle->deleted);
  EXPECT_EQ(chain(), (std::vector<std::string>{"d=<void>", "e=other"}));
  EXPECT_TRUE(lookup_symbol("d", SYMBOL_LOOKUP)->traced);
  middle->active_calls = 0;
  free_symbol(middle);
}

TEST_F(SymtabTest, MissingNamesYieldNullAndChangeNothing) {
  for (symbol_lookup mode : {SYMBOL_LOOKUP, SYMBOL_DELETE, SYMBOL_POPDEF})
    EXPECT_EQ(lookup_symbol("x", mode), nullptr);
  EXPECT_TRUE(chain().empty());
  define("b", "1", SYMBOL_INSERT);
  define("d", "1", SYMBOL_INSERT);
  // Before, between and after the names of the one chain.
  for (const char *name : {"a", "c", "e", "bb", ""})
    for (symbol_lookup mode : {SYMBOL_LOOKUP, SYMBOL_DELETE, SYMBOL_POPDEF})
      EXPECT_EQ(lookup_symbol(name, mode), nullptr) << name;
  EXPECT_EQ(chain(), (std::vector<std::string>{"b=1", "d=1"}));
}

namespace {

// Records every visited record; pops the ones that only carry a trace mark,
// as switching tracing off does.
void visit(symbol *sym, void *data) {
  auto *seen = static_cast<std::vector<std::string> *>(data);
  seen->push_back(std::string(sym->shadowed ? "~" : "") + sym->name);
  if (sym->data.type == TOKEN_VOID) {
    sym->traced = 0;
    lookup_symbol(sym->name, SYMBOL_POPDEF);
  }
}

}  // namespace

TEST_F(SymtabTest, HackAllSymbolsVisitsBucketsInOrderAndMayReleaseTheVisitedRecord) {
  free(symtab);  // the one-bucket table of SetUp, still empty
  hash_table_size = 509;
  symtab_init();
  // Buckets: "\xE9\xE9" 7, "a" 97, "b" 98, "ab" 298, "define" 389.
  define("define", "1", SYMBOL_INSERT);
  define("b", "1", SYMBOL_INSERT);
  define("b", "2", SYMBOL_PUSHDEF);
  lookup_symbol("a", SYMBOL_INSERT)->traced = 1;
  define("ab", "1", SYMBOL_INSERT);
  lookup_symbol("\xE9\xE9", SYMBOL_INSERT)->traced = 1;
  std::vector<std::string> seen;
  hack_all_symbols(visit, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"\xE9\xE9", "a", "b", "~b", "ab", "define"}));
  EXPECT_EQ(lookup_symbol("a", SYMBOL_LOOKUP), nullptr);
  EXPECT_EQ(lookup_symbol("\xE9\xE9", SYMBOL_LOOKUP), nullptr);
  seen.clear();
  hack_all_symbols(visit, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "~b", "ab", "define"}));
}

using SymtabDeathTest = SymtabTest;

TEST_F(SymtabDeathTest, InvalidModeIsAnInternalError) {
  EXPECT_DEATH(lookup_symbol("x", static_cast<symbol_lookup>(5)),
               "^qd: INTERNAL ERROR: invalid mode to symbol_lookup \\(\\)\n$");
}
