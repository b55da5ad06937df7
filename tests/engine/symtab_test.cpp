// Symbol table: the hash function, chain order, the lookup modes, the name
// index beside the chains and the traversal of all records.
#include "engine/symtab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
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

  // The index leads every name of the table to the newest of its records
  // (and every record is known to the name filter and knows the pointer of
  // its chain that leads to it), each name of `absent` to nothing, and its
  // size follows the number of names.
  static void expect_index_exact(const std::vector<std::string> &absent = {}) {
    size_t names = 0;
    for (uint64_t bucket = 0; bucket < hash_table_size; bucket++)
      for (symbol **at = &symtab[bucket]; *at; at = &(*at)->next) {
        symbol *s = *at;
        EXPECT_EQ(s->link, at) << s->name;
        size_t length = strlen(s->name);
        EXPECT_EQ(s->name_length, length) << s->name;
        EXPECT_FALSE(s->deleted) << s->name;
        EXPECT_TRUE(maybe_defined(s->name, length)) << s->name;
        if (s->shadowed) continue;
        names++;
        EXPECT_EQ(find_symbol(s->name, length, hash(s->name)), s) << s->name;
        EXPECT_EQ(lookup_symbol(s->name, SYMBOL_LOOKUP), s) << s->name;
      }
    for (const std::string &name : absent) {
      EXPECT_EQ(find_symbol(name.c_str(), name.size(), hash(name.c_str())), nullptr) << name;
      EXPECT_EQ(lookup_symbol(name.c_str(), SYMBOL_LOOKUP), nullptr) << name;
    }
    size_t slots = symbol_index_slots();
    EXPECT_LE(2 * names, slots);
    EXPECT_TRUE(slots <= 64 || slots <= 8 * names) << slots << " slots for " << names << " names";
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
  expect_index_exact({"a", "\xE9\xE9"});
}

TEST_F(SymtabTest, IndexFollowsTheNewestRecordThroughPendingCalls) {
  symbol *first = define("r", "1", SYMBOL_INSERT);
  define("s", "other", SYMBOL_INSERT);
  first->active_calls = 1;  // a call of r has begun
  symbol *pushed = define("r", "2", SYMBOL_PUSHDEF);
  EXPECT_EQ(lookup_symbol("r", SYMBOL_LOOKUP), pushed);
  pushed->active_calls = 1;  // and a call of the pushed definition
  lookup_symbol("r", SYMBOL_POPDEF);
  EXPECT_TRUE(pushed->deleted);
  EXPECT_EQ(lookup_symbol("r", SYMBOL_LOOKUP), first);
  expect_index_exact();

  // Redefinition of a record with a pending call replaces it.
  symbol *redefined = define("r", "3", SYMBOL_INSERT);
  EXPECT_NE(redefined, first);
  EXPECT_TRUE(first->deleted);
  EXPECT_EQ(lookup_symbol("r", SYMBOL_LOOKUP), redefined);
  expect_index_exact();

  // A traced name keeps a record after undefine, a new one.
  redefined->traced = 1;
  redefined->active_calls = 1;
  lookup_symbol("r", SYMBOL_DELETE);
  symbol *mark = lookup_symbol("r", SYMBOL_LOOKUP);
  ASSERT_NE(mark, nullptr);
  EXPECT_NE(mark, redefined);
  EXPECT_EQ(mark->data.type, TOKEN_VOID);
  expect_index_exact();
  mark->traced = 0;
  lookup_symbol("r", SYMBOL_POPDEF);
  expect_index_exact({"r"});

  // The calls end, newest first, as nested expansions do; the records go.
  for (symbol *done : {redefined, pushed, first}) {
    done->active_calls = 0;
    free_symbol(done);
  }
  expect_index_exact({"r"});
  symbol *again = define("r", "4", SYMBOL_INSERT);
  EXPECT_EQ(lookup_symbol("r", SYMBOL_LOOKUP), again);
  EXPECT_STREQ(lookup_symbol("s", SYMBOL_LOOKUP)->data.text, "other");
  expect_index_exact();
}

namespace {

// Names of one full hash: "ab" and "b\xE2" hash alike (97 * 128 + 98 ==
// 98 * 128 - 30), so every string of k such blocks has one hash too; "a"
// and "\x01\xE1" are another pair, of different lengths.
std::vector<std::string> colliding_names(int blocks) {
  std::vector<std::string> names;
  for (int bits = 0; bits < (1 << blocks); bits++) {
    std::string name;
    for (int i = 0; i < blocks; i++) name += (bits >> i & 1) ? "b\xE2" : "ab";
    names.push_back(name);
  }
  return names;
}

}  // namespace

