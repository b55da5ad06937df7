// Argument vectors: markers made by append_argument_list, their text, and
// the collection that releases the vectors no root reaches any more.
#include "engine/argref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "obstack.h"

namespace {

const counted_string quote_left{const_cast<char *>("`"), 1};
const counted_string quote_right{const_cast<char *>("'"), 1};

// The roots the collector is handed in a test, and the vectors released.
std::vector<std::string> text_roots;
std::vector<const token_data *> argument_roots;
std::vector<const arg_vector *> released;

void walk_test_roots() {
  for (const std::string &t : text_roots) mark_text_root(t.data(), t.size());
  for (const token_data *a : argument_roots) mark_argument_root(a);
}

class ArgrefCollection : public ::testing::Test {
 protected:
  void SetUp() override {
    text_roots.clear();
    argument_roots.clear();
    released.clear();
    set_argument_roots(walk_test_roots);
    set_vector_release_hook([](const arg_vector *v) { released.push_back(v); });
  }
  void TearDown() override {
    release_argument_vectors();
    set_argument_roots(nullptr);
    set_vector_release_hook(nullptr);
  }

  // The marker `$@` writes for the given texts.
  static std::string marker_of(const std::vector<std::string> &texts) {
    std::vector<token_data> records;
    for (const std::string &t : texts)
      records.push_back(token_data{TOKEN_TEXT, const_cast<char *>(t.data()), nullptr, t.size()});
    std::vector<token_data *> argv{nullptr};
    for (token_data &r : records) argv.push_back(&r);
    // No collection while the test makes its vectors (a build may collect
    // wherever a vector is made).
    set_argument_roots(nullptr);
    obstack ob;
    obstack_init(&ob);
    EXPECT_TRUE(append_argument_list(&ob, static_cast<int>(argv.size()), argv.data(), 1,
                                     quote_left, quote_right));
    std::string marker(static_cast<char *>(obstack_base(&ob)), obstack_object_size(&ob));
    obstack_free(&ob, nullptr);
    set_argument_roots(walk_test_roots);
    EXPECT_EQ(marker.size(), marker_size);
    return marker;
  }

  static std::string text_of(const std::string &marked) {
    obstack ob;
    obstack_init(&ob);
    append_flat_text(&ob, marked.data(), marked.size());
    std::string text(static_cast<char *>(obstack_base(&ob)), obstack_object_size(&ob));
    obstack_free(&ob, nullptr);
    return text;
  }

  static bool was_released(const std::string &marker) {
    const arg_vector *v = marker_at(marker.data()).vector;
    return std::find(released.begin(), released.end(), v) != released.end();
  }
};

TEST_F(ArgrefCollection, KeepsWhatRootsReachAndReleasesTheRest) {
  std::string inner = marker_of({"x", "y,z"});
  std::string outer = marker_of({"a", "<" + inner + ">"});
  std::string lone = marker_of({"gone"});
  std::string by_argument = marker_of({"held", "too"});
  // A root text holds the outer marker among other bytes; the inner list
  // is reached only through the outer one's item. An argument taken over
  // from a vector is a pointer to its item.
  text_roots.push_back("before " + outer + " after");
  argument_roots.push_back(ref_argument(marker_at(by_argument.data()), 1));
  collect_argument_vectors();
  EXPECT_EQ(released.size(), 1u);
  EXPECT_TRUE(was_released(lone));
  EXPECT_TRUE(argument_vectors_alive());
  // What is kept still reads as it did.
  EXPECT_EQ(text_of(outer), "`a',`<`x',`y,z'>'");
  EXPECT_EQ(text_of(by_argument), "`held',`too'");

  text_roots.clear();
  collect_argument_vectors();
  EXPECT_TRUE(was_released(outer));
  EXPECT_TRUE(was_released(inner));
  EXPECT_FALSE(was_released(by_argument));
  argument_roots.clear();
  collect_argument_vectors();
  EXPECT_EQ(released.size(), 4u);
  EXPECT_FALSE(argument_vectors_alive());
}

TEST_F(ArgrefCollection, BytesThatOnlyLookLikeMarkersKeepNothing) {
  std::string kept = marker_of({"k"});
  std::string other = marker_of({"o"});
  // A NUL followed by a pointer that names no vector, a marker cut short
  // by the end of the root, and a real one after a stray NUL.
  std::string fake(marker_size, '\x7f');
  fake[0] = '\0';
  text_roots.push_back(fake);
  text_roots.push_back(other.substr(0, marker_size - 1));
  text_roots.push_back(std::string(1, '\0') + kept);
  collect_argument_vectors();
  EXPECT_TRUE(was_released(other));
  EXPECT_FALSE(was_released(kept));
  EXPECT_EQ(text_of(kept), "`k'");
}

TEST_F(ArgrefCollection, AVectorUsedAsArgumentVectorIsKept) {
  static std::string used;
  used = marker_of({"p", "q"});
  std::string other = marker_of({"r"});
  // No text or argument names it: a call in progress uses its pointers as
  // its own argument vector.
  set_argument_roots([] { mark_vector_root(marker_at(used.data()).vector); });
  collect_argument_vectors();
  EXPECT_TRUE(was_released(other));
  EXPECT_FALSE(was_released(used));
  EXPECT_EQ(text_of(used), "`p',`q'");
}

}  // namespace

