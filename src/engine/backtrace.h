// Engine: the backtrace written after each diagnostic under --backtrace.
// While `backtracing` is set, the expansion layer, the input stack and the
// builtins that pass a call on report through the hooks below when a call
// begins, what it collected, when it ends and when the block its expansion
// was pushed as is popped; this module keeps a record of every macro call
// in progress and of every one whose expansion holds one, and writes them,
// innermost first, with the place where each call's name was read. May use
// the argument references, the registry, the symbol table and the ground.
#ifndef QD_ENGINE_BACKTRACE_H
#define QD_ENGINE_BACKTRACE_H

#include <cstdint>

#include "ground/types.h"

struct symbol;

/// Set while calls are recorded for backtraces; every hook is called only
/// then, so that a run without them pays one predictable branch per hook.
extern bool backtracing;

/// Makes func a builtin that passes a call on (through
/// `backtrace_pass_on`); at most two of them. A call of such a builtin gets
/// a record of its own; a call of any other builtin only holds the record
/// of the call it began in.
void backtrace_register_passer(builtin_func *func);

/// Starts recording calls, with none recorded yet. each_block_mark calls
/// its visit on the mark of every block on the input stack that has one
/// (see `backtrace_leave`).
void backtrace_start(void (*each_block_mark)(void (*visit)(unsigned *mark)));

/// Writes the calls in progress to standard error, one line each,
/// innermost first, the arguments between the quotes lq and rq: the lines
/// that follow a diagnostic. Uses only plain writes on descriptor 2 and
/// data already in memory, so that the stack-overflow handler can call it.
void backtrace_write(const counted_string &lq, const counted_string &rq);

/// Hook: a call of sym begins (its name has just been read, at the input
/// location `current_file`/`current_line`). Returns what the call's
/// `backtrace_leave` is given.
uint64_t backtrace_enter(const symbol *sym);
/// Hook: the call that `backtrace_enter` gave token for, the innermost in
/// progress, has run on the arguments argv[1] to argv[argc - 1]; mark is
/// the field, in the block its expansion was pushed onto the input as,
/// that tells the backtrace of the block while it is on the input (null
/// when nothing was pushed).
void backtrace_leave(uint64_t token, int argc, token_data **argv, unsigned *mark);
/// Hook: the input stack pops the block whose mark is `*mark`, not 0.
void backtrace_block_popped(unsigned *mark);
/// Hook: the builtin running now, called as argv[0], passes a call on:
/// argv[1] names what it calls, argv[2] to argv[argc - 1] are the
/// arguments it passes; to_macro tells whether the callee is a text macro.
void backtrace_pass_on(int argc, token_data **argv, bool to_macro);
/// Hook: the call passed on by the builtin running now has returned.
void backtrace_passed_back();

#endif