TEST_F(SymtabTest, NamesOfEqualFullHashAreToldApart) {
  std::vector<std::string> names = colliding_names(4);
  for (const std::string &name : names) ASSERT_EQ(hash(name.c_str()), hash(names[0].c_str()));
  ASSERT_EQ(hash("a"), hash("\x01\xE1"));

  for (const std::string &name : names) define(name.c_str(), name.c_str(), SYMBOL_INSERT);
  define("a", "a", SYMBOL_INSERT);
  expect_index_exact({"\x01\xE1", "ab", "b\xE2"});
  // A name read from a buffer ends at its length, not at a NUL.
  std::string in_text = names[5] + names[6];
  symbol *found = find_symbol(in_text.c_str(), names[5].size(), hash(names[5].c_str()));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, names[5]);

  // Removing names from the middle of the probe run keeps the ones after
  // them reachable.
  std::vector<std::string> gone;
  for (size_t i = 0; i < names.size(); i += 3) {
    lookup_symbol(names[i].c_str(), SYMBOL_DELETE);
    gone.push_back(names[i]);
  }
  expect_index_exact(gone);
  define(names[1].c_str(), "pushed", SYMBOL_PUSHDEF);
  define("\x01\xE1", "other length", SYMBOL_INSERT);
  expect_index_exact(gone);
  EXPECT_STREQ(lookup_symbol(names[1].c_str(), SYMBOL_LOOKUP)->data.text, "pushed");
  EXPECT_STREQ(lookup_symbol("a", SYMBOL_LOOKUP)->data.text, "a");
  lookup_symbol(names[1].c_str(), SYMBOL_POPDEF);
  EXPECT_EQ(lookup_symbol(names[1].c_str(), SYMBOL_LOOKUP)->data.text, names[1]);
  for (const std::string &name : names) lookup_symbol(name.c_str(), SYMBOL_DELETE);
  lookup_symbol("a", SYMBOL_DELETE);
  expect_index_exact(names);
  EXPECT_STREQ(lookup_symbol("\x01\xE1", SYMBOL_LOOKUP)->data.text, "other length");
}

TEST_F(SymtabTest, ANameIsNotFoundThroughALongerNameOfEqualHash) {
  // Nine bytes of 0x68 hash to the fixed point of "shift by 7 and add 0x34".
  const char *shorter = "hhhhhhhhh";
  const char *longer = "hhhhhhhhh4";
  ASSERT_EQ(hash(shorter), hash(longer));
  define(longer, "long", SYMBOL_INSERT);
  EXPECT_EQ(lookup_symbol(shorter, SYMBOL_LOOKUP), nullptr);
  EXPECT_EQ(find_symbol(longer, strlen(shorter), hash(shorter)), nullptr);
  EXPECT_EQ(lookup_symbol(shorter, SYMBOL_DELETE), nullptr);
  expect_index_exact({shorter});
  define(shorter, "short", SYMBOL_INSERT);
  EXPECT_STREQ(find_symbol(longer, strlen(shorter), hash(shorter))->data.text, "short");
  EXPECT_STREQ(lookup_symbol(longer, SYMBOL_LOOKUP)->data.text, "long");
  expect_index_exact();
}

TEST_F(SymtabTest, IndexGrowsByDoublingAndShrinksWithTheNames) {
  free(symtab);
  hash_table_size = 65521;  // short chains, so that entering is quick
  symtab_init();
  constexpr int count = 100000;
  std::vector<std::string> names;
  for (int i = 0; i < count; i++) names.push_back("m" + std::to_string(i));

  size_t slots = symbol_index_slots();
  std::vector<symbol *> records;
  for (const std::string &name : names) {
    records.push_back(define(name.c_str(), "x", SYMBOL_INSERT));
    // Stacked definitions take no room in the index.
    if (records.size() % 10 == 0) records.back() = define(name.c_str(), "y", SYMBOL_PUSHDEF);
    size_t now = symbol_index_slots();
    if (now != slots) {
      ASSERT_TRUE(now == 2 * slots || slots == 1) << slots << " -> " << now;
      slots = now;
    }
  }
  EXPECT_LE(slots, 4u * count);
  for (int i = 0; i < count; i++)
    ASSERT_EQ(find_symbol(names[i].c_str(), names[i].size(), hash(names[i].c_str())), records[i]);
  expect_index_exact({"m", "m100000", "m-1"});

  std::vector<std::string> gone;
  for (int i = 0; i < count; i++) {
    lookup_symbol(names[i].c_str(), i % 10 == 0 ? SYMBOL_POPDEF : SYMBOL_DELETE);
    if (i % 10 != 0) gone.push_back(names[i]);
    size_t now = symbol_index_slots();
    if (now != slots) {
      ASSERT_EQ(now * 2, slots);
      slots = now;
    }
  }
  expect_index_exact(gone);
  for (int i = 0; i < count; i += 10) lookup_symbol(names[i].c_str(), SYMBOL_POPDEF);
  expect_index_exact(names);
  EXPECT_LE(symbol_index_slots(), 64u);
}

