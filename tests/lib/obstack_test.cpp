// The growing-buffer arena: objects survive the growth of later objects,
// release frees in stack order, and marks stay valid across chunk changes.
#include "obstack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Obstack, FinishedObjectsSurviveGrowthOfLaterOnes) {
  obstack ob;
  obstack_init(&ob);
  std::vector<char *> objects;
  for (int i = 0; i < 200; i++) {
    std::string s(static_cast<size_t>(i * 37), static_cast<char>('a' + i % 26));
    objects.push_back(obstack_copy0(&ob, s.data(), s.size()));
  }
  for (int i = 0; i < 200; i++)
    EXPECT_EQ(std::string(objects[i]),
              std::string(static_cast<size_t>(i * 37), static_cast<char>('a' + i % 26)));
  obstack_free(&ob, nullptr);
}

TEST(Obstack, GrowingObjectMovesButKeepsItsBytes) {
  obstack ob;
  obstack_init(&ob);
  obstack_copy0(&ob, "first", 5);
  std::string want;
  for (int i = 0; i < 100000; i++) {
    obstack_1grow(&ob, 'a' + i % 26);
    want += static_cast<char>('a' + i % 26);
  }
  ASSERT_EQ(obstack_object_size(&ob), want.size());
  EXPECT_EQ(std::string(static_cast<char *>(obstack_base(&ob)), want.size()), want);
  obstack_free(&ob, nullptr);
}

TEST(Obstack, ReleaseFreesEverythingAfterTheAddress) {
  obstack ob;
  obstack_init(&ob);
  char *keep = obstack_copy0(&ob, "keep", 4);
  char *mark = obstack_copy0(&ob, "mark", 4);
  for (int i = 0; i < 1000; i++) obstack_copy0(&ob, std::string(500, 'x').data(), 500);
  obstack_free(&ob, mark);
  EXPECT_EQ(obstack_object_size(&ob), 0u);
  EXPECT_EQ(obstack_base(&ob), static_cast<void *>(mark));
  EXPECT_STREQ(keep, "keep");
  char *again = obstack_copy0(&ob, "again", 5);
  EXPECT_EQ(again, mark);
  obstack_free(&ob, nullptr);
}

// A mark at the very start of a chunk must stay valid when the next object
// outgrows that chunk: emptying back to the mark is how the token buffer
// is reused for every token.
TEST(Obstack, MarkAtChunkStartSurvivesLargeObject) {
  obstack ob;
  obstack_init(&ob);
  obstack_1grow(&ob, '\0');
  void *bottom = obstack_finish(&ob);
  for (int round = 0; round < 3; round++) {
    obstack_free(&ob, bottom);
    std::string big(50000, static_cast<char>('a' + round));
    char *text = obstack_copy0(&ob, big.data(), big.size());
    EXPECT_EQ(std::string(text), big);
  }
  obstack_free(&ob, bottom);
  EXPECT_EQ(obstack_base(&ob), bottom);
  obstack_free(&ob, nullptr);
}

TEST(Obstack, BlankShrinksTheGrowingObject) {
  obstack ob;
  obstack_init(&ob);
  for (int i = 0; i < 10; i++) obstack_ptr_grow(&ob, &ob);
  obstack_blank(&ob, -static_cast<ptrdiff_t>(4 * sizeof(void *)));
  EXPECT_EQ(obstack_object_size(&ob), 6 * sizeof(void *));
  obstack_free(&ob, nullptr);
}
