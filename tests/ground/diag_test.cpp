// Unit tests of the diagnostic routine, the checked formatted output and the
// checked closing of streams.
#include "ground/diag.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "closeout.h"
#include "engine/input.h"

namespace {

// Puts the run's status bookkeeping and input location back after a test.
class Diagnostics : public ::testing::Test {
 protected:
  void TearDown() override {
    fatal_warnings = false;
    warning_status = 0;
    retcode = 0;
    current_file = nullptr;
    current_line = 0;
  }
};

// A status-0 message makes the run fail only under -E; the message itself
// carries the input location when there is one.
TEST_F(Diagnostics, StatusZeroMessageAndRetcode) {
  struct {
    bool fatal;
    const char *file;
    int line;
    int errnum;
    const char *want;
    int retcode;
  } cases[] = {
      {false, nullptr, 0, 0, "qd: 50% `x'\n", 0},
      {true, nullptr, 0, 0, "qd: 50% `x'\n", 1},
      {false, "in.qd", 7, 0, "qd:in.qd:7: 50% `x'\n", 0},
      {true, "in.qd", 7, ENOENT, "qd:in.qd:7: 50% `x': No such file or directory\n", 1},
  };
  for (const auto &c : cases) {
    retcode = 0;
    fatal_warnings = c.fatal;
    current_file = c.file;
    current_line = c.line;
    testing::internal::CaptureStderr();
    qd_error(0, c.errnum, "50%% `%s'", "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want);
    EXPECT_EQ(retcode, c.retcode);
  }
}

// An explicit location wins over the input's; line 0 means none.
TEST_F(Diagnostics, ExplicitLocation) {
  current_file = "cur";
  current_line = 3;
  testing::internal::CaptureStderr();
  qd_error_at_line(0, 0, "saved", 9, "end of file in string");
  qd_error_at_line(0, 0, "saved", 0, "no location");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qd:saved:9: end of file in string\nqd: no location\n");
}

TEST_F(Diagnostics, NonzeroStatusEndsTheRun) {
  EXPECT_EXIT(qd_error(63, 0, "version"), testing::ExitedWithCode(63), "^qd: version\n$");
}

// A formatting failure that leaves the stream's error flag clear ends the
// run; a failing stream does not.
TEST(CheckedOutput, FormattingFailureIsFatal) {
  FILE *null = fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  std::string want =
      std::string("^qd: cannot perform formatted output: ") + strerror(EILSEQ) + "\n$";
  // A wide character that the "C" locale cannot represent.
  EXPECT_EXIT(xfprintf(null, "%ls", L"\u00e9"), testing::ExitedWithCode(1), want);
  fclose(null);

  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_LT(xfprintf(full, "%d", 42), 0);
  EXPECT_TRUE(ferror(full));
  fclose(full);
}

// close_stream: a stream that failed earlier fails without stale system
// text; a descriptor closed behind the stream's back fails only when data
// was still pending.
TEST(CloseStream, ErrorFlagAndClosedDescriptor) {
  FILE *fp = fopen("/dev/full", "w");
  ASSERT_NE(fp, nullptr);
  setvbuf(fp, nullptr, _IONBF, 0);
  fputc('x', fp);  // fails at once and sets the error flag
  ASSERT_TRUE(ferror(fp));
  errno = EIO;
  EXPECT_EQ(close_stream(fp), EOF);
  EXPECT_EQ(errno, 0);

  fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  close(fileno(fp));
  EXPECT_EQ(close_stream(fp), 0);

  fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  fputs("pending", fp);
  close(fileno(fp));
  EXPECT_EQ(close_stream(fp), EOF);
  EXPECT_EQ(errno, EBADF);

  fp = fopen("/dev/full", "w");
  ASSERT_NE(fp, nullptr);
  fputs("pending", fp);
  EXPECT_EQ(close_stream(fp), EOF);
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
