// Engine: the stack of input blocks (files, texts read back, builtin
// references), the wrap-up text saved for the end of input, the input
// location, and the token reader that cuts characters into tokens. The
// reader never expands anything; that is the expansion loop's job. The
// delimiters it reads by are set in their own module. May use the
// delimiters, the output layer, the tracing and profile hooks, the symbol
// table and the ground.
#include "engine/input.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/argref.h"
#include "engine/backtrace.h"
#include "engine/debug.h"
#include "engine/output.h"
#include "engine/profile.h"
#include "engine/reader.h"
#include "engine/symtab.h"
#include "ground/text.h"

bool input_change = false;
bool token_text_held = false;

input_block *isp;

unsigned long block_pushes;

namespace {

obstack *current_input;  // blocks of the input stack and their texts
obstack *wrapup_stack;   // blocks and texts of the saved wrap-up text
obstack file_names;      // names of every file pushed, kept to the end
obstack token_stack;     // text of the current token
void *token_bottom;      // mark to which token_stack is emptied

input_block *wsp;            // top of the wrap-up stack
input_block *next;           // text block under construction, or null
int marked_blocks;           // text blocks on the input stack that hold markers
bool expansion_marked;       // a marker was appended to the text under construction
size_t token_cut;            // length of the token text up to a NUL read from a file

bool start_of_input_line;

inline bool is_name_char(int c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

void pop_input();

/// Appends a byte read one at a time to the token text. A NUL comes only
/// from a file; the text, taken as NUL-terminated, ends at the first.
inline void append_token_byte(int ch) {
  if (ch == '\0' && token_cut == SIZE_MAX) token_cut = obstack_object_size(&token_stack);
  obstack_1grow(&token_stack, ch);
}

/// The text of every one-byte token.
constexpr auto one_byte_texts = [] {
  struct table {
    char of[256][2];
  } t{};
  for (int c = 0; c < 256; c++) t.of[c][0] = static_cast<char>(c);
  return t;
}();

/// Consumes the next character. Hot path: an unread byte of a text block
/// or of a file's buffer on top of the stack is taken in place; everything
/// else goes through next_char_1.
inline int next_char() {
  if (isp && !input_change) {
    if (isp->kind == BLOCK_TEXT) {
      unsigned char c = static_cast<unsigned char>(*isp->u.u_t.text);
      if (c != '\0') {
        isp->u.u_t.text++;
        return c;
      }
    } else if (isp->kind == BLOCK_FILE && !isp->u.u_f.at_eof) {
      file_reader *r = isp->u.u_f.reader;
      if (r->ptr < r->end) {
        if (start_of_input_line) {
          start_of_input_line = false;
          current_line = ++isp->source_line;
        }
        unsigned char c = static_cast<unsigned char>(*r->ptr++);
        if (c == '\n') start_of_input_line = true;
        return c;
      }
    }
  }
  return next_char_1();
}

/// The next character without consuming it; text blocks and file buffers
/// are looked at in place.
inline int peek_char() {
  if (isp) {
    if (isp->kind == BLOCK_TEXT) {
      unsigned char c = static_cast<unsigned char>(*isp->u.u_t.text);
      if (c != '\0') return c;
    } else if (isp->kind == BLOCK_FILE && !isp->u.u_f.at_eof) {
      file_reader *r = isp->u.u_f.reader;
      if (r->ptr < r->end) return static_cast<unsigned char>(*r->ptr);
    }
  }
  return peek_input();
}

obstack *new_arena() {
  auto *ob = new obstack;
  obstack_init(ob);
  return ob;
}

void discard_text_under_construction() {
  if (next) {
    obstack_free(current_input, next);
    next = nullptr;
  }
}

/// Writes out the quoted text of the block on top of the input, which then
/// is a text block. Text under construction is discarded, as reading on
/// beyond it would.
void write_out_quoted(input_block *b) {
  discard_text_under_construction();
  shared_text *t = b->u.u_q.text;
  size_t n = b->u.u_q.length;
  unsigned char lq = b->u.u_q.lq;
  unsigned char rq = b->u.u_q.rq;
  auto *text = static_cast<char *>(obstack_alloc(current_input, n + 3));
  text[0] = static_cast<char>(lq);
  memcpy(text + 1, t->bytes, n);
  text[n + 1] = static_cast<char>(rq);
  text[n + 2] = '\0';
  shared_text_release(t);
  b->kind = BLOCK_TEXT;
  b->u.u_t.text = text;
  b->u.u_t.end = text + n + 2;
  b->u.u_t.has_markers = 0;
  input_change = true;
}

void pop_input() {
  if (profiling) profile_block_popped(isp);
  if (backtracing) [[unlikely]]
    if (isp->backtrace_record) backtrace_block_popped(&isp->backtrace_record);
  input_block *below = isp->prev;
  switch (isp->kind) {
    case BLOCK_TEXT:
      if (isp->u.u_t.has_markers) marked_blocks--;
      break;
    case BLOCK_BUILTIN:
      break;
    case BLOCK_FILE:
      if ((debug_level & DEBUG_TRACE_INPUT) && debug) {
        debug_message_prefix();
        if (below)
          xfprintf(debug, "input reverted to %s, line %d\n", below->source_name,
                   below->source_line);
        else
          xfprintf(debug, "input exhausted\n");
      }
      if (isp->u.u_f.reader->error) {
        qd_error(warning_status, 0, "read error");
        if (isp->u.u_f.close_when_done) fclose(isp->u.u_f.stream);
        retcode = 1;
      } else if (isp->u.u_f.close_when_done && fclose(isp->u.u_f.stream) == EOF) {
        qd_error(warning_status, errno, "error reading file");
        retcode = 1;
      }
      reader_free(isp->u.u_f.reader);
      start_of_input_line = isp->u.u_f.saved_line_start;
      output_current_line = -1;
      break;
    default:
      qd_error(warning_status, 0, "INTERNAL ERROR: input stack botch in pop_input ()");
      abort();
  }
  obstack_free(current_input, isp);
  next = nullptr;
  isp = below;
  input_change = true;
}

/// `pop_input` of a text block. Hot path: every expansion read to its end
/// is popped here; only the profile takes the general path.
inline void pop_text_input() {
  if (profiling) {
    pop_input();
    return;
  }
  if (backtracing) [[unlikely]]
    if (isp->backtrace_record) backtrace_block_popped(&isp->backtrace_record);
  input_block *below = isp->prev;
  if (isp->u.u_t.has_markers) marked_blocks--;
  obstack_free(current_input, isp);
  next = nullptr;
  isp = below;
  input_change = true;
}

/// Appends to the token buffer the bytes in memory at the top of the input
/// up to the next candidate delimiter byte, so quoted strings are copied in
/// bulk. With one-byte quotes the whole string body is scanned here;
/// returns true when the closing quote was found (and consumed), with
/// *depth updated.
bool scan_quoted_text(int *depth) {
  const char *end;
  const char *p = input_span(&end);
  if (p == nullptr) return false;
  const unsigned char lq = static_cast<unsigned char>(lquote.string[0]);
  const unsigned char rq = static_cast<unsigned char>(rquote.string[0]);
  const bool in_text = !input_span_is_file();
  const char *start = p;
  if (lquote.length == 1 && rquote.length == 1) {
    // The depth stays in a local while the scan jumps from delimiter to
    // delimiter; a byte equal to the right quote is tested first. A NUL
    // stops the scan: in a file it is read as a byte of its own; in a text
    // it begins a marker, which stays in the string as it is when its text
    // would leave the depth where it was, and is read out otherwise.
    int d = *depth;
    while ((p = find_any(p, end, lq, rq, '\0')) < end) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '\0') {
        if (!in_text || !ref_reads_back(marker_at(p), lq, rq)) break;
        p += marker_size;
        continue;
      }
      if (c == rq) {
        if (--d > 0) {
          p++;
          continue;
        }
      } else {
        // A nested string: its quotes, and those after it, are counted in
        // bulk up to the end of this one, or a NUL.
        d++;
        p = find_quote_end(p + 1, end, lq, rq, &d);
        if (p == end || *p == '\0') continue;
      }
      // p is the right quote that ends the string.
      *depth = 0;
      obstack_grow(&token_stack, start, p - start);
      input_advance(p + 1);
      return true;
    }
    *depth = d;
  } else {
    p = find_any(p, end, lq, rq, '\0');
  }
  obstack_grow(&token_stack, start, p - start);
  input_advance(p);
  return false;
}

