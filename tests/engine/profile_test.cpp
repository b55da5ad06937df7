// The macro profile: which call the time goes to as calls begin, end and
// outlive the calls they began in, how the stacks add up per name, and the
// two layouts of the report from one collection, driven first through the
// hooks with a clock the test sets, then by a program that the expansion
// loop reads.
#include "engine/profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/input.h"
#include "engine/macro.h"
#include "engine/output.h"
#include "engine/symtab.h"

namespace {

uint64_t fake_now;  // what the test clock reads
uint64_t set_clock() { return fake_now; }
uint64_t step_clock() { return fake_now += 1000; }

/// One line of the table, by column.
struct table_line {
  std::string name;
  uint64_t calls;
  uint64_t inclusive_us;
  uint64_t self_us;
  uint64_t expansion_bytes;
  uint64_t argument_bytes;
  uint64_t depth;
};

uint64_t microseconds(const std::string &ms) {
  size_t dot = ms.find('.');
  EXPECT_NE(dot, std::string::npos) << ms;
  EXPECT_EQ(ms.size() - dot, 4u) << ms;
  return std::stoull(ms.substr(0, dot)) * 1000 + std::stoull(ms.substr(dot + 1));
}

std::string written(profile_format format) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  EXPECT_TRUE(profile_write(f, format));
  fclose(f);
  std::string s(buf, size);
  free(buf);
  return s;
}

/// The table's lines after the header, the total last, by name.
std::map<std::string, table_line> table() {
  std::istringstream in(written(PROFILE_TABLE));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.substr(0, 5), "macro");
  std::map<std::string, table_line> lines;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    table_line t;
    std::string inclusive, self;
    fields >> t.name >> t.calls >> inclusive >> self >> t.expansion_bytes >> t.argument_bytes >>
        t.depth;
    t.inclusive_us = microseconds(inclusive);
    t.self_us = microseconds(self);
    lines[t.name] = t;
  }
  return lines;
}

/// The folded stacks with their nanoseconds.
std::map<std::string, uint64_t> folded() {
  std::istringstream in(written(PROFILE_FOLDED));
  std::map<std::string, uint64_t> stacks;
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.rfind(' ');
    stacks[line.substr(0, space)] = std::stoull(line.substr(space + 1));
  }
  return stacks;
}

class ProfileHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_now = 0;
    profile_start(set_clock);
  }
  void TearDown() override { profile_reset(); }

  /// A symbol record of the name, as the table would hold it.
  symbol *sym(const char *name) {
    auto &s = records_[name];
    s.name = const_cast<char *>(name);
    s.name_hash = hash(name);
    return &s;
  }
  void enter(const char *name, uint64_t at) {
    fake_now = at;
    profile_enter(sym(name));
    profile_arguments(1, nullptr, nullptr);
  }
  /// The innermost call in progress pushes its expansion as block.
  void pushes(const void *block) { profile_leave(block, nullptr, 0, false); }
  void returns(uint64_t at) {
    fake_now = at;
    profile_leave(nullptr, nullptr, 0, false);
  }
  void popped(const void *block, uint64_t at) {
    fake_now = at;
    profile_block_popped(block);
  }
  void stop(uint64_t at) {
    fake_now = at;
    profile_stop();
  }

  std::map<std::string, symbol> records_;
  // Stand-ins for input blocks: only their addresses matter.
  char block_a_ = 0, block_b_ = 0, block_c_ = 0;
};

constexpr uint64_t ms = 1000000;  // nanoseconds

TEST_F(ProfileHooks, ACallBegunWhileAnotherIsActiveIsItsChild) {
  enter("outer", 0);
  pushes(&block_a_);
  enter("inner", 10 * ms);  // read from outer's expansion
  returns(15 * ms);         // nothing pushed: ends at once
  popped(&block_a_, 20 * ms);
  stop(30 * ms);
  EXPECT_EQ(folded(),
            (std::map<std::string, uint64_t>{{"outer", 15 * ms}, {"outer;inner", 5 * ms}}));
  auto t = table();
  EXPECT_EQ(t["outer"].inclusive_us, 20000u);
  EXPECT_EQ(t["outer"].self_us, 15000u);
  EXPECT_EQ(t["outer"].depth, 1u);
  EXPECT_EQ(t["inner"].inclusive_us, 5000u);
  EXPECT_EQ(t["inner"].self_us, 5000u);
  EXPECT_EQ(t["inner"].depth, 2u);
  // Time outside every call belongs to none.
  EXPECT_EQ(t["(total)"].self_us, 20000u);
  EXPECT_EQ(t["(total)"].inclusive_us, 20000u);
  EXPECT_EQ(t["(total)"].calls, 2u);
  EXPECT_EQ(t["(total)"].depth, 2u);
}

