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

}  // namespace