/// Appends to the token buffer the bytes in memory at the top of the input
/// up to the next possible end of the comment.
void scan_comment_text() {
  const char *end;
  const char *p = input_span(&end);
  if (p == nullptr) return;
  // A NUL is left to the reader: a byte of a file, or a marker, read out.
  const char *stop = find_either(p, end, static_cast<unsigned char>(ecomm.string[0]), '\0');
  obstack_grow(&token_stack, p, stop - p);
  input_advance(stop);
}

/// Appends to the token buffer the name bytes in memory at the top of the
/// input, span after span.
void scan_name_text() {
  const char *end;
  const char *p;
  while ((p = input_span(&end)) != nullptr) {
    const char *q = skip_name_bytes(p, end);
    obstack_grow(&token_stack, p, q - p);
    input_advance(q);
    if (q < end) return;
  }
}

/// Tries to match s against the coming input. The characters read are
/// given back on failure, and also on success unless consume is set.
bool match_input(const char *s, bool consume) {
  int ch = peek_char();
  if (ch != static_cast<unsigned char>(*s)) return false;
  if (s[1] == '\0') {
    if (consume) next_char();
    return true;
  }
  next_char();
  size_t n = 1;
  bool result = true;
  for (const char *t = s + 1; *t; t++) {
    ch = peek_char();
    if (ch != static_cast<unsigned char>(*t)) {
      result = false;
      break;
    }
    next_char();
    n++;
  }
  if (result && consume) return true;
  obstack *h = push_string_init();
  obstack_grow(h, s, n);
  push_string_finish();
  return result;
}