// A call with leading arguments before a list it takes over borrows the
// slots below the list; `$@` over its arguments is a vector of the leading
// ones that goes on with the list, and a call that takes that over borrows
// the same slots again, so that passing it on needs no new vector.
TEST_F(ArgrefCollection, LeadingArgumentsBorrowTheSlotsBelowAList) {
  std::string whole = marker_of({"a", "b", "c", "d"});
  arg_ref list = marker_at(whole.data());
  arg_ref rest = list;
  rest.first = 3;
  rest.count = 2;
  token_data name{TOKEN_TEXT, const_cast<char *>("f"), nullptr, 1};
  token_data lead{TOKEN_TEXT, const_cast<char *>("L,"), nullptr, 2};
  token_data *leading[] = {&name, &lead};
  set_argument_roots(nullptr);

  // Not enough slots below the first item: nothing is lent.
  arg_loan loan;
  EXPECT_EQ(lend_argument_slots(list, leading, 2, &loan), nullptr);
  EXPECT_EQ(loan.vector, nullptr);

  token_data **argv = lend_argument_slots(rest, leading, 2, &loan);
  ASSERT_NE(argv, nullptr);
  EXPECT_EQ(argv[0], &name);
  EXPECT_EQ(argv[1], &lead);
  EXPECT_EQ(std::string(argv[2]->text, argv[2]->length), "c");
  EXPECT_EQ(std::string(argv[3]->text, argv[3]->length), "d");
  obstack ob;
  obstack_init(&ob);
  ASSERT_TRUE(append_argument_list(&ob, 4, argv, 1, quote_left, quote_right));
  std::string joined(static_cast<char *>(obstack_base(&ob)), obstack_object_size(&ob));
  obstack_free(&ob, nullptr);
  ASSERT_EQ(joined.size(), marker_size);
  end_argument_loan(&loan);
  EXPECT_EQ(loan.vector, nullptr);
  EXPECT_EQ(text_of(joined), "`L,',`c',`d'");
  arg_ref both = marker_at(joined.data());
  EXPECT_NE(both.vector, list.vector);
  arg_ref tail;
  EXPECT_EQ(ref_own_count(both, &tail), 1u);
  EXPECT_EQ(tail.vector, list.vector);
  EXPECT_EQ(tail.first, 3u);
  EXPECT_EQ(tail.count, 2u);
  EXPECT_TRUE(ref_reads_back(both, '`', '\''));
  EXPECT_EQ(std::string(ref_argument(both, 2)->text), "d");

  // The list of both taken over by a call of its own: its arguments are
  // in the slots again, and passed on they are both's or the list's.
  token_data other{TOKEN_TEXT, const_cast<char *>("g"), nullptr, 1};
  token_data *named[] = {&other};
  argv = lend_argument_slots(both, named, 1, &loan);
  ASSERT_NE(argv, nullptr);
  EXPECT_EQ(std::string(argv[1]->text), "L,");
  EXPECT_EQ(std::string(argv[3]->text), "d");
  obstack_init(&ob);
  ASSERT_TRUE(append_argument_list(&ob, 4, argv, 1, quote_left, quote_right));
  ASSERT_TRUE(append_argument_list(&ob, 4, argv, 2, quote_left, quote_right));
  std::string again(static_cast<char *>(obstack_base(&ob)), obstack_object_size(&ob));
  obstack_free(&ob, nullptr);
  end_argument_loan(&loan);
  ASSERT_EQ(again.size(), 2 * marker_size);
  arg_ref same = marker_at(again.data());
  EXPECT_EQ(same.vector, both.vector);
  EXPECT_EQ(same.first, 1u);
  EXPECT_EQ(same.count, 3u);
  arg_ref shifted = marker_at(again.data() + marker_size);
  EXPECT_EQ(shifted.vector, list.vector);
  EXPECT_EQ(shifted.first, 3u);
  EXPECT_EQ(shifted.count, 2u);
  // The slots hold the list's own items again.
  EXPECT_EQ(text_of(whole), "`a',`b',`c',`d'");

  // The vector of the leading arguments keeps the list it goes on with.
  set_argument_roots(walk_test_roots);
  text_roots.push_back(joined);
  collect_argument_vectors();
  EXPECT_TRUE(released.empty());
  text_roots.clear();
  collect_argument_vectors();
  EXPECT_EQ(released.size(), 2u);
}
