// Plain message reporters used by the diagnostic routine of the program
// and directly by the support layers that never report a location.
#include "error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "out-stream.h"

const char *program_name = "qd";

// Flush standard output first, but only when its descriptor is still
// open, so messages and output interleave correctly on one terminal.
static void flush_stdout() {
  int fd = std_out.fd;
  if (fd >= 0 && fcntl(fd, F_GETFL) >= 0) out_flush(&std_out);
}

static void finish_message(int status, int errnum) {
  if (errnum) {
    const char *s = strerror(errnum);
    fprintf(stderr, ": %s", s ? s : "Unknown system error");
  }
  putc('\n', stderr);
  fflush(stderr);
  if (status) exit(status);
}

void error(int status, int errnum, const char *format, ...) {
  flush_stdout();
  fprintf(stderr, "%s: ", program_name);
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  finish_message(status, errnum);
}

void error_at_line(int status, int errnum, const char *file, unsigned line, const char *format,
                   ...) {
  flush_stdout();
  fprintf(stderr, "%s:%s:%u: ", program_name, file, line);
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  finish_message(status, errnum);
}

void write_stderr_raw(const char *s) {
  size_t n = strlen(s);
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}
