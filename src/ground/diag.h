// Ground: the one diagnostic routine with the input location it names, the
// exit-status bookkeeping of the run, and checked formatted output. Uses
// only the C library and the message routines of lib/.
#ifndef QD_GROUND_DIAG_H
#define QD_GROUND_DIAG_H

#include <cstdio>

#include "error.h"
#include "out-stream.h"

/// Location of the input that messages name; a line of 0 means none (the
/// file is then ""). Kept by the input layer, and set to the location of a
/// call while the call runs.
extern const char *current_file;
extern int current_line;

// Exit status bookkeeping.
extern bool fatal_warnings;  // first -E
extern int warning_status;   // status passed for warnings; 1 after -E -E
extern int retcode;          // exit status of a normal end of run

/// The diagnostic routine: reports with the input location when
/// `current_line` is nonzero; ends the run when status is nonzero.
void qd_error(int status, int errnum, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/// Same with an explicit location; line 0 means no location.
void qd_error_at_line(int status, int errnum, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
/// Called, when set, after each message of the two routines above and
/// before a nonzero status ends the run: writes what follows the message
/// (the backtrace of --backtrace). Null by default.
extern void (*after_diagnostic)();

/// printf to standard output, dying with "cannot perform formatted output"
/// when the formatting itself fails.
int xprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/// fprintf with the same check.
int xfprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
/// The same for a stream of lib/out-stream (standard output, the debug
/// stream).
int xfprintf(out_stream *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