/// Delimiter test after ch has been consumed.
inline bool match_consumed(int ch, const counted_string &d) {
  return d.length > 0 && ch != '\0' && ch == static_cast<unsigned char>(d.string[0]) &&
         (d.length == 1 || match_input(d.string + 1, true));
}

/// Delimiter test on a character only peeked at.
inline bool match_peeked(int ch, const counted_string &d) {
  return d.length > 0 && ch != '\0' && ch == static_cast<unsigned char>(d.string[0]) &&
         match_input(d.string, false);
}

}  // namespace

void input_init() {
  current_file = "";
  current_line = 0;
  current_input = new_arena();
  wrapup_stack = new_arena();
  obstack_init(&file_names);
  obstack_init(&token_stack);
  obstack_1grow(&token_stack, '\0');
  token_bottom = obstack_finish(&token_stack);
  isp = wsp = next = nullptr;
  start_of_input_line = false;
  set_quotes(nullptr, nullptr);
  set_comment("#", "\n");
  trace_quotes = {&lquote, &rquote};
}

void push_file(FILE *stream, const char *title, bool close_when_done) {
  discard_text_under_construction();
  block_pushes++;
  if ((debug_level & DEBUG_TRACE_INPUT) && debug) {
    debug_message_prefix();
    xfprintf(debug, "input read from %s\n", title);
  }
  auto *i = static_cast<input_block *>(obstack_alloc(current_input, sizeof(input_block)));
  i->kind = BLOCK_FILE;
  i->backtrace_record = 0;
  if (close_when_done) {
    i->u.u_f.reader = reader_new(fileno(stream));
    i->u.u_f.stream = stream;
  } else {
    // Standard input: one reader for the whole run, which goes on where it
    // stopped, past an earlier end of file unless a read error was seen.
    i->u.u_f.reader = stdin_reader();
    reader_rewind_eof(i->u.u_f.reader);
    i->u.u_f.stream = nullptr;
  }
  i->source_name = obstack_copy0(&file_names, title, strlen(title));
  i->source_line = 1;
  i->u.u_f.at_eof = false;
  i->u.u_f.close_when_done = close_when_done;
  i->u.u_f.saved_line_start = start_of_input_line;
  input_change = true;
  output_current_line = -1;
  i->prev = isp;
  isp = i;
}

void push_macro(builtin_func *fn) {
  discard_text_under_construction();
  block_pushes++;
  auto *i = static_cast<input_block *>(obstack_alloc(current_input, sizeof(input_block)));
  i->kind = BLOCK_BUILTIN;
  i->backtrace_record = 0;
  i->source_name = current_file;
  i->source_line = current_line;
  i->u.builtin_fn = fn;
  input_change = true;
  i->prev = isp;
  isp = i;
}

