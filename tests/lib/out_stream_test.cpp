// Unit tests of the output streams: when a fully buffered stream writes,
// line buffering on a terminal, unbuffered streams, formatted output piece
// by piece, and the rules that make a close fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "out-stream.h"

namespace {

/// A stream on a fresh regular file, and what has reached the file.
class FileStream : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/out_stream_test.XXXXXX";
    fd_ = mkstemp(name);
    ASSERT_GE(fd_, 0);
    unlink(name);
    struct stat st;
    ASSERT_EQ(fstat(fd_, &st), 0);
    block_ = st.st_blksize > 0 && st.st_blksize < 8192 ? static_cast<size_t>(st.st_blksize) : 8192;
    stream_ = out_stream_on_fd(fd_);
  }
  void TearDown() override {
    if (stream_.fd >= 0) out_close(&stream_);
  }
  size_t on_file() const {
    struct stat st;
    fstat(fd_, &st);
    return static_cast<size_t>(st.st_size);
  }
  std::string contents() const {
    std::string s(on_file(), '\0');
    EXPECT_EQ(pread(fd_, s.data(), s.size(), 0), static_cast<ssize_t>(s.size()));
    return s;
  }
  void put(size_t n, char c = 'x') {
    for (size_t i = 0; i < n; i++) out_putc(&stream_, c);
  }
  void write(size_t n, char c = 'y') {
    std::string text(n, c);
    EXPECT_EQ(out_write(&stream_, text.data(), n), n);
  }
  int fd_ = -1;
  size_t block_ = 0;  // the buffer size the stream picks for this file
  out_stream stream_;
};

int printf_to(out_stream *s, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = out_vprintf(s, format, args);
  va_end(args);
  return n;
}

// A fully buffered stream writes only when its buffer overflows; a block
// write meeting a full buffer writes it, then whole blocks straight from
// the text, and keeps the rest.
TEST_F(FileStream, WritesWhenTheBufferOverflows) {
  EXPECT_EQ(out_room(&stream_), 0u);  // no buffer before the first write
  put(1);
  EXPECT_EQ(out_room(&stream_), block_ - 1);
  put(block_ - 1);
  EXPECT_EQ(on_file(), 0u);  // exactly full: still nothing written
  put(1);
  EXPECT_EQ(on_file(), block_);
  write(block_ - 1);
  EXPECT_EQ(on_file(), block_);  // full again
  write(2 * block_ + 10);
  // The full buffer, then two whole blocks; the last 10 bytes stay.
  EXPECT_EQ(on_file(), 4 * block_);
  EXPECT_EQ(out_flush(&stream_), 0);
  EXPECT_EQ(on_file(), 4 * block_ + 10);
  EXPECT_EQ(contents(), std::string(block_ + 1, 'x') + std::string(3 * block_ + 9, 'y'));
}

TEST_F(FileStream, FirstBlockWriteOfWholeBlocksKeepsNothing) {
  write(2 * block_);
  EXPECT_EQ(on_file(), 2 * block_);
  write(block_ / 2);
  EXPECT_EQ(on_file(), 2 * block_);
}

// Formatted output goes out piece by piece: a piece that overflows the
// buffer leaves the rest of it buffered, and the next piece may fill the
// buffer exactly without a write (one block write of the whole text would
// have written that block too).
TEST_F(FileStream, FormattedOutputPieceByPiece) {
  put(block_ - 2);
  std::string tail(block_ - 1, 't');
  EXPECT_EQ(printf_to(&stream_, "%s%s", "abc", tail.c_str()), static_cast<int>(block_ + 2));
  EXPECT_EQ(on_file(), block_);
  EXPECT_EQ(out_room(&stream_), 0u);
  out_flush(&stream_);
  EXPECT_EQ(contents(), std::string(block_ - 2, 'x') + "abc" + tail);
}

TEST_F(FileStream, FormattedOutputMatchesThePrintfFamily) {
  const char *format = "[%d|%5s|%-4d|%c|%%|%lu|%.2s|%x|%*d|%.*s|%lld|%zu]";
  char want[256];
  snprintf(want, sizeof want, format, -42, "ab", 7, 'q', 123456789ul, "xyz", 255u, 4, 9, 1, "pq",
           -5ll, static_cast<size_t>(17));
  int n = printf_to(&stream_, format, -42, "ab", 7, 'q', 123456789ul, "xyz", 255u, 4, 9, 1, "pq",
                    -5ll, static_cast<size_t>(17));
  EXPECT_EQ(n, static_cast<int>(strlen(want)));
  out_flush(&stream_);
  EXPECT_EQ(contents(), want);
}

