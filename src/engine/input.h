// Engine: the input layer and token reader: the stack of input files,
// texts and builtin references, the wrap-up text, the input location, and
// the token reader; the quote and comment delimiters it reads by are set in
// engine/delimiters.h. May use the delimiters, the output layer (to mark
// the output's line as lost), the tracing hooks, the profile hook of popped
// blocks, the symbol table and the ground.
#ifndef QD_ENGINE_INPUT_H
#define QD_ENGINE_INPUT_H

#include <bit>
#include <cstdint>
#include <cstdio>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/delimiters.h"
#include "engine/reader.h"
#include "ground/diag.h"
#include "ground/options.h"
#include "ground/text.h"
#include "ground/types.h"

struct arg_ref;

/// Input characters beyond the 256 byte values.
enum { CHAR_EOF = 256, CHAR_MACRO = 257 };

/// Kinds of input block.
enum input_kind { BLOCK_TEXT = 0, BLOCK_FILE = 1, BLOCK_BUILTIN = 2, BLOCK_QUOTED = 3 };

/// One entry of the input stack or of the wrap-up stack.
struct input_block {
  input_block *prev;          // block below, null at the bottom
  input_kind kind;            // which member of u is in use
  unsigned backtrace_record;  // under --backtrace, what the backtrace knows
                              // the block as (the expansion of a call it has
                              // a record of, or of a builtin's call that holds
                              // a record); 0: nothing
  const char *source_name;    // file name reported while the block is read
  int source_line;            // line being read (files) or location at push
  union {
    struct {
      char *text;        // read position
      char *end;         // end of the text, where a NUL follows it; a
                         // NUL before it begins a marker
      bool has_markers;  // the text holds markers of argument lists
    } u_t;
    struct {
      shared_text *text;  // the text, held by the block
      size_t length;      // bytes of it the block stands for
      unsigned char lq;   // the quotes it stands between
      unsigned char rq;
    } u_q;  // BLOCK_QUOTED: a text between one-byte quotes, not written out
    struct {
      file_reader *reader;            // the buffer the file is read through
      FILE *stream;                   // stream to close when done, or null
      unsigned at_eof : 1;            // end of file seen by peek_input
      unsigned close_when_done : 1;   // close the stream when popped
      unsigned saved_line_start : 1;  // start_of_input_line when pushed
    } u_f;
    builtin_func *builtin_fn;  // BLOCK_BUILTIN: the builtin delivered
  } u;
};

/// Top of the input stack (null when it is empty). Owned by the input
/// layer; the bulk readers look at it through `input_span`.
extern input_block *isp;

/// Set whenever the location must be reloaded from the top block.
extern bool input_change;

