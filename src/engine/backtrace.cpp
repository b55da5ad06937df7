// Engine: the records of the calls a backtrace names, and the writing of
// the backtrace. A record is kept while its call is in progress (collecting
// its arguments or running), while the block its expansion was pushed as is
// on the input, while it is held, and while a newer record is kept: a call
// whose expansion ended in another call (its block popped once that call's
// arguments were read) stays in the chain of the calls that began from its
// text. Records therefore end in the reverse order of their beginning and
// live in one array used as a stack. Macros have records, and the builtins
// that pass a call on; a call of any other builtin is never shown, and
// only holds the newest record while it runs and while its expansion is on
// the input, as the calls it ends in began from the text of that record's
// call. Runs of calls that end in further calls, as a
// loop by recursion does, would keep a record per step: once enough of
// them have piled up they are folded, the same call repeated into one
// record with a count, and a long chain cut to what a backtrace shows of
// it. Fed by hooks of the expansion layer, the input stack and the
// builtins that pass a call on. May use the argument references, the
// registry, the symbol table and the ground.
#include "engine/backtrace.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "copy-bytes.h"
#include "engine/argref.h"
#include "engine/registry.h"
#include "engine/symtab.h"
#include "ground/options.h"
#include "xalloc.h"

bool backtracing = false;
backtrace_holds backtrace_now;