void push_quoted_text(shared_text *t, size_t length, unsigned char lq, unsigned char rq) {
  discard_text_under_construction();
  auto *i = static_cast<input_block *>(obstack_alloc(current_input, sizeof(input_block)));
  i->kind = BLOCK_QUOTED;
  i->backtrace_record = 0;
  i->source_name = current_file;
  i->source_line = current_line;
  shared_text_hold(t);
  i->u.u_q.text = t;
  i->u.u_q.length = length;
  i->u.u_q.lq = lq;
  i->u.u_q.rq = rq;
  input_change = true;
  i->prev = isp;
  isp = i;
}

shared_text *top_quoted_text(size_t *length, unsigned char *lq, unsigned char *rq) {
  if (isp == nullptr || isp->kind != BLOCK_QUOTED) return nullptr;
  *length = isp->u.u_q.length;
  *lq = isp->u.u_q.lq;
  *rq = isp->u.u_q.rq;
  return isp->u.u_q.text;
}

const char *write_out_quoted_text(const input_block *below) {
  if (isp == nullptr || isp->prev != below || isp->kind != BLOCK_QUOTED) return nullptr;
  write_out_quoted(isp);
  return isp->u.u_t.text;
}

void drop_quoted_text() {
  input_block *below = isp->prev;
  obstack_free(current_input, isp);
  next = nullptr;
  isp = below;
  input_change = true;
}

void pop_exhausted_input_slow() {
  while (exhausted_text(isp) && !next)
    pop_text_input();
}

obstack *push_string_init() {
  if (next) {
    qd_error(warning_status, 0, "INTERNAL ERROR: recursive push_string!");
    abort();
  }
  next = static_cast<input_block *>(obstack_alloc(current_input, sizeof(input_block)));
  next->kind = BLOCK_TEXT;
  next->backtrace_record = 0;
  next->source_name = current_file;
  next->source_line = current_line;
  return current_input;
}

namespace {

/// The header of the exhausted text block b, on top of the input, taken
/// over for the text block to be built, its text released; false (nothing
/// changed) unless b and the text after it lie in the arena's current
/// chunk, where the release only moves the free pointer back to where the
/// text began.
bool reuse_exhausted_header(input_block *b) {
  const obstack::chunk *chunk = current_input->current;
  char *header = reinterpret_cast<char *>(b);
  // Where the text began: the header's end rounded up to 16 bytes, as the
  // arena placed it.
  char *text = header + sizeof(input_block);
  text += -reinterpret_cast<uintptr_t>(text) & 15;
  if (header < chunk->contents || text > current_input->chunk_limit) return false;
  if (backtracing) [[unlikely]]
    if (b->backtrace_record) backtrace_block_popped(&b->backtrace_record);
  if (b->u.u_t.has_markers) marked_blocks--;
  isp = b->prev;
  input_change = true;
  obstack_free(current_input, text);
  b->backtrace_record = 0;
  b->source_name = current_file;
  b->source_line = current_line;
  next = b;
  return true;
}

}  // namespace

obstack *push_expansion_over_exhausted() {
  input_block *b = isp;
  if (!next && !profiling) {
    // Of the exhausted text blocks on top, the lowest gives its header.
    for (input_block *below = b->prev; exhausted_text(below); below = b->prev) {
      pop_text_input();
      b = below;
    }
    if (reuse_exhausted_header(b)) return current_input;
  }
  pop_exhausted_input_slow();
  return push_string_init();
}

void note_expansion_markers() { expansion_marked = true; }

void for_each_backtrace_mark(void (*visit)(unsigned *mark)) {
  for (input_block *b = isp; b; b = b->prev)
    if (b->backtrace_record) visit(&b->backtrace_record);
}

void push_ref_text(const arg_ref &ref) {
  obstack *h = push_string_init();
  append_ref_text(h, ref, false);
  push_string_finish(true);
}

int marked_text_blocks() { return marked_blocks; }

void mark_input_roots() {
  for (input_block *b = isp; b; b = b->prev)
    if (b->kind == BLOCK_TEXT && b->u.u_t.has_markers)
      mark_text_root(b->u.u_t.text, static_cast<size_t>(b->u.u_t.end - b->u.u_t.text));
  if (next) {
    if (size_t n = obstack_object_size(current_input))
      mark_text_root(static_cast<char *>(obstack_base(current_input)), n);
  }
}

