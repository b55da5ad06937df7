// Engine: the tracing hooks: the debug flags and their letters, the debug
// stream and its redirection, the prefix of debug lines and the builder of
// trace lines. When a call is traced is decided by the expansion layer,
// which calls the three trace hooks. May use the registry (for builtin
// names), the symbol table and the ground; the token reader hands in its
// quotes, so this module needs nothing above it.
#ifndef QD_ENGINE_DEBUG_H
#define QD_ENGINE_DEBUG_H

#include <cstdio>

#include "engine/symtab.h"
#include "ground/diag.h"
#include "ground/options.h"
#include "ground/types.h"
#include "out-stream.h"

/// Debug flag bits of `debug_level`.
enum {
  DEBUG_TRACE_ARGS = 1,        // a: trace lines show the arguments
  DEBUG_TRACE_EXPANSION = 2,   // e: trace lines show the expansion
  DEBUG_TRACE_QUOTE = 4,       // q: quote arguments, expansions, dumpdef bodies
  DEBUG_TRACE_ALL = 8,         // t: trace every call
  DEBUG_TRACE_LINE = 16,       // l: name the input line
  DEBUG_TRACE_FILE = 32,       // f: name the input file
  DEBUG_TRACE_PATH = 64,       // p: report files found through the include path
  DEBUG_TRACE_CALL = 128,      // c: a line before collection, before and after the call
  DEBUG_TRACE_INPUT = 256,     // i: report input files beginning and ending
  DEBUG_TRACE_CALLID = 512,    // x: show the call number
  DEBUG_TRACE_VERBOSE = 1023,  // V: all of the above
  DEBUG_TRACE_DEFAULT = 7      // aeq: the set asked for without letters
};

/// The set of debug flags.
extern int debug_level;
/// The debug stream, or null when debug output is discarded: standard
/// error, the program's standard output `std_out` (when the chosen stream
/// writes to the same file as standard output, so that debug text shares
/// its buffer and stays in order with the output), or a debug file owned by
/// this module. Written with `xfprintf`.
extern out_stream *debug;

/// The quote delimiters that %l and %r show: the token reader's own, which
/// it hands in at start-up (their records stay, their texts change).
struct trace_quote_pair {
  const counted_string *left;   // the left quote
  const counted_string *right;  // the right quote
};
extern trace_quote_pair trace_quotes;

/// Start-up: debug stream on standard error, empty trace buffer.
void debug_init();
/// Flag set of a string of letters (null or empty: the default set); -1 for
/// a character that is no flag letter. Success discards any unfinished
/// trace line.
int debug_decode(const char *text);
/// Makes stream (standard error, a debug file handed over to this module,
/// or null) the debug stream, closing a previous debug file; a stream that
/// writes to the same file as standard output is replaced by standard
/// output itself.
void debug_set_file(FILE *stream);
/// Selects the debug stream by name (null: standard error, "": discard,
/// otherwise the file, appended to); false when the file cannot be opened,
/// and the old stream stays.
bool debug_set_output(const char *name);
/// Flushes standard output, standard error and the debug stream, and
/// re-synchronises a seekable standard input with what has been read.
void debug_flush_files();
/// Writes the "qddebug:" prefix of a debug line (with file and line under
/// the flags f and l). Callers check their flag and a non-null `debug`
/// first, and finish the line themselves.
void debug_message_prefix();

/// Appends to the trace line: %s a text, %S a text limited by
/// `max_debug_argument_length`, %d an int, %l and %r the current quotes
/// under the flag q; any other directive is dropped.
void trace_format(const char *format, ...);
/// Appends the head of a trace line for call number id.
void trace_header(int level, int id);
/// Writes the trace line and a newline to the debug stream (if any) and
/// empties it.
void trace_flush();

/// Trace hooks of a traced call: before argument collection (flag c only),
/// before the call, and after it (expansion null when empty).
void trace_prepre(const char *name, int level, int id);
void trace_pre(const char *name, int level, int id, int argc, token_data **argv);
void trace_post(const char *name, int level, int id, int argc, const char *expansion);

#endif