namespace {

/// Kinds of the arguments kept in a record's text, one byte before each.
constexpr char ARG_TEXT = 'T';     // a text, kept whole
constexpr char ARG_CUT = 'C';      // a text cut to the -l limit; shown with "..."
constexpr char ARG_BUILTIN = 'B';  // a builtin reference; the builtin's name follows

/// A call in the chain.
struct call_record {
  unsigned *block;       // the mark of the block its expansion is on the
                         // input as (1 + the index of this record), or null;
                         // `in_progress` until the call has run
  uint32_t slot;         // while the chain is folded, its index before
  char *text;            // owned: once kept, the name and a NUL, for a builtin
                         // that passed a call on the callee's name and a NUL
                         // after it, then per argument its kind byte, its
                         // bytes and a NUL; the buffer is kept with the slot
                         // for reuse
  size_t capacity;       // bytes allocated at text
  size_t length;         // bytes of text in use (0 until the record is kept)
  const char *name;      // the name shown: the symbol's own while the call is
                         // in progress, the copy at text once kept (that of
                         // a builtin which passes nothing on is not looked
                         // at once its call has ended)
  uint32_t name_length;  // bytes of the symbol's name
  int argc;              // arguments kept in text (0 until they are collected)
  const char *file;      // where the name was read: kept to the end of the run
  int line;              // line there; 0: no location
  bool done;             // it has run; its expansion may still be on the input
  bool builtin;          // a builtin's call (one that passes calls on):
                         // shown only when it passed a call on
  bool passed_on;        // a builtin that passed a call on; its arguments are kept
  bool to_macro;         // what it passed the call on to is a text macro
  int passing;           // calls passed on by it that have not returned yet
  uint64_t repeat;       // calls of this same frame folded into the record
  uint64_t left_out;     // calls left out between this record and the one below
};

// The stack of records. The stack-overflow handler reads it at any moment:
// a record is complete before `depth` counts it, a grown array is in place
// before the old one goes, and `rearranging` is set while records move.
// Its holds are kept apart, in `backtrace_now`, for the hooks that run
// inline.
call_record *records = nullptr;
size_t capacity = 0;
volatile size_t &depth = backtrace_now.depth;
uint32_t *&holds = backtrace_now.holds;
volatile sig_atomic_t rearranging = 0;

// The block of every call in progress: not one on the input.
unsigned in_progress = 0;

// The records held by the calls of builtins in progress.
unsigned *&holding = backtrace_now.holding;
size_t &holding_depth = backtrace_now.holding_depth;

// Where the input stack's marks are visited, to renumber them.
void (*each_mark)(void (*visit)(unsigned *mark)) = nullptr;

// Index changes of the fold in progress: new_index[old] is the new index of
// the record that had index old.
unsigned *new_index = nullptr;
size_t new_index_capacity = 0;

// Records left behind by their call and block since the chain was last
// folded; folding is due when they outnumber a share of the chain.
size_t left_behind = 0;

// Beyond this many frames a backtrace shows the innermost and the
// outermost ones, this many each.
constexpr size_t shown_at_each_end = 10;
// Records left behind that are let pile up before the chain is folded.
constexpr size_t fold_after = 64;

obstack flat_text;  // a scratch buffer for arguments written out
bool flat_ready = false;

inline void publish() { std::atomic_signal_fence(std::memory_order_seq_cst); }

void grow_text(call_record &r, size_t n);

/// Makes room for n more bytes in r's text.
inline void reserve_text(call_record &r, size_t n) {
  if (r.length + n > r.capacity) grow_text(r, n);
}

void grow_text(call_record &r, size_t n) {
  size_t size = r.capacity ? r.capacity : 64;
  while (size < r.length + n) size *= 2;
  auto *bigger = static_cast<char *>(xmalloc(size));
  if (r.length) memcpy(bigger, r.text, r.length);
  char *old = r.text;
  r.text = bigger;
  publish();
  r.capacity = size;
  free(old);
}

/// Appends a kind byte (none when kind is 0), n bytes and a NUL.
void append_text(call_record &r, char kind, const char *bytes, size_t n) {
  reserve_text(r, n + 2);
  char *out = r.text + r.length;
  if (kind) *out++ = kind;
  if (n) memcpy(out, bytes, n);
  out[n] = '\0';
  publish();
  r.length = static_cast<size_t>(out + n + 1 - r.text);
}

/// Appends argument a as the trace shows it: up to its first NUL, cut to
/// `max_debug_argument_length` bytes when it reaches that limit.
void append_argument(call_record &r, const token_data *a) {
  if (a->type == TOKEN_FUNC) {
    const builtin *row = find_builtin_by_addr(a->func);
    const char *name = row ? row->name : "";
    append_text(r, ARG_BUILTIN, name, strlen(name));
    return;
  }
  const char *text = a->text;
  size_t n = a->type == TOKEN_TEXT ? a->length : 0;
  if (argument_vectors_alive() && has_markers(text, n)) {
    if (!flat_ready) {
      obstack_init(&flat_text);
      flat_ready = true;
    }
    append_flat_text(&flat_text, text, n);
    n = obstack_object_size(&flat_text);
    text = static_cast<const char *>(obstack_finish(&flat_text));
  }
  if (const void *nul = n ? memchr(text, '\0', n) : nullptr)
    n = static_cast<const char *>(nul) - text;
  size_t limit = max_debug_argument_length > 0 ? static_cast<size_t>(max_debug_argument_length) : 0;
  bool cut = limit != 0 && n >= limit;
  append_text(r, cut ? ARG_CUT : ARG_TEXT, text, cut ? limit : n);
  if (text != a->text) obstack_free(&flat_text, const_cast<char *>(text));
}

/// Where the arguments kept in r begin.
inline const char *arguments_of(const call_record &r) {
  const char *p = r.text + strlen(r.text) + 1;
  return r.passed_on ? p + strlen(p) + 1 : p;
}

/// Whether one of the eight bytes of w is 0.
inline bool has_zero_byte(uint64_t w) {
  return ((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) != 0;
}

/// Copies n bytes from src to out unless they hold a NUL; false (with out
/// written over) when they do. The short texts most arguments are go in
/// two loads that overlap where they are shorter than the two together.
inline bool copy_without_nul(char *out, const char *src, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    memcpy(&head, src, 8);
    memcpy(&tail, src + n - 8, 8);
    if (has_zero_byte(head) || has_zero_byte(tail)) return false;
    memcpy(out, &head, 8);
    memcpy(out + n - 8, &tail, 8);
    return true;
  }
  if (n >= 4 && n < 8) {
    uint32_t head, tail;
    memcpy(&head, src, 4);
    memcpy(&tail, src + n - 4, 4);
    if (has_zero_byte(static_cast<uint64_t>(head) << 32 | tail)) return false;
    memcpy(out, &head, 4);
    memcpy(out + n - 4, &tail, 4);
    return true;
  }
  if (n < 4) {
    for (size_t k = 0; k < n; k++) {
      if (src[k] == '\0') return false;
      out[k] = src[k];
    }
    return true;
  }
  if (n <= 64) {
    uint64_t w;
    for (size_t k = 0; k + 8 < n; k += 8) {
      memcpy(&w, src + k, 8);
      if (has_zero_byte(w)) return false;
      memcpy(out + k, &w, 8);
    }
    memcpy(&w, src + n - 8, 8);
    if (has_zero_byte(w)) return false;
    memcpy(out + n - 8, &w, 8);
    return true;
  }
  if (memchr(src, '\0', n)) return false;
  memcpy(out, src, n);
  return true;
}

/// Keeps argv[0..argc) in r, after its text up to length, and makes them
/// shown. Hot path of backtracing: a text is copied as far as it is shown
/// (up to the -l limit), which is all when that part holds no NUL (no
/// marker, nothing to cut at); anything else goes through
/// `append_argument`. The count and the length are set
/// once all is in place, so that a backtrace written meanwhile shows the
/// record as it was.
void keep_arguments(call_record &r, size_t length, int argc, token_data **argv) {
  size_t limit =
      max_debug_argument_length > 0 ? static_cast<size_t>(max_debug_argument_length) : SIZE_MAX;
  char *text = r.text;
  size_t room = r.capacity;
  size_t used = length;
  for (int i = 0; i < argc; i++) {
    const token_data *a = argv[i];
    if (a->type == TOKEN_TEXT) {
      size_t n = a->length;
      char kind = ARG_TEXT;
      if (n >= limit) {
        n = limit;
        kind = ARG_CUT;
      }
      if (used + n + 2 > room) {
        r.length = used;
        grow_text(r, n + 2);
        text = r.text;
        room = r.capacity;
      }
      char *out = text + used;
      if (copy_without_nul(out + 1, a->text, n)) {
        out[0] = kind;
        out[n + 1] = '\0';
        used += n + 2;
        continue;
      }
    }
    r.length = used;
    append_argument(r, a);
    text = r.text;
    room = r.capacity;
    used = r.length;
  }
  r.length = used;
  publish();
  r.argc = argc;
  r.name = r.text;
  publish();
}

inline void end_call(call_record &r, unsigned *mark);

/// Keeps the name and the arguments argv[0..argc) of r's call, which r
/// outlives, and ends the call (see `end_call`); out of line, so that the
/// end of a call whose record goes with it saves no registers.
__attribute__((noinline)) void keep_call(call_record &r, int argc, token_data **argv,
                                         unsigned *mark) {
  size_t n = r.name_length;
  r.length = 0;
  reserve_text(r, n + 1);
  // Most names are short: copied inline.
  copy_bytes(r.text, r.name, n);
  r.text[n] = '\0';
  keep_arguments(r, n + 1, argc, argv);
  end_call(r, mark);
}

/// The innermost call in progress: the newest record not done, since the
/// records above it are of calls that began within it and have run.
inline call_record *innermost_in_progress() {
  for (size_t i = depth; i-- > 0;)
    if (!records[i].done) return &records[i];
  return nullptr;
}

/// Whether r is still needed for itself: its call goes on, its expansion
/// is on the input (the block of a call in progress is `in_progress`) or
/// it is held.
inline bool needed(size_t i) {
  return (reinterpret_cast<uintptr_t>(records[i].block) | holds[i]) != 0;
}

/// Whether a backtrace shows r.
inline bool shown(const call_record &r) { return !r.builtin || r.passed_on; }

/// Whether two texts are the same.
bool same_text(const char *p, const char *q) {
  while (*p && *p == *q) p++, q++;
  return *p == *q;
}

/// Whether a and b show as the same frame. A kept record holds its name
/// at the start of its text; one not kept yet has its name only.
bool same_frame(const call_record &a, const call_record &b) {
  if (a.builtin != b.builtin || a.passed_on != b.passed_on || a.to_macro != b.to_macro ||
      a.line != b.line || a.argc != b.argc || a.name_length != b.name_length)
    return false;
  size_t rest_a = a.length ? a.length - a.name_length - 1 : 0;
  size_t rest_b = b.length ? b.length - b.name_length - 1 : 0;
  if (rest_a != rest_b) return false;
  // Without a location the file is not looked at (it may be null).
  if (a.line != 0 && a.file != b.file && !same_text(a.file, b.file)) return false;
  if (a.length && b.length) return same_bytes(a.text, b.text, a.length);
  // One is not kept yet: neither has more than its name.
  return same_bytes(a.name, b.name, a.name_length);
}

__attribute__((noinline)) void fold_chain();

/// Ends the records at the top that are no longer needed, and notes the
/// record at index r (not at the top, or needed) as left behind when it is
/// no longer needed.
inline void settle(size_t r) {
  size_t n = depth;
  while (n > 0 && !needed(n - 1)) n--;
  if (n < depth) {
    // The records that end with r were left behind before it.
    size_t ended = depth - n - 1;
    left_behind = left_behind >= ended ? left_behind - ended : 0;
    depth = n;
    return;
  }
  if (needed(r)) return;
  left_behind++;
  if (left_behind >= fold_after + (depth - left_behind) / 2) fold_chain();
}

/// Ends the call of r, the innermost in progress, whose expansion is on
/// the input as the block whose mark is at mark (null: none).
inline void end_call(call_record &r, unsigned *mark) {
  r.done = true;
  r.block = mark;
  if (mark) {
    // Still needed, and the records above it are as settled as before.
    *mark = static_cast<unsigned>(&r - records + 1);
    return;
  }
  settle(static_cast<size_t>(&r - records));
}

/// Renumbers a block mark that holds a record, after a fold.
void renumber_hold(unsigned *mark) {
  if (*mark & BACKTRACE_HOLD) *mark = BACKTRACE_HOLD | new_index[*mark & ~BACKTRACE_HOLD];
}

/// Moves the record at from to the slot at to (to <= from), keeping the
/// text buffer that slot had in the slot vacated.
inline void move_record(size_t to, size_t from) {
  if (to == from) return;
  char *text = records[to].text;
  size_t capacity = records[to].capacity;
  records[to] = records[from];
  holds[to] = holds[from];
  records[from].text = text;
  records[from].capacity = capacity;
}

/// Folds the records left behind: those a backtrace does not show go, a
/// run of the same frame becomes one record with a count, and of a longer
/// stretch left behind the outermost and innermost frames stay, with the
/// number of the calls between them.
void fold_chain() {
  rearranging = 1;
  publish();
  size_t n = depth;
  size_t before = n;
  for (size_t i = 0; i < n; i++) records[i].slot = static_cast<uint32_t>(i);
  size_t out = 0;
  uint64_t carried = 0;  // left out below a record that went
  for (size_t i = 0; i < n; i++) {
    call_record &r = records[i];
    if (i + 1 < n && !needed(i)) {
      if (!shown(r)) {
        carried += r.left_out;
        continue;
      }
      call_record *below = out > 0 ? &records[out - 1] : nullptr;
      if (below && !needed(out - 1) && r.left_out + carried == 0 && same_frame(*below, r)) {
        below->repeat += r.repeat;
        continue;
      }
    }
    r.left_out += carried;
    carried = 0;
    move_record(out++, i);
  }
  n = out;
  // Stretches of records left behind, each cut to its two ends.
  out = 0;
  for (size_t i = 0; i < n;) {
    size_t end = i;
    while (end + 1 < n && !needed(end)) end++;
    size_t length = end - i;
    if (length <= 2 * shown_at_each_end) {
      for (; i < end; i++) move_record(out++, i);
      if (i == end) move_record(out++, i++);
      continue;
    }
    size_t upper = end - shown_at_each_end;
    uint64_t cut = 0;
    for (size_t j = i + shown_at_each_end; j < upper; j++)
      cut += records[j].repeat + records[j].left_out;
    records[upper].left_out += cut;
    for (size_t j = i; j < i + shown_at_each_end; j++) move_record(out++, j);
    for (size_t j = upper; j <= end; j++) move_record(out++, j);
    i = end + 1;
  }
  depth = out;
  for (size_t i = 0; i < out; i++)
    if (records[i].done && records[i].block) *records[i].block = static_cast<unsigned>(i + 1);
  // The held records, being needed, are all still there: the holds follow
  // them to their new places.
  if (new_index_capacity < before) {
    new_index_capacity = before;
    new_index = static_cast<unsigned *>(xrealloc(new_index, before * sizeof *new_index));
  }
  for (size_t i = 0; i < out; i++) new_index[records[i].slot] = static_cast<unsigned>(i);
  for (size_t i = 0; i < holding_depth; i++)
    if (holding[i] != 0 && holding[i] != BACKTRACE_RECORDED)
      holding[i] = new_index[holding[i] - 1] + 1;
  if (each_mark) each_mark(renumber_hold);
  publish();
  left_behind = 0;
  rearranging = 0;
}

// ---------------------------------------------------------------------------
// Writing, with plain writes on descriptor 2 from a buffer of its own.

char line_buffer[512];
size_t line_used = 0;

void flush_lines() {
  const char *p = line_buffer;
  while (line_used > 0) {
    ssize_t w = write(STDERR_FILENO, p, line_used);
    if (w <= 0) break;
    p += w;
    line_used -= static_cast<size_t>(w);
  }
  line_used = 0;
}

void put(const char *s, size_t n) {
  while (n > 0) {
    if (line_used == sizeof line_buffer) flush_lines();
    size_t k = sizeof line_buffer - line_used;
    if (k > n) k = n;
    for (size_t i = 0; i < k; i++) line_buffer[line_used + i] = s[i];
    line_used += k;
    s += k;
    n -= k;
  }
}

void put(const char *s) {
  size_t n = 0;
  while (s[n]) n++;
  put(s, n);
}

void put_number(uint64_t v) {
  char digits[24];
  size_t i = sizeof digits;
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  put(digits + i, sizeof digits - i);
}

/// One frame line: "PROGRAM:FILE:LINE: in NAME(`ARG', ...)", the location
/// left out when there is none, the arguments from the one numbered first
/// on, and " (N times)" for a repeated frame.
void put_frame(const call_record &r, const char *name, const char *args, int first, uint64_t repeat,
               const counted_string &lq, const counted_string &rq) {
  put(program_name);
  if (r.line) {
    put(":");
    put(r.file);
    put(":");
    put_number(static_cast<uint64_t>(r.line));
  }
  put(": in ");
  put(name);
  const char *end = r.text + r.length;
  const char *p = args;
  for (int i = 0; i < r.argc && p < end; i++) {
    char kind = *p++;
    const char *arg = p;
    while (p < end && *p) p++;
    size_t n = static_cast<size_t>(p - arg);
    p++;
    if (i < first) continue;
    put(i == first ? "(" : ", ");
    if (kind == ARG_BUILTIN) {
      put("<");
      put(arg, n);
      put(">");
    } else {
      put(lq.string, lq.length);
      put(arg, n);
      if (kind == ARG_CUT) put("...");
      put(rq.string, rq.length);
    }
  }
  if (r.argc > first) put(")");
  if (repeat > 1) {
    put(" (");
    put_number(repeat);
    put(" times)");
  }
  put("\n");
}

/// The lines of r: a builtin that passed a call on to a text macro shows
/// that macro's call, at its own place, above its own.
void put_record(const call_record &r, uint64_t repeat, const counted_string &lq,
                const counted_string &rq) {
  const char *args = r.length ? arguments_of(r) : nullptr;
  if (r.passed_on && r.to_macro) put_frame(r, r.text + strlen(r.text) + 1, args, 1, repeat, lq, rq);
  put_frame(r, r.name, args, 0, repeat, lq, rq);
}

void put_left_out(uint64_t calls) {
  put(program_name);
  put(": ... ");
  put_number(calls);
  put(calls == 1 ? " call left out\n" : " calls left out\n");
}

/// Doubles the room for records; out of line, so that beginning a call
/// saves no registers.
__attribute__((noinline)) void grow_records() {
  size_t size = capacity ? capacity * 2 : 64;
  auto *bigger = static_cast<call_record *>(xcalloc(size, sizeof(call_record)));
  if (capacity) memcpy(bigger, records, capacity * sizeof(call_record));
  holds = static_cast<uint32_t *>(xrealloc(holds, size * sizeof *holds));
  call_record *old = records;
  records = bigger;
  publish();
  capacity = size;
  free(old);
}

}  // namespace