size_t top_text_length() {
  return isp && isp->kind == BLOCK_TEXT ? static_cast<size_t>(isp->u.u_t.end - isp->u.u_t.text) : 0;
}

bool top_text_marked() { return isp && isp->kind == BLOCK_TEXT && isp->u.u_t.has_markers; }

const char *push_string_finish(bool nul_only_in_markers) {
  if (!next) return nullptr;
  const char *result = nullptr;
  size_t len = obstack_object_size(current_input);
  if (len > 0) {
    if (nul_only_in_markers && !expansion_marked && argument_vectors_alive())
      expansion_marked = has_markers(static_cast<char *>(obstack_base(current_input)), len);
    obstack_1grow(current_input, '\0');
    next->u.u_t.text = static_cast<char *>(obstack_finish(current_input));
    // A text without markers ends at its first NUL, which only a builtin's
    // result can hold; in a text with markers every NUL begins one.
    next->u.u_t.has_markers = expansion_marked;
    bool counted = expansion_marked || nul_only_in_markers;
    next->u.u_t.end = next->u.u_t.text + (counted ? len : strlen(next->u.u_t.text));
    if (expansion_marked) marked_blocks++;
    next->prev = isp;
    isp = next;
    input_change = true;
    result = isp->u.u_t.text;
  } else {
    obstack_free(current_input, next);
  }
  next = nullptr;
  expansion_marked = false;
  return result;
}

void push_wrapup(const char *text) {
  auto *i = static_cast<input_block *>(obstack_alloc(wrapup_stack, sizeof(input_block)));
  i->prev = wsp;
  i->kind = BLOCK_TEXT;
  i->backtrace_record = 0;
  i->source_name = current_file;
  i->source_line = current_line;
  size_t len = strlen(text);
  i->u.u_t.text = obstack_copy0(wrapup_stack, text, len);
  i->u.u_t.end = i->u.u_t.text + strlen(i->u.u_t.text);
  i->u.u_t.has_markers = false;
  wsp = i;
}

bool pop_wrapup() {
  next = nullptr;
  marked_blocks = 0;
  expansion_marked = false;
  obstack_free(current_input, nullptr);
  delete current_input;
  current_input = nullptr;
  isp = nullptr;
  if (wsp == nullptr) {
    obstack_free(&token_stack, nullptr);
    obstack_free(&file_names, nullptr);
    obstack_free(wrapup_stack, nullptr);
    delete wrapup_stack;
    wrapup_stack = nullptr;
    return false;
  }
  current_input = wrapup_stack;
  wrapup_stack = new_arena();
  isp = wsp;
  wsp = nullptr;
  input_change = true;
  return true;
}

namespace {

/// The next character delivered by block or the blocks below it.
int peek_from(input_block *block) {
  for (; block; block = block->prev) {
    switch (block->kind) {
      case BLOCK_TEXT: {
        const char *p = block->u.u_t.text;
        if (p < block->u.u_t.end) {
          // A marker's text begins with its left quote.
          return *p != '\0' ? static_cast<unsigned char>(*p) : marker_at(p).lq;
        }
        break;
      }
      case BLOCK_FILE: {
        // A byte in the buffer is looked at in place; an empty buffer is
        // refilled, which a terminal answers with its next line.
        file_reader *r = block->u.u_f.reader;
        if (reader_fill(r)) return static_cast<unsigned char>(*r->ptr);
        block->u.u_f.at_eof = true;
        break;
      }
      case BLOCK_BUILTIN:
        return CHAR_MACRO;
      case BLOCK_QUOTED:
        // Its text begins with its left quote.
        return block->u.u_q.lq;
      default:
        qd_error(warning_status, 0, "INTERNAL ERROR: input stack botch in peek_input ()");
        abort();
    }
  }
  return CHAR_EOF;
}

}  // namespace

int peek_input() { return peek_from(isp); }

bool name_continues_below_span() {
  if (isp->kind != BLOCK_TEXT) return true;
  int c = peek_from(isp->prev);
  return c < 256 && name_bytes.of[c];
}

