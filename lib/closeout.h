// Checked closing of streams, used for the standard streams at exit.
#ifndef QD_CLOSEOUT_H
#define QD_CLOSEOUT_H

#include <cstdio>

/// Closes stream; -1 when it had an error or the close failed (EBADF with
/// nothing pending counts as success).
int close_stream(FILE *stream);
/// At-exit handler: closes standard input, output and error with checks.
void close_stdin();

#endif