void backtrace_start(void (*each_block_mark)(void (*visit)(unsigned *mark))) {
  each_mark = each_block_mark;
  backtracing = true;
  depth = 0;
  left_behind = 0;
}

void backtrace_write(const counted_string &lq, const counted_string &rq) {
  if (rearranging) return;
  size_t n = depth;
  const call_record *stack = records;
  // The innermost call in progress, when it is a builtin that passes
  // nothing on, is the one that gave the message, which names it already.
  size_t raiser = n;
  for (size_t i = n; i-- > 0;) {
    const call_record &r = stack[i];
    if (r.done) continue;
    if (r.builtin && r.passing == 0) raiser = i;
    break;
  }
  // Two passes over the frames, innermost first, runs of the same frame
  // taken as one: the first counts them, the second writes the innermost
  // and outermost ones and says how many calls were left out between.
  for (int pass = 0, frames = 0; pass < 2; pass++) {
    int index = 0;
    uint64_t skipped = 0;
    const call_record *run = nullptr;
    uint64_t repeat = 0;
    auto end_run = [&]() {
      if (run == nullptr) return;
      bool show = pass == 1 && (frames <= 2 * static_cast<int>(shown_at_each_end) ||
                                index < static_cast<int>(shown_at_each_end) ||
                                index >= frames - static_cast<int>(shown_at_each_end));
      if (show) {
        if (skipped) put_left_out(skipped);
        skipped = 0;
        put_record(*run, repeat, lq, rq);
      } else {
        skipped += repeat;
      }
      index++;
      run = nullptr;
    };
    for (size_t i = n; i-- > 0;) {
      const call_record &r = stack[i];
      if (i != raiser && shown(r)) {
        if (run && same_frame(*run, r)) {
          repeat += r.repeat;
        } else {
          end_run();
          run = &r;
          repeat = r.repeat;
        }
      }
      if (r.left_out) {
        end_run();
        skipped += r.left_out;
      }
    }
    end_run();
    if (pass == 1 && skipped) put_left_out(skipped);
    frames = index;
  }
  flush_lines();
}

