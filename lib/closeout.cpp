// Checked closing of the standard streams at exit, so that a write error
// on standard output (a full disk, a closed pipe) is never lost silently.
#include "closeout.h"

#include <unistd.h>

#include <cerrno>

#include "error.h"
#include "out-stream.h"
#include "xalloc.h"

namespace {

// Settles standard input at exit; false when that failed.
bool (*stdin_closer)() = nullptr;

}  // namespace

int close_stream(FILE *stream) {
  out_stream s = out_stream_on_file(stream);
  return out_close(&s);
}

void set_stdin_closer(bool (*closer)()) { stdin_closer = closer; }

void close_stdin() {
  bool fail = false;
  // The reader of standard input leaves the file offset just after the
  // last byte consumed, so that a process sharing the descriptor continues
  // from there, and tells of a read error seen on it.
  errno = 0;
  if (stdin_closer && !stdin_closer()) fail = true;
  if (close_stream(stdin) != 0) fail = true;
  if (fail) error(0, errno, "%s", "error closing file");

  if (out_close(&std_out) != 0) {
    int e = errno;
    error(0, e, "%s", "write error");
    _exit(exit_failure);
  }
  if (close_stream(stderr) != 0) _exit(exit_failure);
  if (fail) _exit(exit_failure);
  // Streams still open (diversion files kept at an early exit) are written
  // out last, as the C library does with its own streams.
  out_flush_all();
}
