// Debugging and tracing: debug flags, the debug stream and the trace lines
// (traceon, traceoff, debugmode, debugfile).
#ifndef QD_DEBUG_H
#define QD_DEBUG_H

#include "qd.h"
#include "symtab.h"

/// Debug flag bits of `debug_level`.
enum {
  DEBUG_TRACE_ARGS = 1,        // a
  DEBUG_TRACE_EXPANSION = 2,   // e
  DEBUG_TRACE_QUOTE = 4,       // q
  DEBUG_TRACE_ALL = 8,         // t
  DEBUG_TRACE_LINE = 16,       // l
  DEBUG_TRACE_FILE = 32,       // f
  DEBUG_TRACE_PATH = 64,       // p
  DEBUG_TRACE_CALL = 128,      // c
  DEBUG_TRACE_INPUT = 256,     // i
  DEBUG_TRACE_CALLID = 512,    // x
  DEBUG_TRACE_VERBOSE = 1023,  // V
  DEBUG_TRACE_DEFAULT = 7      // aeq
};

/// The set of debug flags.
extern int debug_level;
/// The debug stream, or null when debug output is discarded.
extern FILE *debug;

/// Start-up: debug stream on standard error, empty trace buffer.
void debug_init();
/// Flag set of a string of letters; -1 for an invalid letter.
int debug_decode(const char *text);
/// Selects the debug stream by name (null: standard error, "": discard);
/// false when the file cannot be opened.
bool debug_set_output(const char *name);
/// Flushes standard output, standard error and the debug stream.
void debug_flush_files();
/// Writes the "qddebug:" prefix of a debug line.
void debug_message_prefix();

/// Trace hooks of a traced call.
void trace_prepre(const char *name, int id);
void trace_pre(const char *name, int id, int argc, token_data **argv);
void trace_post(const char *name, int id, int argc, const char *expansion);

builtin_func qd_traceon, qd_traceoff, qd_debugmode, qd_debugfile;

#endif
