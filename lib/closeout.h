// Checked closing of streams, used for the standard streams at exit.
#ifndef QD_CLOSEOUT_H
#define QD_CLOSEOUT_H

#include <cstdio>

/// Closes an output stream; -1 when it had an error or the close failed
/// (EBADF with nothing pending counts as success).
int close_stream(FILE *stream);

/// Installs the routines of the reader of standard input. resync leaves a
/// seekable standard input's descriptor offset just after the last byte
/// consumed, so that a process sharing the descriptor goes on there; false
/// with errno when that failed. close closes standard input; -1 when the
/// close failed or a read error was seen (errno 0 for no system text).
/// Until they are installed, the C library's stdin stream is used.
void set_stdin_handlers(bool (*resync)(), int (*close)());
/// Resynchronises standard input with what has been consumed (see
/// `set_stdin_handlers`); false with errno on failure.
bool resync_stdin();

/// At-exit handler: closes standard input, output and error with checks.
void close_stdin();

#endif
