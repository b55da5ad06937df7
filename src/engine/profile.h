// Engine: the macro profile. While `profiling` is set, the expansion layer
// and the input stack report through the hooks below when a call begins,
// what it collected and produced, and when the block its expansion was
// pushed as is popped; this module adds up, for every macro name, its
// calls, inclusive and self time, bytes and deepest nesting, and for every
// distinct stack of active calls its self time, and writes them as a table
// or as folded stacks. May use the argument references, the symbol table
// and the ground.
#ifndef QD_ENGINE_PROFILE_H
#define QD_ENGINE_PROFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ground/types.h"

struct arg_ref;
struct symbol;

/// Set while calls are profiled; every hook is called only then, so that
/// a run without a profile pays one predictable branch per hook.
extern bool profiling;

/// Layouts of the report.
enum profile_format {
  PROFILE_TABLE,  // one aligned line per macro, sorted by self time
  PROFILE_FOLDED  // one line "outer;inner;leaf NANOSECONDS" per stack
};

/// Starts profiling with nothing collected yet. clock: a reader of
/// nanoseconds to time the calls with instead of the processor's own clock
/// (tests use one that advances as they say).
void profile_start(uint64_t (*clock)() = nullptr);
/// Ends every call still active, as at the end of the run, and stops
/// profiling; what was collected stays for `profile_write`.
void profile_stop();
/// Writes the report of what was collected; false when writing failed.
bool profile_write(FILE *stream, profile_format format);
/// Forgets everything collected (stops profiling first).
void profile_reset();

/// Hook: a call of sym begins (its name has just been recognised as one).
void profile_enter(const symbol *sym);
/// Hook: the arguments of the innermost call still in progress have been
/// collected: argv[1] to argv[argc - 1], the last of which are the
/// arguments of whole when that is not null (a list passed on by reference
/// at the end of the list). A call of a macro that reads no markers gets
/// them written out, so that their lengths are their bytes.
void profile_arguments(int argc, token_data **argv, const arg_ref *whole);
/// Hook: the innermost call in progress has run and produced length bytes
/// of text (markers of argument lists counted as the text they stand
/// for). block: what its expansion was pushed onto the input as, which
/// ends the call when it is popped; null when nothing was pushed, which
/// ends the call now. marked: the text may hold markers; when it holds
/// none its length is its bytes.
void profile_leave(const void *block, const char *text, size_t length, bool marked);
/// Hook: the input stack pops block.
void profile_block_popped(const void *block);

#endif
