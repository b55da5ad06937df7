// Output layer driven directly: the sync-line rules of shipout_text, the
// choice of the diversion that moves to a temporary file, and the diversion
// records written into a frozen file.
#include "engine/output.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/input.h"
#include "out-stream.h"

namespace {

// Every test runs on a fresh output layer; the diversion directory of the
// process lives under a private TMPDIR so that its files can be listed.
class OutputTest : public ::testing::Test {
 protected:
  // The string is first constructed in SetUpTestSuite before the atexit call there, so it is
  // destroyed only after that handler has used it.
  static std::string &tmpdir() {
    static std::string dir;
    return dir;
  }
  static void SetUpTestSuite() {
    // The suite can be set up more than once in a process, as when tests are repeated; the first
    // directory is then kept.
    if (!tmpdir().empty()) return;
    char name[] = "/tmp/output_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    tmpdir() = name;
    setenv("TMPDIR", name, 1);
    // Registered before the output layer registers its own clean-up, so it
    // runs after the diversion directory inside has been removed.
    atexit([] { rmdir(tmpdir().c_str()); });
  }
  void SetUp() override {
    sync_output = 0;
    current_file = "a.in";
    output_init();
    output_current_line = -1;
  }
  // Diversion 0 is selected first so that leftover text goes to standard output, where the capture
  // swallows it. The flush must come before the capture ends, or buffered text would show up
  // later.
  void TearDown() override {
    testing::internal::CaptureStdout();
    make_diversion(0);
    undivert_all();
    output_exit();
    out_flush(&std_out);
    testing::internal::GetCapturedStdout();
    sync_output = 0;
  }

  // Names of the diversion files that exist now.
  static std::set<std::string> diversion_files() {
    std::set<std::string> names;
    DIR *top = opendir(tmpdir().c_str());
    if (!top) return names;
    while (dirent *sub = readdir(top)) {
      if (sub->d_name[0] == '.') continue;
      DIR *dir = opendir((tmpdir() + "/" + sub->d_name).c_str());
      // Entries that can't be opened as directories are passed over; the files sought lie one
      // level down.
      if (!dir) continue;
      while (dirent *f = readdir(dir))
        if (f->d_name[0] != '.') names.insert(f->d_name);
      closedir(dir);
    }
    closedir(top);
    return names;
  }

