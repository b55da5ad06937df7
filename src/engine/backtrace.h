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

#include "engine/symtab.h"
#include "ground/types.h"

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

/// What the inline parts of the hooks below use, so that the calls of
/// builtins, which only hold a record, are followed without a call: the
/// chain's size, the holds of its records and the records the builtins in
/// progress hold. Owned by the backtrace module.
struct backtrace_holds {
  volatile size_t depth;     // records in the chain (read by the
                             // stack-overflow handler at any moment)
  uint32_t *holds;           // per record, by index: calls of builtins and
                             // blocks of their expansions that hold it
  unsigned *holding;         // per call in progress, innermost last: for a
                             // builtin's, 1 + the index of the record it
                             // holds (0 when there was none); for any other,
                             // BACKTRACE_RECORDED
  size_t holding_depth;      // entries of holding in use
  size_t holding_room;       // entries allocated
  builtin_func *passers[2];  // the builtins that pass a call on
};
extern backtrace_holds backtrace_now;

/// A block mark that holds the record whose index is in the other bits;
/// any other mark not 0 is 1 + the index of the record of the call whose
/// expansion the block is.
constexpr unsigned BACKTRACE_HOLD = 1u << 31;
/// The entry of `backtrace_holds::holding` for a call that has a record.
constexpr unsigned BACKTRACE_RECORDED = ~0u;

/// The slow parts of the hooks below.
void backtrace_enter_record(const symbol *sym);
void backtrace_grow_holding();
void backtrace_leave_record(int argc, token_data **argv, unsigned *mark);
void backtrace_unheld(size_t index);

/// Hook: a call of sym begins (its name has just been read, at the input
/// location `current_file`/`current_line`).
inline void backtrace_enter(const symbol *sym) {
  backtrace_holds &b = backtrace_now;
  if (b.holding_depth == b.holding_room) backtrace_grow_holding();
  if (sym->data.type != TOKEN_FUNC || sym->data.func == b.passers[0] ||
      sym->data.func == b.passers[1]) {
    b.holding[b.holding_depth++] = BACKTRACE_RECORDED;
    backtrace_enter_record(sym);
    return;
  }
  // A builtin holds the newest record, if any, until it has run and its
  // expansion has been read.
  size_t n = b.depth;
  if (n > 0) b.holds[n - 1]++;
  b.holding[b.holding_depth++] = static_cast<unsigned>(n);
}

/// Ends one hold of the record at index.
inline void backtrace_release(size_t index) {
  if (--backtrace_now.holds[index] == 0) backtrace_unheld(index);
}

/// Hook: the innermost call in progress has run on the arguments argv[1]
/// to argv[argc - 1]; mark is the field, in the block its expansion was
/// pushed onto the input as, that tells the backtrace of the block while
/// it is on the input (null when nothing was pushed).
inline void backtrace_leave(int argc, token_data **argv, unsigned *mark) {
  backtrace_holds &b = backtrace_now;
  unsigned held = b.holding[--b.holding_depth];
  if (held == BACKTRACE_RECORDED) {
    backtrace_leave_record(argc, argv, mark);
    return;
  }
  // The block of the expansion, if any, holds the record from now on.
  if (held == 0) return;
  if (mark)
    *mark = BACKTRACE_HOLD | (held - 1);
  else
    backtrace_release(held - 1);
}

/// Hook: the input stack pops the block whose mark is `*mark`, not 0.
void backtrace_block_popped(unsigned *mark);
/// Hook: the builtin running now, called as argv[0], passes a call on:
/// argv[1] names what it calls, argv[2] to argv[argc - 1] are the
/// arguments it passes; to_macro tells whether the callee is a text macro.
void backtrace_pass_on(int argc, token_data **argv, bool to_macro);
/// Hook: the call passed on by the builtin running now has returned.
void backtrace_passed_back();

#endif
