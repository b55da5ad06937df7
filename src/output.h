// Output and diversions: the current output destination, sync lines,
// numbered diversions with their memory limit and temporary files
// (divert, divnum, undivert).
#ifndef QD_OUTPUT_H
#define QD_OUTPUT_H

#include "qd.h"

/// Write sync lines (-s).
extern int sync_output;
/// Input line of the next output line; -1 when the position is lost.
extern int output_current_line;
/// Number of the current diversion.
extern int current_diversion;

/// Starts the output layer: diversion 0 on standard output.
void output_init();
/// Releases the diversion state at the end of the run.
void output_exit();
/// Writes bytes verbatim to the current destination.
void output_text(const char *text, int length);
/// Writes bytes to the current destination as that many single-byte writes
/// would, without sync lines: buffers grow and move to files byte by byte,
/// and a failed stream write is left to the stream's error indicator. For
/// runs of tokens of at most 8 bytes each, written without the token reader.
void output_short_tokens(const char *text, size_t length);
/// A token of more than 8 bytes inside a text: its offset and length.
struct long_token {
  size_t offset;
  size_t length;
};
/// Writes a run of tokens without sync lines, as shipout_text would write
/// them one by one: the listed long tokens (in order) as blocks, all other
/// bytes as single-byte writes.
void output_tokens(const char *text, size_t length, const long_token *longs, size_t count);
/// Whether length bytes can go to the current destination as they are: no
/// write to a file, no buffer growth, no move to a file would be needed
/// (or output is discarded).
bool output_takes(size_t length);
/// Appends to obs when it is not null, else writes to the current
/// destination with sync lines; line is where the token began.
void shipout_text(obstack *obs, const char *text, int length, int line);

/// Makes divnum the current diversion.
void make_diversion(int divnum);
/// Copies diversion divnum to the current output and empties it.
void insert_diversion(int divnum);
/// Inserts every diversion except the current one, in ascending order.
void undivert_all();
/// Copies an open file to the current output.
void insert_file(FILE *file);
/// Writes all diversions into a frozen file and empties them.
void freeze_diversions(FILE *file);

builtin_func qd_divert, qd_divnum, qd_undivert;

#endif
