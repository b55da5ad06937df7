// Checked closing of streams, used for the standard streams at exit.
#ifndef QD_CLOSEOUT_H
#define QD_CLOSEOUT_H

#include <cstdio>

/// Closes an output stream; -1 when it had an error or the close failed
/// (EBADF with nothing pending counts as success).
int close_stream(FILE *stream);
/// Sets the function that settles standard input at exit (its offset, and
/// whether reading it failed); it returns false on failure.
void set_stdin_closer(bool (*closer)());
/// At-exit handler: closes standard input, then the program's standard
/// output (`std_out` of lib/out-stream) and standard error, with checks.
void close_stdin();

#endif