TEST_F(ProfileHooks, AChildThatOutlivesItsParentGoesOnAlone) {
  // As in a call at the end of an expansion: its arguments take the rest
  // of the parent's block, which is popped before the child runs.
  enter("parent", 0);
  pushes(&block_a_);
  enter("child", 10 * ms);
  popped(&block_a_, 20 * ms);
  enter("grandchild", 25 * ms);  // begins on the stack without the parent
  returns(27 * ms);
  returns(30 * ms);
  stop(40 * ms);
  EXPECT_EQ(folded(), (std::map<std::string, uint64_t>{{"parent", 10 * ms},
                                                       {"parent;child", 10 * ms},
                                                       {"child", 8 * ms},
                                                       {"child;grandchild", 2 * ms}}));
  auto t = table();
  EXPECT_EQ(t["parent"].inclusive_us, 20000u);
  EXPECT_EQ(t["child"].inclusive_us, 20000u);
  EXPECT_EQ(t["child"].self_us, 18000u);
  EXPECT_EQ(t["child"].depth, 2u);
  EXPECT_EQ(t["grandchild"].depth, 2u);
}

TEST_F(ProfileHooks, ACallInTheMiddleEndsAndTheCallsAboveMoveDown) {
  enter("a", 0);
  pushes(&block_a_);
  enter("b", 1 * ms);
  pushes(&block_b_);
  enter("c", 2 * ms);
  pushes(&block_c_);
  // The input stack pops only from its top; a block that ends a call in
  // the middle of the active ones is the newest block of theirs.
  popped(&block_c_, 3 * ms);
  enter("d", 4 * ms);
  pushes(&block_c_);  // the same address again, now d's
  enter("e", 5 * ms);
  popped(&block_c_, 6 * ms);  // d ends below e
  popped(&block_b_, 7 * ms);  // b ends below e
  returns(8 * ms);            // e
  popped(&block_a_, 9 * ms);
  stop(9 * ms);
  EXPECT_EQ(folded(), (std::map<std::string, uint64_t>{{"a", 2 * ms},
                                                       {"a;b", 2 * ms},
                                                       {"a;b;c", 1 * ms},
                                                       {"a;b;d", 1 * ms},
                                                       {"a;b;d;e", 1 * ms},
                                                       {"a;b;e", 1 * ms},
                                                       {"a;e", 1 * ms}}));
  auto t = table();
  EXPECT_EQ(t["e"].depth, 4u);
  EXPECT_EQ(t["e"].inclusive_us, 3000u);
  EXPECT_EQ(t["(total)"].self_us, 9000u);
}

TEST_F(ProfileHooks, NestedCallsOfOneNameCountTheirTimeOnce) {
  enter("r", 0);
  pushes(&block_a_);
  enter("r", 10 * ms);
  pushes(&block_b_);
  popped(&block_b_, 20 * ms);
  popped(&block_a_, 30 * ms);
  stop(30 * ms);
  EXPECT_EQ(folded(), (std::map<std::string, uint64_t>{{"r", 20 * ms}, {"r;r", 10 * ms}}));
  auto t = table();
  EXPECT_EQ(t["r"].calls, 2u);
  EXPECT_EQ(t["r"].inclusive_us, 30000u);
  EXPECT_EQ(t["r"].self_us, 30000u);
  EXPECT_EQ(t["r"].depth, 2u);
}

TEST_F(ProfileHooks, StoppingEndsTheCallsStillActive) {
  // The way qdexit or a fatal error ends the run: in the middle of calls.
  enter("outer", 0);
  pushes(&block_a_);
  enter("exit", 5 * ms);
  stop(12 * ms);
  auto t = table();
  EXPECT_EQ(t["outer"].inclusive_us, 12000u);
  EXPECT_EQ(t["outer"].self_us, 5000u);
  EXPECT_EQ(t["exit"].inclusive_us, 7000u);
  EXPECT_EQ(t["exit"].self_us, 7000u);
  EXPECT_EQ(t["(total)"].self_us, 12000u);
}

TEST_F(ProfileHooks, BlocksOfNoCallAreNotCounted) {
  enter("m", 0);
  pushes(&block_a_);
  popped(&block_b_, 5 * ms);  // text given back by the token reader, say
  popped(&block_a_, 8 * ms);
  popped(&block_a_, 9 * ms);  // no longer a call's
  stop(10 * ms);
  EXPECT_EQ(folded(), (std::map<std::string, uint64_t>{{"m", 8 * ms}}));
}

