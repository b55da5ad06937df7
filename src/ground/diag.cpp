// Ground: the diagnostic routine of the whole program, the run's status
// bookkeeping and checked formatted output. May use the C library and lib/.
#include "ground/diag.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "xalloc.h"

const char *current_file = "";
int current_line = 0;

bool fatal_warnings = false;
int warning_status = 0;
int retcode = 0;

void (*after_diagnostic)() = nullptr;

// Formats the message once, then passes it through "%s" so that a "%" in
// a macro or file name is never interpreted a second time.
static void report(int status, int errnum, const char *file, int line, const char *format,
                   va_list ap) {
  char *text = nullptr;
  if (vasprintf(&text, format, ap) < 0) {
    error(0, errno, "unable to display error message");
    abort();
  }
  // With lines to follow, the message is written as one that lets the run
  // go on, and the run ends after them.
  int message_status = after_diagnostic ? 0 : status;
  if (line)
    error_at_line(message_status, errnum, file, line, "%s", text);
  else
    error(message_status, errnum, "%s", text);
  free(text);
  if (after_diagnostic) {
    after_diagnostic();
    if (status) exit(status);
  }
  if (status == 0 && fatal_warnings && retcode == 0) retcode = 1;
}

void qd_error(int status, int errnum, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  report(status, errnum, current_file, current_line, format, ap);
  va_end(ap);
}

void qd_error_at_line(int status, int errnum, const char *file, int line, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  report(status, errnum, file, line, format, ap);
  va_end(ap);
}

static int checked_vfprintf(FILE *stream, const char *format, va_list ap) {
  int r = vfprintf(stream, format, ap);
  if (r < 0 && !ferror(stream)) error(exit_failure, errno, "%s", "cannot perform formatted output");
  return r;
}

static int checked_out_vprintf(out_stream *stream, const char *format, va_list ap) {
  int r = out_vprintf(stream, format, ap);
  if (r < 0 && !out_error(stream))
    error(exit_failure, errno, "%s", "cannot perform formatted output");
  return r;
}

int xprintf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = checked_out_vprintf(&std_out, format, ap);
  va_end(ap);
  return r;
}

int xfprintf(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = checked_vfprintf(stream, format, ap);
  va_end(ap);
  return r;
}

int xfprintf(out_stream *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = checked_out_vprintf(stream, format, ap);
  va_end(ap);
  return r;
}