// Random definitions, removals, trace marks and calls begun and ended over a
// few names (some of one full hash), with a model of the visible
// definitions; the index is checked against the chains after every step.
TEST_F(SymtabTest, IndexStaysExactUnderRandomChanges) {
  std::vector<std::string> universe = colliding_names(3);
  for (const char *name : {"a", "\x01\xE1", "b", "c", "\xE9", "zz"}) universe.push_back(name);
  for (uint64_t buckets : {1, 7, 509}) {
    SCOPED_TRACE(buckets);
    free(symtab);  // empty: every round ends with every record released
    hash_table_size = buckets;
    symtab_init();
    std::mt19937 random(static_cast<unsigned>(buckets));
    std::map<std::string, std::vector<std::string>> model;  // definitions, oldest first
    // Calls begun, in order, with the name and text each record had then:
    // a record that leaves the table during a call keeps both to its end,
    // however many records are made and released meanwhile.
    struct call {
      symbol *sym;
      std::string name, text;
    };
    std::vector<call> pending;
    for (int step = 0; step < 4000; step++) {
      const std::string &name = universe[random() % universe.size()];
      const char *n = name.c_str();
      std::vector<std::string> &stack = model[name];
      std::string text = std::to_string(step);
      switch (random() % 8) {
        case 0:
        case 1:
          define(n, text.c_str(), SYMBOL_INSERT);
          if (stack.empty())
            stack.push_back(text);
          else
            stack.back() = text;
          break;
        case 2:
          define(n, text.c_str(), SYMBOL_PUSHDEF);
          stack.push_back(text);
          break;
        case 3:
          lookup_symbol(n, SYMBOL_POPDEF);
          if (!stack.empty()) stack.pop_back();
          break;
        case 4:
          lookup_symbol(n, SYMBOL_DELETE);
          stack.clear();
          break;
        case 5: {  // traceon, then traceoff of another name
          symbol *sym = lookup_symbol(n, SYMBOL_LOOKUP);
          if (!sym) sym = lookup_symbol(n, SYMBOL_INSERT);
          sym->traced = 1;
          const std::string &other = universe[random() % universe.size()];
          symbol *off = lookup_symbol(other.c_str(), SYMBOL_LOOKUP);
          if (off) {
            off->traced = 0;
            if (off->data.type == TOKEN_VOID) lookup_symbol(other.c_str(), SYMBOL_POPDEF);
          }
          break;
        }
        case 6: {  // a call of the name begins
          symbol *sym = lookup_symbol(n, SYMBOL_LOOKUP);
          if (sym && sym->data.type != TOKEN_VOID) {
            sym->active_calls++;
            pending.push_back({sym, sym->name, sym->data.text});
          }
          break;
        }
        case 7:  // the innermost call ends
          if (!pending.empty()) {
            symbol *sym = pending.back().sym;
            ASSERT_EQ(sym->name, pending.back().name) << "at " << step;
            ASSERT_EQ(sym->data.text, pending.back().text) << "at " << step;
            pending.pop_back();
            if (--sym->active_calls <= 0 && sym->deleted) free_symbol(sym);
          }
          break;
      }
      std::vector<std::string> absent;
      for (const std::string &u : universe) {
        symbol *sym = lookup_symbol(u.c_str(), SYMBOL_LOOKUP);
        const std::vector<std::string> &expected = model[u];
        if (expected.empty()) {
          ASSERT_TRUE(sym == nullptr || sym->data.type == TOKEN_VOID) << u << " at " << step;
          if (!sym) absent.push_back(u);
        } else {
          ASSERT_NE(sym, nullptr) << u << " at " << step;
          ASSERT_EQ(sym->data.text, expected.back()) << u << " at " << step;
        }
      }
      expect_index_exact(absent);
      if (HasFailure()) return;
    }
    while (!pending.empty()) {
      symbol *sym = pending.back().sym;
      EXPECT_EQ(sym->name, pending.back().name);
      EXPECT_EQ(sym->data.text, pending.back().text);
      pending.pop_back();
      if (--sym->active_calls <= 0 && sym->deleted) free_symbol(sym);
    }
    for (const std::string &u : universe) {
      if (symbol *sym = lookup_symbol(u.c_str(), SYMBOL_LOOKUP)) sym->traced = 0;
      lookup_symbol(u.c_str(), SYMBOL_DELETE);
    }
    expect_index_exact(universe);
  }
}

using SymtabDeathTest = SymtabTest;

TEST_F(SymtabDeathTest, InvalidModeIsAnInternalError) {
  EXPECT_DEATH(lookup_symbol("x", static_cast<symbol_lookup>(5)),
               "^qd: INTERNAL ERROR: invalid mode to symbol_lookup \\(\\)\n$");
}