TEST_F(FileStream, UnbufferedWritesAtOnce) {
  put(3);
  out_set_unbuffered(&stream_);  // writes what was buffered
  EXPECT_EQ(on_file(), 3u);
  put(1);
  EXPECT_EQ(on_file(), 4u);
  EXPECT_EQ(out_room(&stream_), 0u);
  write(10);
  EXPECT_EQ(on_file(), 14u);
  EXPECT_EQ(printf_to(&stream_, "%s-%d", "n", 5), 3);
  EXPECT_EQ(contents(), "xxxxyyyyyyyyyyn-5");
}

// Streams of out_open_fd that are still open are written out by
// out_flush_all; a closed one is no longer known.
TEST_F(FileStream, FlushAllReachesTheOpenStreams) {
  out_stream *open = out_open_fd(dup(fd_));
  out_stream *closed = out_open_fd(dup(fd_));
  out_putc(open, 'o');
  EXPECT_EQ(out_close(closed), 0);
  delete closed;
  EXPECT_EQ(on_file(), 0u);
  out_flush_all();
  EXPECT_EQ(contents(), "o");
  EXPECT_EQ(out_close(open), 0);
  delete open;
}

// When a close counts as failed, and with which errno.
TEST(OutStreamClose, Failures) {
  struct close_case {
    const char *name;
    const char *path;    // file opened for writing
    const char *before;  // written, then flushed
    const char *after;   // written and left pending
    bool close_fd;       // the descriptor is closed behind the stream's back
    int result;
    int err;  // errno after a failed close
  };
  const close_case cases[] = {
      {"nothing written", "/dev/null", "", "", false, 0, 0},
      {"written and closed cleanly", "/dev/null", "abc", "def", false, 0, 0},
      {"pending bytes meet a full device", "/dev/full", "", "x", false, -1, ENOSPC},
      {"an earlier write failed, nothing pending", "/dev/full", "x", "", false, -1, 0},
      {"descriptor closed, nothing pending", "/dev/null", "", "", true, 0, 0},
      {"descriptor closed with bytes pending", "/dev/null", "", "x", true, -1, EBADF},
  };
  for (const close_case &c : cases) {
    SCOPED_TRACE(c.name);
    int fd = open(c.path, O_WRONLY);
    ASSERT_GE(fd, 0);
    out_stream s = out_stream_on_fd(fd);
    out_puts(&s, c.before);
    out_flush(&s);
    out_puts(&s, c.after);
    if (c.close_fd) close(fd);
    errno = EIO;
    EXPECT_EQ(out_close(&s), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(s.fd, -1);
  }
}

TEST(OutStreamClose, WriteErrorIsSticky) {
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  out_stream s = out_stream_on_fd(fd);
  std::string big(20000, 'b');
  EXPECT_LT(out_write(&s, big.data(), big.size()), big.size());
  EXPECT_TRUE(out_error(&s));
  EXPECT_EQ(out_flush(&s), 0);  // the failed bytes were dropped
  EXPECT_TRUE(out_error(&s));
  EXPECT_EQ(out_close(&s), -1);
  EXPECT_EQ(errno, 0);
}

/// Bytes that the master side of a terminal can read now.
std::string readable(int master) {
  std::string s;
  pollfd p = {master, POLLIN, 0};
  char buf[256];
  while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// On a terminal the stream writes line by line and never offers room to
// the bulk path.
TEST(OutStreamTerminal, LineByLine) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no terminal";
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios mode;
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  mode.c_oflag &= ~OPOST;  // no newline translation
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);

  out_stream s = out_stream_on_fd(slave);
  out_putc(&s, 'a');
  out_putc(&s, 'b');
  EXPECT_EQ(out_room(&s), 0u);
  EXPECT_EQ(readable(master), "");
  out_putc(&s, '\n');
  EXPECT_EQ(readable(master), "ab\n");
  EXPECT_EQ(out_write(&s, "cd\nef", 5), 5u);
  EXPECT_EQ(readable(master), "cd\n");
  EXPECT_EQ(out_room(&s), 0u);
  EXPECT_EQ(out_write(&s, "gh", 2), 2u);
  EXPECT_EQ(readable(master), "");
  out_flush(&s);
  EXPECT_EQ(readable(master), "efgh");
  EXPECT_EQ(out_close(&s), 0);
  close(master);
}

}  // namespace