TEST_F(ProfileHooks, SelfTimesShownAddUpToTheTotalShown) {
  // Three names of 1.4 microseconds each: 4.2 shown as 4.
  uint64_t at = 0;
  for (const char *name : {"x", "y", "z"}) {
    enter(name, at);
    returns(at += 1400);
  }
  stop(at);
  auto t = table();
  EXPECT_EQ(t["x"].self_us + t["y"].self_us + t["z"].self_us, 4u);
  EXPECT_EQ(t["(total)"].self_us, 4u);
  for (const char *name : {"x", "y", "z"}) {
    EXPECT_GE(t[name].self_us, 1u) << name;
    EXPECT_LE(t[name].self_us, 2u) << name;
    EXPECT_GE(t[name].inclusive_us, t[name].self_us) << name;
  }
}

TEST_F(ProfileHooks, BytesOfArgumentsAndExpansions) {
  token_data name{TOKEN_TEXT, const_cast<char *>("f"), nullptr, 1};
  token_data one{TOKEN_TEXT, const_cast<char *>("abc"), nullptr, 3};
  token_data two{TOKEN_TEXT, const_cast<char *>(""), nullptr, 0};
  token_data ref{TOKEN_FUNC, nullptr, nullptr, 0};
  token_data *argv[] = {&name, &one, &two, &ref};
  for (int i = 0; i < 2; i++) {
    profile_enter(sym("f"));
    profile_arguments(4, argv, nullptr);
    profile_leave(nullptr, "result", 6, false);
  }
  stop(0);
  auto t = table();
  EXPECT_EQ(t["f"].argument_bytes, 6u);
  EXPECT_EQ(t["f"].expansion_bytes, 12u);
  EXPECT_EQ(t["(total)"].argument_bytes, 6u);
}

TEST_F(ProfileHooks, TheTableIsSortedBySelfTimeAndAligned) {
  enter("small", 0);
  returns(1 * ms);
  enter("a_rather_long_name", 1 * ms);
  returns(4 * ms);
  enter("medium", 4 * ms);
  returns(6 * ms);
  stop(6 * ms);
  std::string s = written(PROFILE_TABLE);
  EXPECT_EQ(s,
            "macro               calls  inclusive_ms  self_ms  expansion_bytes  argument_bytes  "
            "depth\n"
            "a_rather_long_name      1         3.000    3.000                0               0  "
            "    1\n"
            "medium                  1         2.000    2.000                0               0  "
            "    1\n"
            "small                   1         1.000    1.000                0               0  "
            "    1\n"
            "(total)                 3         6.000    6.000                0               0  "
            "    1\n");
}

// The expansion loop with the hooks: user macros only, read from a text.
class ProfiledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    input_init();
    output_init();
    symtab_init();
    make_diversion(-1);
  }
  void TearDown() override { profile_reset(); }

  static void define(const char *name, const char *body) {
    symbol *s = lookup_symbol(name, SYMBOL_INSERT);
    s->data.type = TOKEN_TEXT;
    s->data.text = xstrdup(body);
  }
  static void run(const char *program) {
    fake_now = 0;
    profile_start(step_clock);
    obstack *h = push_string_init();
    obstack_grow(h, program, strlen(program));
    push_string_finish();
    expand_input();
    profile_stop();
  }
};

TEST_F(ProfiledProgram, FoldedStacksAddUpToTheTotalSelfTime) {
  define("list", "item(one)item(two)");
  define("item", "<wrap($1)>");
  define("wrap", "[$1]");
  run("list item(wrap(x)) list");
  std::map<std::string, uint64_t> stacks = folded();
  std::vector<std::string> names;
  uint64_t sum = 0;
  for (const auto &[stack, ns] : stacks) {
    names.push_back(stack);
    sum += ns;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"item", "item;wrap", "list", "list;item", "list;item;wrap"}));
  auto t = table();
  EXPECT_EQ(t["(total)"].self_us, (sum + 500) / 1000);
  EXPECT_EQ(t["list"].calls, 2u);
  EXPECT_EQ(t["item"].calls, 5u);
  EXPECT_EQ(t["wrap"].calls, 6u);
  EXPECT_EQ(t["wrap"].depth, 3u);
  EXPECT_EQ(t["item"].depth, 2u);
  // one, two, x, [x], one, two; each between brackets.
  EXPECT_EQ(t["wrap"].argument_bytes, 16u);
  EXPECT_EQ(t["wrap"].expansion_bytes, 28u);
  EXPECT_EQ(t["item"].argument_bytes, 15u);
  EXPECT_EQ(t["item"].expansion_bytes, 55u);
}

}  // namespace
