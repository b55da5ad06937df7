// The underlying message reporters: program name, optional location,
// message, optional system error text; exit when the status is nonzero.
#ifndef QD_ERROR_H
#define QD_ERROR_H

/// Name written at the head of every diagnostic (set at start-up).
extern const char *program_name;

/// Writes "PROGRAM: MESSAGE[: STRERROR]\n" to standard error after
/// flushing standard output; exits with status when it is nonzero.
void error(int status, int errnum, const char *format, ...) __attribute__((format(printf, 3, 4)));

/// Like `error` with "PROGRAM:FILE:LINE: " as prefix.
void error_at_line(int status, int errnum, const char *file, unsigned line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

/// Writes s to descriptor 2 with plain writes only: safe in a signal
/// handler, where buffered output must not be touched.
void write_stderr_raw(const char *s);

#endif
