// Engine: output and diversions: the current output destination, sync
// lines, numbered diversions with their memory limit and temporary files.
// May use the ground and the temporary-file support of lib/.
#ifndef QD_ENGINE_OUTPUT_H
#define QD_ENGINE_OUTPUT_H

#include "ground/diag.h"
#include "ground/options.h"
#include "ground/types.h"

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
/// How many bytes the current destination takes as they are: with no write
/// to a file, no buffer growth and no move to a file (SIZE_MAX while output
/// is discarded). Text within that room can be written in bulk, since a
/// write there can neither fail nor change the state of any diversion.
size_t output_room();
/// Writes bytes that fit in `output_room`, without sync lines.
void output_within_room(const char *text, size_t length);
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

#endif
