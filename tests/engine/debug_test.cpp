// Unit tests of the debug-flag decoder and the trace-line builder.
#include "engine/debug.h"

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
    file_ = tmpfile();
    ASSERT_NE(file_, nullptr);
    scratch_ = out_stream_on_file(file_);
    debug = &scratch_;
  }
  void TearDown() override {
    fclose(file_);
    // The scratch stream is a member of the fixture, so `debug` must stop pointing at it before
    // the test object is destroyed.
    debug = saved_;
    debug_level = 0;
    max_debug_argument_length = 0;
  }
  std::string written() {
    fflush(file_);
    rewind(file_);
    std::string s;
    int c;
    while ((c = getc(file_)) != EOF) s += static_cast<char>(c);
    return s;
  }
  out_stream *saved_ = nullptr;
  FILE *file_ = nullptr;
  out_stream scratch_;
};

// Letters add up as bits and a repeat changes nothing: "ce" is 128 + 2 = 130, "aa" stays 1. Null
// and empty text give 7, the same as "aeq", and one bad letter turns the whole result into -1.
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
  // With a limit of 2, `%S` leaves "a" whole, but "ab", exactly as long as the limit, already gets
  // the dots. `%s` ignores the limit. `%%`, `%z` and the final `%` write nothing, so only the
  // space between them remains.
  trace_format("[%S|%S|%S|%s] %d%% %z%", "a", "ab", "abc", "abcdef", -12);
  trace_flush();
  EXPECT_EQ(written(), "[a|ab...|ab...|abcdef] -12 \n");
}

TEST_F(DebugStream, NullStreamDropsLine) {
  out_stream *scratch = debug;
  debug = nullptr;
  trace_format("%s", "dropped");
  trace_flush();
  debug = scratch;
  // A line still pending would come out here; the bare newline shows that flushing to the null
  // stream emptied it.
  trace_flush();
  EXPECT_EQ(written(), "\n");
}

}  // namespace