void backtrace_enter_record(const symbol *sym) {
  if (depth == capacity) grow_records();
  size_t index = depth;
  call_record &r = records[index];
  r.block = &in_progress;
  holds[index] = 0;
  r.length = 0;
  r.argc = 0;
  // The symbol outlives the call (a call in progress keeps it), and the
  // name is copied only when the record outlives the call too. A builtin
  // shows only when it passes a call on, which names it again.
  r.name = sym->name;
  r.name_length = static_cast<uint32_t>(sym->name_length);
  r.file = current_file;
  r.line = current_line;
  r.done = false;
  r.builtin = sym->data.type == TOKEN_FUNC;
  r.passed_on = false;
  r.to_macro = false;
  r.passing = 0;
  r.repeat = 1;
  r.left_out = 0;
  publish();
  depth = index + 1;
}

void backtrace_grow_holding() {
  size_t &room = backtrace_now.holding_room;
  room = room ? room * 2 : 64;
  holding = static_cast<unsigned *>(xrealloc(holding, room * sizeof *holding));
}

void backtrace_leave_record(int argc, token_data **argv, unsigned *mark) {
  call_record *r = innermost_in_progress();
  if (r == nullptr) return;
  size_t index = static_cast<size_t>(r - records);
  // A macro's name and arguments are kept when its record outlives the
  // call (a builtin's only when it passed a call on): until then no
  // message comes from within it but of the calls in its arguments.
  if (!r->builtin && (mark || index + 1 != depth || holds[index])) {
    keep_call(*r, argc - 1, argv + 1, mark);
    return;
  }
  end_call(*r, mark);
}