int next_char_1() {
  while (true) {
    if (isp == nullptr) {
      current_file = "";
      current_line = 0;
      return CHAR_EOF;
    }
    if (input_change) {
      current_file = isp->source_name;
      current_line = isp->source_line;
      input_change = false;
    }
    switch (isp->kind) {
      case BLOCK_TEXT: {
        char *p = isp->u.u_t.text;
        if (p < isp->u.u_t.end) {
          if (*p != '\0') {
            isp->u.u_t.text++;
            return static_cast<unsigned char>(*p);
          }
          // A marker read byte by byte: its text is read in its place.
          // A builtin reading its input (dnl) leaves no expansion, as
          // where it reads on into a file or a block below.
          isp->u.u_t.text += marker_size;
          discard_text_under_construction();
          push_ref_text(marker_at(p));
          continue;
        }
        break;
      }
      case BLOCK_FILE: {
        if (start_of_input_line) {
          start_of_input_line = false;
          current_line = ++isp->source_line;
        }
        file_reader *r = isp->u.u_f.reader;
        if (!isp->u.u_f.at_eof && reader_fill(r)) {
          unsigned char c = static_cast<unsigned char>(*r->ptr++);
          if (c == '\n') start_of_input_line = true;
          return c;
        }
        break;
      }
      case BLOCK_BUILTIN:
        pop_input();
        return CHAR_MACRO;
      case BLOCK_QUOTED:
        // Read by something other than the argument collector: written
        // out, and then read.
        write_out_quoted(isp);
        continue;
      default:
        qd_error(warning_status, 0, "INTERNAL ERROR: input stack botch in next_char ()");
        abort();
    }
    pop_input();
  }
}

const char *input_span_slow(const char **end) {
  while (isp != nullptr) {
    switch (isp->kind) {
      case BLOCK_TEXT: {
        char *p = isp->u.u_t.text;
        if (p == isp->u.u_t.end) {
          // Exhausted: popped now, as reading the next character would.
          pop_text_input();
          continue;
        }
        *end = isp->u.u_t.end;
        return p;
      }
      case BLOCK_FILE: {
        file_reader *r = isp->u.u_f.reader;
        if (isp->u.u_f.at_eof) return nullptr;
        // Refill the buffer; the end of the file is left to the reader.
        if (!reader_fill(r)) {
          isp->u.u_f.at_eof = true;
          return nullptr;
        }
        *end = r->end;
        return r->ptr;
      }
      default:
        return nullptr;
    }
  }
  return nullptr;
}

namespace {

/// Consumes a file block's buffered bytes up to `to`, of which `newlines`
/// are newlines: a byte read after a newline starts the next line.
void advance_file(const char *to, size_t newlines) {
  bool ends_line = to[-1] == '\n';
  size_t lines = start_of_input_line + newlines - ends_line;
  if (lines > 0) current_line = isp->source_line += static_cast<int>(lines);
  start_of_input_line = ends_line;
  isp->u.u_f.reader->ptr = const_cast<char *>(to);
}

/// Common start of input_advance: the location of a new top block.
inline void reload_location() {
  if (input_change) {
    current_file = isp->source_name;
    current_line = isp->source_line;
    input_change = false;
  }
}

}  // namespace

void input_advance_slow(const char *to) {
  // Nothing consumed, nothing changes: a new top block's location is taken
  // up only when a byte of it is read.
  const char *p = isp->u.u_f.reader->ptr;
  if (p == to) return;
  reload_location();
  size_t newlines = 0;
  for (const char *nl = p; (nl = static_cast<const char *>(memchr(nl, '\n', to - nl))); nl++)
    newlines++;
  advance_file(to, newlines);
}

void input_advance_slow(const char *to, size_t newlines) {
  if (isp->u.u_f.reader->ptr != to) {
    reload_location();
    advance_file(to, newlines);
  }
}

void init_macro_token(token_data *td) {
  if (isp == nullptr || isp->kind != BLOCK_BUILTIN) {
    qd_error(warning_status, 0, "INTERNAL ERROR: bad call to init_macro_token ()");
    abort();
  }
  td->type = TOKEN_FUNC;
  td->text = nullptr;
  td->func = isp->u.builtin_fn;
}