/// Starts the input layer: location, buffers, default delimiters.
void input_init();
/// Pushes a file block; title is copied and kept to the end of the run.
void push_file(FILE *stream, const char *title, bool close_when_done);
/// Pushes a block that delivers one builtin reference.
void push_macro(builtin_func *fn);
/// Pushes a block that reads as the first length bytes of t between the
/// one-byte quotes lq and rq, in place of the text under construction; the
/// block holds t. The argument collector may take the text over as it is
/// (`drop_quoted_text`); any other reader gets it written out first, as a
/// text block in its place.
void push_quoted_text(shared_text *t, size_t length, unsigned char lq, unsigned char rq);
/// When the block on top of the input is one of `push_quoted_text`, its
/// text, with its length and quotes; else null.
shared_text *top_quoted_text(size_t *length, unsigned char *lq, unsigned char *rq);
/// Pops that block unread; its hold of the text passes to the caller.
void drop_quoted_text();
/// When the block on top of the input is one of `push_quoted_text`, pushed
/// on below, writes its text out and returns it (valid until read): for a
/// trace, profile or backtrace that shows a call's expansion. Else null.
const char *write_out_quoted_text(const input_block *below);
/// Whether b (may be null) is a text block read to its end.
inline bool exhausted_text(const input_block *b) {
  return b && b->kind == BLOCK_TEXT && b->u.u_t.text == b->u.u_t.end;
}
/// Pops the text blocks at the top of the input that have been read to
/// their end, as reading the next character would, so that an expansion
/// ending in a call does not keep its block while the call is expanded.
/// Hot path of every call: a top block with bytes left is answered inline.
void pop_exhausted_input_slow();
inline void pop_exhausted_input() {
  if (exhausted_text(isp)) pop_exhausted_input_slow();
}
/// Opens the text block under construction; the caller appends to the
/// returned buffer.
obstack *push_string_init();
/// `pop_exhausted_input`, then `push_string_init`: the text block of a
/// call's expansion. Hot path of every call: an exhausted text block on top
/// lends its header to the new block instead of being popped.
obstack *push_expansion_over_exhausted();
inline obstack *push_expansion_init() {
  if (exhausted_text(isp)) return push_expansion_over_exhausted();
  return push_string_init();
}
/// Tells that a marker of an argument list was appended to the text under
/// construction, so that its NULs are read as markers.
void note_expansion_markers();
/// Bytes of the text block on top of the input, from its read position.
size_t top_text_length();
/// Whether the block on top of the input is a text that holds markers.
bool top_text_marked();
/// Pushes the text a reference stands for (markers inside its arguments
/// kept) as a text block, to be read next.
void push_ref_text(const arg_ref &ref);
/// Number of text blocks on the input stack that hold markers.
int marked_text_blocks();
/// Number of file and builtin-reference blocks pushed so far; read by
/// `file_and_builtin_pushes`.
extern unsigned long block_pushes;
/// Number of file and builtin-reference blocks pushed so far.
inline unsigned long file_and_builtin_pushes() { return block_pushes; }
/// Calls visit on the backtrace mark of every block on the input stack
/// that has one.
void for_each_backtrace_mark(void (*visit)(unsigned *mark));
/// Hands the unread text of every text block that holds markers, and the
/// text under construction, to the collection of argument vectors.
void mark_input_roots();
/// Pushes the appended text; returns it (valid until read) or null when
/// nothing was appended or the block was discarded.
/// nul_only_in_markers: the text was written by a macro that passes markers
/// on and holds no other NUL; without it, a text that holds no marker ends
/// at its first NUL, as a builtin's result does.
const char *push_string_finish(bool nul_only_in_markers = false);
/// Saves a copy of text, with the current location, for the end of input.
void push_wrapup(const char *text);
/// Moves the saved wrap-up text onto the input; false (and all input
/// storage released) when there is none.
bool pop_wrapup();
/// The next character, not consumed.
int peek_input();
/// The next character, consumed (slow path of `next_char`).
int next_char_1();
/// The unread bytes of the top input block that are in memory, from the
/// returned pointer up to *end (at least one byte); exhausted text blocks
/// are popped and an empty file buffer is refilled first. Null when the
/// top block delivers a builtin or a quoted text not written out (which
/// the token reader writes out), a file is at its end, or there is no
/// input. Hot path of the bulk readers: a text block with unread bytes is
/// answered inline.
const char *input_span_slow(const char **end);
inline const char *input_span(const char **end) {
  input_block *top = isp;
  if (top) {
    if (top->kind == BLOCK_TEXT) {
      if (top->u.u_t.text < top->u.u_t.end) {
        *end = top->u.u_t.end;
        return top->u.u_t.text;
      }
    } else if (top->kind == BLOCK_FILE && !top->u.u_f.at_eof) {
      file_reader *r = top->u.u_f.reader;
      if (r->ptr < r->end) {
        *end = r->end;
        return r->ptr;
      }
    }
  }
  return input_span_slow(end);
}
/// Whether the current span is a file's buffer, whose bytes may hold NULs
/// (a text block's only as markers).
inline bool input_span_is_file() { return isp->kind == BLOCK_FILE; }
/// Whether a name that reaches the end of the current span may continue
/// after it: for a text block, whether the blocks below deliver a name
/// byte next; for a file buffer, always (it is not looked beyond).
bool name_continues_below_span();
/// Bytes that continue a name.
inline constexpr auto name_bytes = [] {
  struct table {
    bool of[256];
  } t{};
  for (int c = 0; c < 256; c++)
    t.of[c] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
  return t;
}();
/// The first byte of [p, end) that continues no name, or end. Hot path of
/// the bulk readers, which meet a name at every word: with SSE2 (every
/// x86-64 processor) 16 bytes are classified at once, as letters (in either
/// case, the 0x20 bit set), digits and underscores; the last bytes of a
/// span, and other machines, go byte by byte.
inline const char *skip_name_bytes(const char *p, const char *end) {
#ifdef __SSE2__
  // A byte is in [lo, lo + n) when, moved by 0x80 - lo, it is below
  // n - 128 as a signed byte.
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i to_letters = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
  const __m128i letters = _mm_set1_epi8(static_cast<char>(26 - 128));
  const __m128i to_digits = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i digits = _mm_set1_epi8(static_cast<char>(10 - 128));
  const __m128i underscore = _mm_set1_epi8('_');
  for (; end - p >= 16; p += 16) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(w, case_bit), to_letters), letters);
    __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(w, to_digits), digits);
    __m128i name = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(w, underscore));
    unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xffff;
    if (others) return p + std::countr_zero(others);
  }