void backtrace_block_popped(unsigned *mark) {
  unsigned m = *mark;
  *mark = 0;
  if (m & BACKTRACE_HOLD) {
    backtrace_release(m & ~BACKTRACE_HOLD);
    return;
  }
  size_t index = m - 1;
  assert(records[index].block == mark);
  records[index].block = nullptr;
  settle(index);
}

void backtrace_unheld(size_t index) { settle(index); }

void backtrace_register_passer(builtin_func *func) {
  builtin_func **passers = backtrace_now.passers;
  if (passers[0] == nullptr || passers[0] == func)
    passers[0] = func;
  else
    passers[1] = func;
}

void backtrace_pass_on(int argc, token_data **argv, bool to_macro) {
  call_record *r = innermost_in_progress();
  if (r == nullptr) return;
  if (r->passing++ == 0 && !r->passed_on) {
    // Its own name as it was called, the callee's name whole, then the
    // arguments it passes.
    r->length = 0;
    for (int i = 0; i < 2; i++) {
      const token_data *name = argv[i];
      const char *text = name->type == TOKEN_TEXT ? name->text : "";
      size_t n = strlen(text);
      if (i == 0) r->name_length = static_cast<uint32_t>(n);
      append_text(*r, 0, text, n);
    }
    keep_arguments(*r, r->length, argc - 1, argv + 1);
    r->to_macro = to_macro;
    publish();
    r->passed_on = true;
  }
}

void backtrace_passed_back() {
  call_record *r = innermost_in_progress();
  if (r && r->passing > 0) r->passing--;
}