  // Leaves `divnum` selected, so a call with 0 bytes serves to select a diversion without giving
  // it text.
  static void write(int divnum, size_t bytes, char c) {
    make_diversion(divnum);
    std::string text(bytes, c);
    output_text(text.data(), static_cast<int>(text.size()));
  }
};

struct sync_case {
  const char *name;
  const char *file;
  std::vector<std::pair<const char *, int>> texts;  // text and its line
  const char *expected;
};

TEST_F(OutputTest, SyncLines) {
  const sync_case cases[] = {
      {"out of step", "a.in", {{"x\n", 1}, {"y\n", 5}}, "#line 1 \"a.in\"\nx\n#line 5\ny\n"},
      {"in step", "a.in", {{"x", 1}, {"\n", 1}, {"y\n", 2}}, "#line 1 \"a.in\"\nx\ny\n"},
      {"mid-line token", "a.in", {{"a", 1}, {"b", 7}}, "#line 1 \"a.in\"\nab"},
      {"lines inside a token count",
       "a.in",
       {{"p\nq\n", 1}, {"r\n", 2}},
       "#line 1 \"a.in\"\np\nq\n#line 2\nr\n"},
      {"long token counted too",
       "a.in",
       {{"abcdefghij\nk\n", 1}, {"z\n", 3}},
       "#line 1 \"a.in\"\nabcdefghij\nk\nz\n"},
      {"no file name", "", {{"x\n", 1}}, "#line 1\nx\n"},
      {"line equal by chance", "a.in", {{"x\n", 0}, {"y\n", 1}}, "x\ny\n"},
      {"empty text is no token", "a.in", {{"", 1}, {"x\n", 3}}, "#line 3 \"a.in\"\nx\n"},
  };
  for (const sync_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh layer, and the fixture's own TearDown closes the last one. This must
    // come before CaptureStdout, since TearDown captures too and only one capture may be open at a
    // time.
    TearDown();
    SetUp();
    sync_output = 1;
    current_file = c.file;
    testing::internal::CaptureStdout();
    for (const auto &[text, line] : c.texts)
      shipout_text(nullptr, text, static_cast<int>(strlen(text)), line);
    out_flush(&std_out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  }
}

TEST_F(OutputTest, DiscardedTextLeavesTheSyncStateAlone) {
  sync_output = 1;
  testing::internal::CaptureStdout();
  shipout_text(nullptr, "a\n", 2, 1);
  make_diversion(-1);
  shipout_text(nullptr, "lost\nlost", 9, 2);
  EXPECT_EQ(output_current_line, 1);
  // The line-start flag is still set, so the next text gets its sync line.
  make_diversion(0);
  shipout_text(nullptr, "b\n", 2, 2);
  out_flush(&std_out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "#line 1 \"a.in\"\na\n#line 2 \"a.in\"\nb\n");
}

TEST_F(OutputTest, WithoutSyncLinesTheCounterStays) {
  testing::internal::CaptureStdout();
  shipout_text(nullptr, "x\n", 2, 1);
  shipout_text(nullptr, "", 0, 3);
  shipout_text(nullptr, "a longer text\n", 14, 5);
  out_flush(&std_out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "x\na longer text\n");
  EXPECT_EQ(output_current_line, -1);
}

TEST_F(OutputTest, ArgumentCollectionGetsTheText) {
  obstack obs;
  obstack_init(&obs);
  sync_output = 1;
  testing::internal::CaptureStdout();
  // Sync lines are on and the counter is out of step, yet text bound for an obstack gets no sync
  // line and leaves the counter at -1.
  shipout_text(&obs, "arg", 3, 9);
  out_flush(&std_out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(std::string(static_cast<char *>(obstack_base(&obs)), obstack_object_size(&obs)), "arg");
  EXPECT_EQ(output_current_line, -1);
  obstack_free(&obs, nullptr);
}

TEST_F(OutputTest, FirstWriteAboveTheLimitGoesStraightToAFile) {
  // One byte over the limit of 524288, so this text can't be held in memory even with nothing else
  // there.
  write(1, 524289, 'a');
  EXPECT_EQ(diversion_files(), std::set<std::string>{"qd-1"});
  // Exactly the limit still fits, because diversion 1 is in its file and no longer counts towards
  // the total.
  write(2, 524288, 'b');
  EXPECT_EQ(diversion_files(), std::set<std::string>{"qd-1"});
}

TEST_F(OutputTest, LargestDiversionMovesLowestNumberFirstOnATie) {
  // Buffer sizes count, not text lengths: 200000 bytes take a buffer of 262144, and two of those
  // make 524288, although the text comes to only 400000.
  write(3, 200000, 'c');
  write(2, 200000, 'b');
  // Total 524288 + 512 would pass the limit; 2 and 3 tie, 2 has the lower number.
  write(4, 10, 'd');
  EXPECT_EQ(diversion_files(), std::set<std::string>{"qd-2"});
  testing::internal::CaptureStdout();
  make_diversion(0);
  // Diversions come out in the order of their numbers, whether they sit in a file like 2 or in
  // memory like 3 and 4, and the file is gone afterwards.
  undivert_all();
  out_flush(&std_out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(200000, 'b') + std::string(200000, 'c') + std::string(10, 'd'));
  EXPECT_TRUE(diversion_files().empty());
}

// A record is D, the number, a comma and the length, then the text and a newline. Diversion 3 is
// over the limit and is read back from its file. Diversion 2 is empty but current, so it still
// gets a record, after the higher number 3.
TEST_F(OutputTest, FreezeWritesDiversionRecords) {
  write(1, 0, 'x');
  output_text("hi\n", 3);
  write(5, 0, 'x');  // selected and left without output: does not exist
  write(3, 600000, 'c');
  make_diversion(2);
  FILE *frozen = tmpfile();
  ASSERT_NE(frozen, nullptr);
  freeze_diversions(frozen);
  EXPECT_TRUE(diversion_files().empty());

  std::string got;
  rewind(frozen);
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, frozen)) > 0;) got.append(buf, n);
  fclose(frozen);
  EXPECT_EQ(got, "D1,3\nhi\n\nD3,600000\n" + std::string(600000, 'c') + "\nD2,0\n\n");
}

TEST_F(OutputTest, FreezeEndsWithTheCurrentDiversion) {
  struct {
    int current;
    const char *expected;
  } cases[] = {{-1, "D1,1\na\nD-1,0\n\n"}, {1, "D1,1\na\n"}, {0, "D1,1\na\nD0,0\n\n"}};
  // An extra empty record names the current diversion, even -1 or 0, unless the last record
  // written is already its own, as with diversion 1.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.current);
    TearDown();
    SetUp();
    write(1, 1, 'a');
    make_diversion(c.current);
    FILE *frozen = tmpfile();
    ASSERT_NE(frozen, nullptr);
    freeze_diversions(frozen);
    std::string got;
    rewind(frozen);
    for (int ch; (ch = getc(frozen)) != EOF;) got += static_cast<char>(ch);
    fclose(frozen);
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
