// Checked closing of the standard streams at exit, so that a write error
// on standard output (a full disk, a closed pipe) is never lost silently.
#include "closeout.h"

#include <unistd.h>

#include <cerrno>

#include "error.h"
#include "out-stream.h"
#include "xalloc.h"

namespace {

// The C library's stdin stream: a flush leaves the descriptor just after
// the last byte read from the stream, and a seek clears its end-of-file mark.
bool resync_stdin_stream() {
  if (lseek(fileno(stdin), 0, SEEK_CUR) == -1) return true;
  if (fflush(stdin) != 0) return false;
  fseeko(stdin, 0, SEEK_CUR);
  return true;
}

// An input stream has no bytes pending to be written, so a close failing
// with EBADF (descriptor 0 closed behind the program's back) is a success.
int close_stdin_stream() {
  bool prev_fail = ferror(stdin) != 0;
  bool fclose_fail = fclose(stdin) != 0;
  if (prev_fail || (fclose_fail && errno != EBADF)) {
    if (!fclose_fail) errno = 0;
    return EOF;
  }
  return 0;
}

bool (*stdin_resync)() = resync_stdin_stream;
int (*stdin_close)() = close_stdin_stream;

}  // namespace

int close_stream(FILE *stream) {
  out_stream s = out_stream_on_file(stream);
  return out_close(&s);
}

void set_stdin_handlers(bool (*resync)(), int (*close)()) {
  stdin_resync = resync;
  stdin_close = close;
}

bool resync_stdin() { return stdin_resync(); }

void close_stdin() {
  bool fail = !stdin_resync();
  if (stdin_close() != 0) fail = true;
  if (fail) error(0, errno, "%s", "error closing file");

  if (out_close(&std_out) != 0) {
    int e = errno;
    error(0, e, "%s", "write error");
    _exit(exit_failure);
  }
  if (close_stream(stderr) != 0) _exit(exit_failure);
  if (fail) _exit(exit_failure);
}