token_type next_token(token_data *td, int *line) {
  int dummy;
  if (!line) line = &dummy;
  obstack_free(&token_stack, token_bottom);
  token_text_held = true;

  int ch = peek_char();
  if (ch == CHAR_EOF) {
    next_char();
    return TOKEN_EOF;
  }
  if (ch == CHAR_MACRO) {
    init_macro_token(td);
    next_char();
    return TOKEN_MACDEF;
  }

  ch = next_char();
  *line = current_line;
  // Hot path: a byte that can begin neither a name, a quote nor a comment
  // is a token of its own, whose text is kept in a table of one-byte texts.
  if (byte_classes[ch] <= BYTE_NEWLINE || byte_classes[ch] == BYTE_PAREN) {
    td->type = TOKEN_TEXT;
    td->text = const_cast<char *>(one_byte_texts.of[ch]);
    td->func = nullptr;
    td->length = 1;
    return ch == '('   ? TOKEN_OPEN
           : ch == ',' ? TOKEN_COMMA
           : ch == ')' ? TOKEN_CLOSE
                       : TOKEN_SIMPLE;
  }
  const char *file = current_file;
  token_type type;
  token_cut = SIZE_MAX;

  if (match_consumed(ch, bcomm)) {
    obstack_grow(&token_stack, bcomm.string, bcomm.length);
    while (true) {
      if (ecomm.length > 0) scan_comment_text();
      ch = next_char();
      if (ch == CHAR_EOF) qd_error_at_line(1, 0, file, *line, "ERROR: end of file in comment");
      if (match_consumed(ch, ecomm)) {
        obstack_grow(&token_stack, ecomm.string, ecomm.length);
        break;
      }
      if (ch != CHAR_MACRO) append_token_byte(ch);
    }
    type = TOKEN_STRING;
  } else if (is_name_start(ch)) {
    obstack_1grow(&token_stack, ch);
    scan_name_text();
    while (is_name_char(ch = peek_char())) {
      next_char();
      obstack_1grow(&token_stack, ch);
    }
    type = TOKEN_WORD;
  } else if (match_consumed(ch, lquote)) {
    int depth = 1;
    while (true) {
      if (scan_quoted_text(&depth)) break;
      ch = next_char();
      if (ch == CHAR_EOF) qd_error_at_line(1, 0, file, *line, "ERROR: end of file in string");
      if (match_consumed(ch, rquote)) {
        if (--depth == 0) break;
        obstack_grow(&token_stack, rquote.string, rquote.length);
      } else if (match_consumed(ch, lquote)) {
        depth++;
        obstack_grow(&token_stack, lquote.string, lquote.length);
      } else if (ch != CHAR_MACRO) {
        append_token_byte(ch);
      }
    }
    type = TOKEN_STRING;
  } else {
    append_token_byte(ch);
    switch (ch) {
      case '(':
        type = TOKEN_OPEN;
        break;
      case ',':
        type = TOKEN_COMMA;
        break;
      case ')':
        type = TOKEN_CLOSE;
        break;
      default:
        type = TOKEN_SIMPLE;
        break;
    }
  }

  size_t length = obstack_object_size(&token_stack);
  obstack_1grow(&token_stack, '\0');
  td->type = TOKEN_TEXT;
  td->text = static_cast<char *>(obstack_finish(&token_stack));
  td->func = nullptr;
  td->length = length < token_cut ? length : token_cut;
  return type;
}

void discard_token_text_slow() {
  obstack_free(&token_stack, token_bottom);
  token_text_held = false;
}

token_type peek_token() {
  int ch = peek_char();
  if (ch == CHAR_EOF) return TOKEN_EOF;
  if (ch == CHAR_MACRO) return TOKEN_MACDEF;
  // A parenthesis or comma that begins no delimiter is itself the token.
  if (byte_classes[ch] == BYTE_PAREN)
    return ch == '(' ? TOKEN_OPEN : ch == ',' ? TOKEN_COMMA : TOKEN_CLOSE;
  if (match_peeked(ch, bcomm)) return TOKEN_STRING;
  if (is_name_start(ch)) return TOKEN_WORD;
  if (match_peeked(ch, lquote)) return TOKEN_STRING;
  switch (ch) {
    case '(':
      return TOKEN_OPEN;
    case ',':
      return TOKEN_COMMA;
    case ')':
      return TOKEN_CLOSE;
    default:
      return TOKEN_SIMPLE;
  }
}

void skip_line() {
  const char *file = current_file;
  int line = current_line;
  int ch;
  while ((ch = next_char()) != CHAR_EOF && ch != '\n') {
  }
  if (ch == CHAR_EOF)
    qd_error_at_line(warning_status, 0, file, line, "Warning: end of file treated as newline");
  if (file != current_file || line != current_line) input_change = true;
}