#endif
  while (p < end && name_bytes.of[static_cast<unsigned char>(*p)]) p++;
  return p;
}
/// The end of a quoted string under the one-byte quotes lq and rq, searched
/// from p with *depth the nesting depth there: the right quote that brings
/// the depth to 0, or the first NUL (a marker, or a byte of a file, left to
/// the caller), whichever comes first, or end; *depth is the depth left
/// before it. A byte that is both quotes is a right quote. Hot path of the
/// bulk readers, which meet nested quotes in every long string: with SSE2,
/// 16 bytes are classified at once and every quote among them is counted
/// from the masks, without a new search after each one.
inline const char *find_quote_end(const char *p, const char *end, unsigned char lq,
                                  unsigned char rq, int *depth) {
  int d = *depth;
#ifdef __SSE2__
  const __m128i vl = _mm_set1_epi8(static_cast<char>(lq));
  const __m128i vr = _mm_set1_epi8(static_cast<char>(rq));
  const __m128i vz = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, vz)));
    unsigned right = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, vr)));
    unsigned left = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, vl)));
    for (unsigned any = nul | right | left; any; any &= any - 1) {
      int i = std::countr_zero(any);
      unsigned bit = 1u << i;
      if (nul & bit) {
        *depth = d;
        return p + i;
      }
      if (right & bit) {
        if (--d == 0) {
          *depth = 0;
          return p + i;
        }
      } else {
        d++;
      }
    }
  }
#endif
  for (; p < end; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\0') break;
    if (c == rq) {
      if (--d == 0) break;
    } else if (c == lq) {
      d++;
    }
  }
  *depth = d;
  return p;
}

/// Consumes the bytes of the current span up to `to` in a text block: the
/// location of a block that has just come on top is taken up when the
/// first of its bytes is consumed.
inline void advance_text_block(input_block *top, const char *to) {
  if (input_change) [[unlikely]] {
    if (top->u.u_t.text == to) return;
    current_file = top->source_name;
    current_line = top->source_line;
    input_change = false;
  }
  top->u.u_t.text = const_cast<char *>(to);
}
/// Consumes the bytes of the current span up to `to`, keeping the input
/// location up to date as reading them one by one would.
/// Hot path of the bulk readers: a text block only moves its read pointer,
/// and takes up its location first when it has just come on top; a file's
/// buffer goes through the out-of-line part.
void input_advance_slow(const char *to);
inline void input_advance(const char *to) {
  input_block *top = isp;
  if (top->kind == BLOCK_TEXT) {
    advance_text_block(top, to);
    return;
  }
  input_advance_slow(to);
}
/// The same, when the caller has counted the newlines among those bytes.
void input_advance_slow(const char *to, size_t newlines);
inline void input_advance(const char *to, size_t newlines) {
  input_block *top = isp;
  if (top->kind == BLOCK_TEXT) {
    advance_text_block(top, to);
    return;
  }
  input_advance_slow(to, newlines);
}
/// Sets td to the builtin of the top block.
void init_macro_token(token_data *td);

/// Reads one token; line (may be null) receives the line of its first
/// character. The token's text stays valid until the next call.
token_type next_token(token_data *td, int *line);
/// Releases the text of the last token read, as reading the next one
/// would, for readers that consume input in bulk: a long quoted string
/// does not keep its buffer beyond the argument list it ended in.
/// Hot path of every argument list: when no token was read since the last
/// release, there is nothing to release and nothing is called.
void discard_token_text_slow();
extern bool token_text_held;  // a token was read since its text was last released
inline void discard_token_text() {
  if (token_text_held) discard_token_text_slow();
}
/// Kind of the next token, nothing consumed.
token_type peek_token();
/// Discards input up to and including the next newline.
void skip_line();

#endif
