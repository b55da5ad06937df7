// Engine: the loop that reads the whole input token by token, the
// collection of argument lists (expanding calls inside them first), macro
// invocation with its bookkeeping, and the substitution of arguments into
// user macro bodies. Expansions are pushed back onto the input and reread.
// May use the input and output layers, the tracing and profile hooks, the
// registry, the symbol table and the ground.
#include "engine/macro.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/argref.h"
#include "engine/backtrace.h"
#include "engine/debug.h"
#include "engine/input.h"
#include "engine/output.h"
#include "engine/profile.h"
#include "ground/text.h"

int expansion_level = 0;
int macro_call_id = 0;

namespace {

obstack argc_stack;  // argument texts and records of the calls in progress
obstack argv_stack;  // one growing object: the argument pointer vectors

// Argument buffers of calls that begin in the middle of an outer argument's
// text, kept with their first chunk for the next such call instead of being
// made and released for every one.
constexpr int max_spare_arguments = 64;
obstack *spare_arguments[max_spare_arguments];
int spare_argument_count = 0;

/// An empty argument buffer of a call's own.
obstack *take_private_arguments() {
  if (spare_argument_count > 0) return spare_arguments[--spare_argument_count];
  auto *ob = new obstack;
  obstack_init(ob);
  return ob;
}

/// Empties a call's own argument buffer back to first, the call's first
/// object, and keeps it for the next call.
void give_back_private_arguments(obstack *ob, void *first) {
  obstack_free(ob, first);
  if (spare_argument_count < max_spare_arguments) {
    spare_arguments[spare_argument_count++] = ob;
  } else {
    obstack_free(ob, nullptr);
    delete ob;
  }
}

/// A call in progress, as the collection of argument vectors sees it: the
/// buffer its arguments are collected in and the vector it uses as its
/// argument vector, if any.
struct call_frame {
  call_frame *outer;      // the call in progress when this one began
  obstack *arguments;     // where its arguments are collected
  arg_vector *whole;      // the vector that is its argument vector, or null
};
call_frame *innermost_call = nullptr;

/// Hands the collector every root of the expansion layer: the text of each
/// argument being collected, every argument of the calls in progress, the
/// vectors they use as argument vectors, and the roots of the input.
void walk_argument_roots() {
  for (call_frame *f = innermost_call; f; f = f->outer) {
    if (f->whole) mark_vector_root(f->whole);
    if (size_t n = obstack_object_size(f->arguments))
      mark_text_root(static_cast<char *>(obstack_base(f->arguments)), n);
  }
  auto **args = static_cast<token_data **>(obstack_base(&argv_stack));
  size_t n = obstack_object_size(&argv_stack) / sizeof(token_data *);
  for (size_t i = 0; i < n; i++) mark_argument_root(args[i]);
  mark_input_roots();
}

/// Whether p, before end, holds a "(" that begins no quote or comment: the
/// start of an argument list, known without peeking a token.
inline bool opens_list(const char *p, const char *end) {
  return p < end && *p == '(' && byte_classes[static_cast<unsigned char>('(')] == BYTE_PAREN;
}

inline bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// Reads the text at the top of the input without cutting it into tokens
/// where it cannot begin a quote or a comment: plain bytes and names that
/// are not macros go straight to obs, or to the output (obs null) as far as
/// it has room for them. In an argument parentheses and commas are left to
/// the token reader. Stops at anything else, before a name that reaches
/// the end of the bytes in memory (it may continue beyond them), where the
/// output's room ends (the token reader writes the next token as it always
/// does, which may flush, grow or move a diversion, or fail, at the right
/// input location), and after the name of a macro to be expanded, which it
/// returns; the caller expands it, so that nested calls do not stack this
/// function's frame. *no_arguments tells whether the byte after that name
/// is known to be no "(". With sync lines every token of the output needs
/// its own line, so the token reader does all the work then.
symbol *read_plain_text(obstack *obs, bool *no_arguments) {
  if (!obs && sync_output) return nullptr;
  const byte_class paren = obs ? BYTE_SPECIAL : BYTE_PLAIN;
  while (true) {
    const char *end;
    const char *p = input_span(&end);
    if (p == nullptr) return nullptr;
    const char *limit = end;
    if (!obs) {
      size_t room = output_room();
      if (room < static_cast<size_t>(end - p)) limit = p + room;
    }
    const char *q = p;
    symbol *sym = nullptr;
    size_t length = 0;
    size_t newlines = 0;
    while (q < limit) {
      byte_class k = byte_classes[static_cast<unsigned char>(*q)];
      if (k <= BYTE_NEWLINE) {
        newlines += k;
        q++;
        continue;
      }
      if (k == BYTE_PAREN && paren == BYTE_PLAIN) {
        q++;
        continue;
      }
      if (k != BYTE_NAME) break;
      const char *r = skip_name_bytes(q + 1, end);
      // A name at the end of a text block goes on in the block below.
      if (r == end && name_continues_below_span()) break;
      length = static_cast<size_t>(r - q);
      if (maybe_defined(q, length)) {
        sym = find_symbol(q, length, hash_bytes(q, length));
        if (sym && sym->data.type != TOKEN_VOID) break;
        sym = nullptr;
      }
      if (r > limit) break;
      q = r;
    }
    if (q > p) {
      if (obs)
        obstack_grow(obs, p, q - p);
      else
        output_within_room(p, static_cast<size_t>(q - p));
    }
    if (sym == nullptr) {
      if (q > p) input_advance(q, newlines);
      if (q < end) return nullptr;
      continue;
    }
    input_advance(q + length, newlines);
    *no_arguments = q + length < end && q[length] != '(';
    if (sym->data.type != TOKEN_FUNC || !sym->needs_parens) return sym;
    if (!*no_arguments && (opens_list(q + length, end) || peek_token() == TOKEN_OPEN)) return sym;
    // Not a call after all: the name is text, written as its token would
    // be. It is still in the buffer while the byte after it is looked at.
    shipout_text(obs, q, static_cast<int>(length), 0);
  }
}

/// What `read_argument_text` stopped at.
enum argument_scan {
  SCAN_TOKEN,  // something for the token reader
  SCAN_MACRO,  // the name of a macro to expand, consumed
  SCAN_COMMA,  // the comma that ends the argument, consumed
  SCAN_CLOSE   // the parenthesis that ends the list, consumed
};

/// Skips the white space that begins an argument where it lies in memory
/// at the top of the input, as reading it token by token would.
void skip_argument_space() {
  const char *end;
  const char *p;
  while ((p = input_span(&end)) != nullptr) {
    const char *q = p;
    size_t newlines = 0;
    for (; q < end; q++) {
      unsigned char c = static_cast<unsigned char>(*q);
      byte_class k = byte_classes[c];
      if (k > BYTE_NEWLINE || !is_space(c)) break;
      newlines += k;
    }
    input_advance(q, newlines);
    if (q < end) return;
  }
}

/// The delimiters as `read_argument_text` tests them, taken again from the
/// quotes and comments whenever `rescan_generation` has moved on, as every
/// change of them moves it.
struct argument_delimiters {
  uint64_t generation = 0;  // of the delimiters below; 0 before the first
  bool one_byte_quotes;     // both quotes are one byte long
  unsigned char lq, rq;     // first bytes of the quotes
  int comment_start;        // first byte of the comment start, or -1
};
argument_delimiters argument_delimiters_now;

const argument_delimiters &current_argument_delimiters() {
  argument_delimiters &d = argument_delimiters_now;
  if (d.generation != rescan_generation) {
    d.generation = rescan_generation;
    d.one_byte_quotes = lquote.length == 1 && rquote.length == 1;
    d.lq = static_cast<unsigned char>(lquote.string[0]);
    d.rq = static_cast<unsigned char>(rquote.string[0]);
    d.comment_start = bcomm.length > 0 ? static_cast<unsigned char>(bcomm.string[0]) : -1;
  }
  return d;
}

/// Hot path of argument collection: reads the argument text at the top of
/// the input in bulk, as the token reader and `expand_token` would one
/// token at a time: plain bytes, names that are no macros, parentheses
/// (counted in *paren_level) and, with one-byte quotes, quoted strings that
/// end within the bytes in memory, whose text goes to obs without its outer
/// quotes. Stops at the comma or parenthesis that ends the argument, after
/// the name of a macro to expand (*sym, with *no_arguments as for
/// `read_plain_text`), and before anything else: comments, longer
/// delimiters, strings that go on beyond the bytes in memory, NUL bytes.
argument_scan read_argument_text(obstack *obs, int *paren_level, symbol **sym, bool *no_arguments) {
  const argument_delimiters &delimiters = current_argument_delimiters();
  const bool one_byte_quotes = delimiters.one_byte_quotes;
  const unsigned char lq = delimiters.lq;
  const unsigned char rq = delimiters.rq;
  const int comment_start = delimiters.comment_start;
  int level = *paren_level;
  while (true) {
    const char *end;
    const char *p = input_span(&end);
    if (p == nullptr) break;
    const char *q = p;
    size_t newlines = 0;
    argument_scan stop = SCAN_TOKEN;
    while (q < end) {
      unsigned char c = static_cast<unsigned char>(*q);
      byte_class k = byte_classes[c];
      if (k <= BYTE_NEWLINE) {
        newlines += k;
        q++;
        continue;
      }
      if (k == BYTE_PAREN) {
        if (c == '(') {
          level++;
        } else if (level > 0) {
          if (c == ')') level--;
        } else {
          stop = c == ',' ? SCAN_COMMA : SCAN_CLOSE;
          break;
        }
        q++;
        continue;
      }
      if (k == BYTE_NAME) {
        const char *r = skip_name_bytes(q + 1, end);
        if (r == end && name_continues_below_span()) break;
        size_t length = static_cast<size_t>(r - q);
        if (maybe_defined(q, length)) {
          symbol *found = find_symbol(q, length, hash_bytes(q, length));
          if (found && found->data.type != TOKEN_VOID) {
            if (q > p) obstack_grow(obs, p, q - p);
            input_advance(r, newlines);
            *paren_level = level;
            *no_arguments = r < end && *r != '(';
            if (found->data.type != TOKEN_FUNC || !found->needs_parens ||
                (!*no_arguments && (opens_list(r, end) || peek_token() == TOKEN_OPEN))) {
              *sym = found;
              return SCAN_MACRO;
            }
            // Not a call: the name is text. It is still in the buffer.
            obstack_grow(obs, q, length);
            p = q = nullptr;
            break;
          }
        }
        q = r;
        continue;
      }
      // A one-byte left quote that starts no comment opens a string; it is
      // taken here when its end lies in the same bytes.
      if (!one_byte_quotes || c != lq || static_cast<int>(c) == comment_start) break;
      // A NUL in a file's string is left to the token reader; a marker in
      // a text stays in the string when its text would read back as it is.
      const char *r = q + 1;
      int depth = 1;
      bool in_text = !input_span_is_file();
      while ((r = find_any(r, end, lq, rq, '\0')) < end) {
        unsigned char x = static_cast<unsigned char>(*r);
        if (x == '\0') {
          if (!in_text || !ref_reads_back(marker_at(r), lq, rq)) {
            r = end;
            break;
          }
          r += marker_size;
          continue;
        }
        if (x == rq) {
          if (--depth == 0) break;
        } else {
          depth++;
        }
        r++;
      }
      if (r == end) break;
      if (q > p) obstack_grow(obs, p, q - p);
      obstack_grow(obs, q + 1, r - q - 1);
      // In a file the lines before the string are counted apart from those
      // in it; a text has no lines to count, and one step takes both.
      if (!in_text) input_advance(q, newlines);
      input_advance(r + 1);
      newlines = 0;
      p = q = r + 1;
      // The block may be exhausted now; it is popped by the next span.
      if (q == end) break;
    }
    if (p == nullptr) continue;  // a name that is no call was written out
    if (q > p) obstack_grow(obs, p, q - p);
    if (stop != SCAN_TOKEN) {
      input_advance(q + 1, newlines);
      *paren_level = level;
      return stop;
    }
    input_advance(q, newlines);
    if (q < end) break;
  }
  *paren_level = level;
  return SCAN_TOKEN;
}

/// Finishes the argument collected in obs as one object: its text and,
/// behind it, its record, which it returns: the text, unless a builtin
/// reference took its place (*argp, else of type TOKEN_VOID).
inline token_data *finish_argument(obstack *obs, const token_data *argp) {
  size_t length = obstack_object_size(obs);
  // The record begins at the first multiple of its alignment after the NUL.
  size_t at = (length + alignof(token_data)) & ~(alignof(token_data) - 1);
  obstack_blank(obs, static_cast<ptrdiff_t>(at - length + sizeof(token_data)));
  char *text = static_cast<char *>(obstack_finish(obs));
  text[length] = '\0';
  auto *record = reinterpret_cast<token_data *>(text + at);
  if (argp->type == TOKEN_VOID)
    *record = token_data{TOKEN_TEXT, text, nullptr, length};
  else
    *record = *argp;
  return record;
}

/// What `take_arguments` did.
enum takeover {
  TAKE_NONE,     // no marker that reads back: nothing done
  TAKE_PARTIAL,  // all but the last argument taken; the last is text again
  TAKE_MORE,     // all taken; the last ended with a comma
  TAKE_LAST,     // all taken; the last ended the list
  TAKE_WHOLE     // the marker was the whole list: nothing pushed, see *whole
};

/// Where an argument begins and nothing has been collected for it: when
/// the input goes on with a marker whose arguments would be read back
/// exactly as they are (quoted strings under the quotes it was made with,
/// no comment or name beginning at its quote), they are taken over as the
/// arguments they are, without reading their text: all but the last are
/// appended to argptr; the last becomes *last when a comma or the closing
/// parenthesis follows the marker, and is otherwise given back to the
/// input as text, to begin the argument being collected. A marker that
/// ends the list of a call after no more than a few arguments before it
/// (argptr of size whole_mark, which holds argv[0], or a little more) is
/// left to the caller.
takeover take_arguments(obstack *argptr, size_t whole_mark, token_data **last, arg_ref *whole,
                        const char **file, int *line) {
  const char *end;
  const char *p = input_span(&end);
  if (p == nullptr || *p != '\0' || input_span_is_file()) return TAKE_NONE;
  if (lquote.length != 1 || rquote.length != 1) return TAKE_NONE;
  unsigned char lq = static_cast<unsigned char>(lquote.string[0]);
  unsigned char rq = static_cast<unsigned char>(rquote.string[0]);
  if (bcomm.length > 0 &&
      (static_cast<unsigned char>(bcomm.string[0]) == lq || bcomm.string[0] == ','))
    return TAKE_NONE;
  arg_ref ref = marker_at(p);
  if (!ref_reads_back(ref, lq, rq)) return TAKE_NONE;
  input_advance(p + marker_size);
  // Where the text of the marker would be read: an argument given back as
  // text begins here, as it would after the comma before it.
  *file = current_file;
  *line = current_line;
  pop_exhausted_input();
  const char *next_end;
  const char *next = input_span(&next_end);
  unsigned char after = next ? static_cast<unsigned char>(*next) : 0;
  bool ends = next && (after == ',' || after == ')') && byte_classes[after] == BYTE_PAREN;
  if (ends && after == ')' &&
      obstack_object_size(argptr) - whole_mark < max_lent_slots * sizeof(token_data *)) {
    input_advance(next + 1);
    *whole = ref;
    return TAKE_WHOLE;
  }
  if (ref.count > 1) append_ref_pointers(argptr, ref, ref.count - 1);
  if (ends) {
    input_advance(next + 1);
    *last = ref_argument(ref, ref.count - 1);
    return after == ',' ? TAKE_MORE : TAKE_LAST;
  }
  arg_ref rest = ref;
  rest.first += ref.count - 1;
  rest.count = 1;
  push_ref_text(rest);
  return TAKE_PARTIAL;
}

/// `take_arguments` where the argument being collected is still empty:
/// 1 when that ended the argument with a comma, 0 when it ended the list,
/// -1 when the argument goes on (nothing taken, or its last part given
/// back as text).
int argument_taken_over(obstack *argptr, size_t whole_mark, token_data **taken, arg_ref *whole,
                        const char **file, int *line) {
  const char *taken_file;
  int taken_line;
  switch (take_arguments(argptr, whole_mark, taken, whole, &taken_file, &taken_line)) {
    case TAKE_MORE:
      return 1;
    case TAKE_LAST:
      return 0;
    case TAKE_WHOLE:
      *taken = ref_argument(*whole, 0);
      return 0;
    case TAKE_PARTIAL:
      // The argument goes on from the last one given back: it begins where
      // the marker was.
      *file = taken_file;
      *line = taken_line;
      return -1;
    default:
      return -1;
  }
}

/// Collects one argument into obs and sets *taken to its record there
/// (*argp holds a builtin reference that makes up the argument while it is
/// collected); true when it ended with a comma, false at the closing
/// parenthesis. Arguments taken over from a marker where the argument
/// begins go to argptr, and the last of them to *taken; a marker that ends
/// the list after a few arguments (argptr not much beyond whole_mark, the
/// size with argv[0] of the call) goes to *whole instead, and *taken is set
/// to its first argument.
bool expand_argument(obstack *obs, token_data *argp, obstack *argptr, size_t whole_mark,
                     token_data **taken, arg_ref *whole) {
  const char *file = current_file;
  int line = current_line;
  argp->type = TOKEN_VOID;

  token_data td;
  token_type t = TOKEN_EOF;
  // White space in memory is skipped in bulk; where the argument then goes
  // on in memory, its first token is not white space, and the bulk reader
  // takes it.
  skip_argument_space();
  const char *span_end;
  const char *span = input_span(&span_end);
  bool scan_first = span != nullptr;
  if (scan_first && *span == '\0') {
    int ended = argument_taken_over(argptr, whole_mark, taken, whole, &file, &line);
    if (ended >= 0) return ended;
    scan_first = input_span(&span_end) != nullptr;
  }
  if (!scan_first) {
    do {
      t = next_token(&td, nullptr);
    } while (t == TOKEN_SIMPLE && is_space(static_cast<unsigned char>(td.text[0])));
  }

  int paren_level = 0;
  while (true) {
    if (scan_first) {
      scan_first = false;
    } else {
      switch (t) {
        case TOKEN_COMMA:
        case TOKEN_CLOSE:
          if (paren_level == 0) {
            *taken = finish_argument(obs, argp);
            return t == TOKEN_COMMA;
          }
          [[fallthrough]];
        case TOKEN_OPEN:
        case TOKEN_SIMPLE:
          if (td.text[0] == '(')
            paren_level++;
          else if (td.text[0] == ')')
            paren_level--;
          expand_token(obs, t, &td, line);
          break;

        case TOKEN_EOF:
          qd_error_at_line(1, 0, file, line, "ERROR: end of file in argument list");
          break;

        case TOKEN_WORD:
        case TOKEN_STRING:
          expand_token(obs, t, &td, line);
          break;

        case TOKEN_MACDEF:
          if (obstack_object_size(obs) == 0) {
            argp->type = TOKEN_FUNC;
            argp->text = nullptr;
            argp->func = td.func;
          }
          break;

        default:
          qd_error(warning_status, 0, "INTERNAL ERROR: bad token type in expand_argument ()");
          abort();
      }
    }
    bool no_arguments;
    symbol *sym;
    argument_scan scan;
    while ((scan = read_argument_text(obs, &paren_level, &sym, &no_arguments)) == SCAN_MACRO) {
      expand_macro(sym, no_arguments);
      // A call that is all the argument holds so far may have left a
      // marker to take over.
      const char *after_end;
      const char *after = input_span(&after_end);
      if (after && *after == '\0' && obstack_object_size(obs) == 0 && argp->type == TOKEN_VOID) {
        int ended = argument_taken_over(argptr, whole_mark, taken, whole, &file, &line);
        if (ended >= 0) return ended;
      }
    }
    if (scan != SCAN_TOKEN) {
      *taken = finish_argument(obs, argp);
      return scan == SCAN_COMMA;
    }
    t = next_token(&td, nullptr);
  }
}

/// Collects the argument list of a call of sym: argv[0] and each argument
/// are put into arguments, and pointers to them appended to argptr;
/// arguments taken over from markers are appended as the pointers they
/// are. Returns the copy of argv[0], where the call's storage in arguments
/// begins. When the list ends with a marker after a few arguments, the
/// arguments before it are appended and *whole holds the marker (else its
/// vector is null).
token_data *collect_arguments(symbol *sym, obstack *argptr, obstack *arguments, bool no_arguments,
                              arg_ref *whole) {
  whole->vector = nullptr;
  token_data td;
  td.type = TOKEN_TEXT;
  td.text = sym->name;
  td.func = nullptr;
  td.length = sym->name_length;
  auto *name = static_cast<token_data *>(obstack_copy(arguments, &td, sizeof td));
  obstack_ptr_grow(argptr, name);

  if (no_arguments) return name;
  // Hot path: a "(" in memory is consumed where it lies; td is not needed
  // as its token, only as the argument's builtin record.
  const char *end;
  const char *open = input_span(&end);
  if (open && opens_list(open, end))
    input_advance(open + 1);
  else if (peek_token() == TOKEN_OPEN)
    next_token(&td, nullptr);
  else
    return name;
  size_t whole_mark = obstack_object_size(argptr);
  bool more;
  do {
    token_data *arg;
    more = expand_argument(arguments, &td, argptr, whole_mark, &arg, whole);
    if (whole->vector) {
      discard_token_text();
      return name;
    }
    // Records taken over from a marker are texts.
    if (!sym->accepts_builtin_args && arg->type == TOKEN_FUNC)
      *arg = token_data{TOKEN_TEXT, const_cast<char *>(""), nullptr, 0};
    obstack_ptr_grow(argptr, arg);
  } while (more);
  // The list may have ended where it was read in bulk, after a long token.
  discard_token_text();
  return name;
}

}  // namespace

void expand_input() {
  obstack_init(&argc_stack);
  obstack_init(&argv_stack);
  set_argument_roots(walk_argument_roots);
  token_data td;
  int line;
  token_type t;
  while (true) {
    bool no_arguments;
    while (symbol *sym = read_plain_text(nullptr, &no_arguments))
      expand_macro(sym, no_arguments, true);
    if ((t = next_token(&td, &line)) == TOKEN_EOF) break;
    expand_token(nullptr, t, &td, line);
    // With no call in progress and no marker left on the input, nothing
    // can refer to the vectors of argument lists any more.
    if (argument_vectors_alive() && marked_text_blocks() == 0) release_argument_vectors();
  }
  if (argument_vectors_alive()) release_argument_vectors();
  while (spare_argument_count > 0) {
    obstack *ob = spare_arguments[--spare_argument_count];
    obstack_free(ob, nullptr);
    delete ob;
  }
  set_argument_roots(nullptr);
  obstack_free(&argc_stack, nullptr);
  obstack_free(&argv_stack, nullptr);
}

void expand_token(obstack *obs, token_type t, token_data *td, int line) {
  switch (t) {
    case TOKEN_EOF:
    case TOKEN_MACDEF:
      break;

    case TOKEN_STRING:
    case TOKEN_OPEN:
    case TOKEN_COMMA:
    case TOKEN_CLOSE:
    case TOKEN_SIMPLE:
      if (!obs && argument_vectors_alive() && has_markers(td->text, td->length)) {
        // A string that holds markers goes out with their text.
        obstack flat;
        obstack_init(&flat);
        append_flat_text(&flat, td->text, td->length);
        shipout_text(nullptr, static_cast<char *>(obstack_base(&flat)),
                     static_cast<int>(obstack_object_size(&flat)), line);
        obstack_free(&flat, nullptr);
      } else {
        shipout_text(obs, td->text, static_cast<int>(td->length), line);
      }
      break;

    case TOKEN_WORD: {
      size_t length = td->length;
      symbol *sym = maybe_defined(td->text, length)
                        ? find_symbol(td->text, length, hash_bytes(td->text, length))
                        : nullptr;
      if (sym == nullptr || sym->data.type == TOKEN_VOID ||
          (sym->data.type == TOKEN_FUNC && sym->needs_parens && peek_token() != TOKEN_OPEN))
        shipout_text(obs, td->text, static_cast<int>(length), line);
      else
        expand_macro(sym, false, obs == nullptr);
      break;
    }

    default:
      qd_error(warning_status, 0, "INTERNAL ERROR: bad token type in expand_token ()");
      abort();
  }
}

namespace {

/// Whether the expansion of sym, read back where text goes to the output,
/// would be copied through unchanged: a text definition without argument
/// references, of nothing but plain bytes and names that are no macros
/// (checked once per state of the table and delimiters), not ending in a
/// name that the input after the call would continue, and taken by the
/// output as it is. Then reading it back can be skipped.
bool expansion_goes_out_as_is(symbol *sym) {
  if (sym->data.type != TOKEN_TEXT || sync_output) return false;
  const char *text = sym->data.text;
  if (sym->plain_generation != rescan_generation) {
    const char *p = text;
    bool plain = true;
    while (*p) {
      byte_class k = byte_classes[static_cast<unsigned char>(*p)];
      if (*p == '$') {
        plain = false;
        break;
      }
      if (k <= BYTE_NEWLINE || k == BYTE_PAREN) {
        p++;
        continue;
      }
      if (k != BYTE_NAME) {
        plain = false;
        break;
      }
      const char *name = p++;
      while (name_bytes.of[static_cast<unsigned char>(*p)]) p++;
      size_t length = static_cast<size_t>(p - name);
      if (maybe_defined(name, length)) {
        symbol *other = find_symbol(name, length, hash_bytes(name, length));
        if (other && other->data.type != TOKEN_VOID) {
          plain = false;
          break;
        }
      }
    }
    sym->plain_generation = rescan_generation;
    sym->plain_body = plain;
    sym->body_length = static_cast<size_t>(p - text);
  }
  if (!sym->plain_body) return false;
  size_t n = sym->body_length;
  if (n > 0 && name_bytes.of[static_cast<unsigned char>(text[n - 1])]) {
    int c = peek_input();
    if (c < 256 && name_bytes.of[c]) return false;
  }
  return n <= output_room();
}

}  // namespace

namespace {

/// A copy of the argument texts that hold markers, written out, in new
/// records allocated in arguments: what a builtin that reads its arguments
/// as NUL-terminated texts, and a trace line, must see.
void write_out_arguments(int argc, token_data **argv, obstack *arguments) {
  for (int i = 1; i < argc; i++) {
    token_data *a = argv[i];
    if (a->type != TOKEN_TEXT || !has_markers(a->text, a->length)) continue;
    append_flat_text(arguments, a->text, a->length);
    size_t length = obstack_object_size(arguments);
    obstack_1grow(arguments, '\0');
    char *text = static_cast<char *>(obstack_finish(arguments));
    auto *flat = static_cast<token_data *>(obstack_alloc(arguments, sizeof(token_data)));
    flat->type = TOKEN_TEXT;
    flat->text = text;
    flat->func = nullptr;
    flat->length = length;
    argv[i] = flat;
  }
}

/// Tells the profile what the call produced: the expansion it pushed, or
/// the block pushed in its place (out of line, so that a run without a
/// profile carries none of it).
[[gnu::noinline]] void profile_produced(const char *expanded, bool pushed_block) {
  profile_leave(expanded || pushed_block ? isp : nullptr, expanded,
                expanded ? top_text_length() : 0, expanded && top_text_marked());
}

}  // namespace

void expand_macro(symbol *sym, bool no_arguments, bool to_output) {
  // Expansions read to their end are removed first, as reading on would
  // remove them, so that the calls they held are over when this one
  // begins, whichever reader saw the name.
  if (profiling || backtracing) {
    pop_exhausted_input();
    if (profiling) profile_enter(sym);
    if (backtracing) backtrace_enter(sym);
  }
  const char *start_file = current_file;
  int start_line = current_line;

  sym->active_calls++;
  expansion_level++;
  if (nesting_limit > 0 && expansion_level > nesting_limit)
    qd_error(1, 0, "recursion limit of %d exceeded, use -L<N> to change it", nesting_limit);

  int my_call_id = ++macro_call_id;
  bool traced = (debug_level & DEBUG_TRACE_ALL) || sym->traced;

  size_t argv_base = obstack_object_size(&argv_stack);
  bool use_argc_stack = obstack_object_size(&argc_stack) == 0;
  obstack *arguments = use_argc_stack ? &argc_stack : take_private_arguments();

  if (traced && (debug_level & DEBUG_TRACE_CALL))
    trace_prepre(sym->name, expansion_level, my_call_id);

  call_frame frame{innermost_call, arguments, nullptr};
  innermost_call = &frame;
  arg_ref whole;
  token_data *name = collect_arguments(sym, &argv_stack, arguments, no_arguments, &whole);
  frame.whole = whole.vector;

  // The argument vector: the pointers collected on argv_stack, or, for a
  // list that ends with a marker, the vector's own pointers, with the slots
  // before them lent to argv[0] and the arguments before the marker for the
  // call (those stay on argv_stack too, as roots of the collection). Where
  // there are not slots enough, the marker's pointers follow the others.
  int pushed =
      static_cast<int>((obstack_object_size(&argv_stack) - argv_base) / sizeof(token_data *));
  auto *collected =
      reinterpret_cast<token_data **>(static_cast<char *>(obstack_base(&argv_stack)) + argv_base);
  int argc = pushed;
  token_data **argv = collected;
  arg_loan loan;
  loan.vector = nullptr;
  if (whole.vector) {
    argc = pushed + static_cast<int>(whole.count);
    argv = lend_argument_slots(whole, collected, pushed, &loan);
    if (!argv) {
      append_ref_pointers(&argv_stack, whole, whole.count);
      pushed = argc;
      argv = reinterpret_cast<token_data **>(static_cast<char *>(obstack_base(&argv_stack)) +
                                             argv_base);
    }
  }

  // Only text macros and the builtins that say so read markers; the others
  // get the arguments written out, in a vector of their own.
  bool flat_arguments = !sym->takes_markers;
  if ((flat_arguments || traced) && argument_vectors_alive()) {
    bool any = false;
    for (int i = 1; i < argc && !any; i++)
      any = argv[i]->type == TOKEN_TEXT && has_markers(argv[i]->text, argv[i]->length);
    if (any) {
      if (loan.vector) {
        obstack_blank(&argv_stack, -static_cast<ptrdiff_t>(pushed * sizeof(token_data *)));
        obstack_grow(&argv_stack, argv, argc * sizeof(token_data *));
        end_argument_loan(&loan);
        argv = reinterpret_cast<token_data **>(static_cast<char *>(obstack_base(&argv_stack)) +
                                               argv_base);
        pushed = argc;
      }
      flat_arguments = true;
      write_out_arguments(argc, argv, arguments);
    }
  }

  const char *end_file = current_file;
  int end_line = current_line;
  current_file = start_file;
  current_line = start_line;

  if (profiling) profile_arguments(argc, argv, whole.vector ? &whole : nullptr);
  if (traced) trace_pre(sym->name, expansion_level, my_call_id, argc, argv);

  if (to_output && !traced && expansion_goes_out_as_is(sym)) {
    output_within_room(sym->data.text, sym->body_length);
    if (profiling) profile_leave(nullptr, sym->data.text, sym->body_length, false);
    if (backtracing) [[unlikely]]
      backtrace_leave(argc, argv, nullptr);
  } else {
    pop_exhausted_input();
    input_block *below = isp;
    unsigned long pushes = file_and_builtin_pushes();
    obstack *expansion = push_string_init();
    call_macro(sym, argc, argv, expansion);
    int marked_before = marked_text_blocks();
    // The expansion of a macro that reads markers may hold them; any other
    // holds none, and ends at a NUL it may hold.
    const char *expanded = push_string_finish(sym->takes_markers);
    if (traced) {
      if (expanded && marked_text_blocks() > marked_before) {
        // The trace shows the text of the markers.
        obstack flat;
        obstack_init(&flat);
        append_flat_text(&flat, expanded, top_text_length());
        obstack_1grow(&flat, '\0');
        trace_post(sym->name, expansion_level, my_call_id, argc,
                   static_cast<char *>(obstack_finish(&flat)));
        obstack_free(&flat, nullptr);
      } else {
        trace_post(sym->name, expansion_level, my_call_id, argc, expanded);
      }
    }
    // The call's expansion is the block it pushed: its text, or the file
    // or builtin reference it pushed in its place (not the text of a
    // marker that dnl read into).
    bool pushed_block = file_and_builtin_pushes() != pushes && isp && isp->prev == below;
    if (profiling) profile_produced(expanded, pushed_block);
    if (backtracing) [[unlikely]]
      backtrace_leave(argc, argv, expanded || pushed_block ? isp : nullptr);
  }

  current_file = end_file;
  current_line = end_line;

  expansion_level--;
  if (--sym->active_calls <= 0 && sym->deleted) free_symbol(sym);

  end_argument_loan(&loan);
  innermost_call = frame.outer;
  if (use_argc_stack)
    obstack_free(&argc_stack, name);
  else
    give_back_private_arguments(arguments, name);
  obstack_blank(&argv_stack, -static_cast<ptrdiff_t>(pushed * sizeof(token_data *)));
  // A call leaves both argument buffers as it found them.
  assert(obstack_object_size(&argv_stack) == argv_base);
  assert(!use_argc_stack || obstack_object_size(&argc_stack) == 0);
}

void call_macro(symbol *sym, int argc, token_data **argv, obstack *expansion) {
  switch (sym->data.type) {
    case TOKEN_FUNC:
      sym->data.func(expansion, argc, argv);
      break;
    case TOKEN_TEXT:
      expand_user_macro(expansion, sym, argc, argv);
      break;
    default:
      qd_error(warning_status, 0, "INTERNAL ERROR: bad symbol type in call_macro ()");
      abort();
  }
}

void append_argument(obstack *obs, const token_data *arg) {
  if (arg->type == TOKEN_TEXT) obstack_grow(obs, arg->text, arg->length);
}

namespace {

/// What a step of a body plan appends after its run of literal text.
enum body_ref : int {
  REF_NOTHING = -1,  // nothing: the end of the text, or an argument number too large
  REF_COUNT = -2,    // $#: the number of arguments
  REF_JOINED = -3,   // $*: the arguments joined by commas
  REF_QUOTED = -4    // $@: the arguments quoted, as a list
                     // (0 and up: $N, the argument of that number)
};

/// One step of a text macro's expansion: a run of the definition's text
/// copied as it is, then the argument reference that ended it.
struct body_step {
  size_t offset;  // start of the run in the text
  size_t length;  // bytes of the run
  int ref;        // argument number, or a body_ref
};

}  // namespace

/// The steps that make up the expansion of a text definition: the text cut
/// at its argument references (a "$" before anything else is text), so that
/// a call copies runs and arguments without searching the text again.
struct body_plan {
  bool one_digit;  // made with `no_zoq_extensions`: "$" takes one digit
  bool counts;     // a step is $#
  size_t count;    // steps that follow this header
};

namespace {

body_step *plan_steps(body_plan *plan) { return reinterpret_cast<body_step *>(plan + 1); }

/// Makes (again) the plan of sym's text definition under the current
/// meaning of "$" followed by digits.
body_plan *make_body_plan(symbol *sym) {
  const char *text = sym->data.text;
  size_t dollars = 0;
  for (const char *p = text; (p = strchr(p, '$')) != nullptr; p++) dollars++;
  forget_body_plan(sym);
  auto *plan =
      static_cast<body_plan *>(xmalloc(sizeof(body_plan) + (dollars + 1) * sizeof(body_step)));
  plan->one_digit = no_zoq_extensions != 0;
  plan->counts = false;
  plan->count = 0;
  body_step *steps = plan_steps(plan);
  const char *run = text;
  auto add_step = [&](const char *run_end, int ref, const char *next) {
    steps[plan->count++] =
        body_step{static_cast<size_t>(run - text), static_cast<size_t>(run_end - run), ref};
    run = next;
  };
  const char *p = text;
  while ((p = strchr(p, '$')) != nullptr) {
    const char *after = p + 1;
    unsigned char c = static_cast<unsigned char>(*after);
    if (c >= '0' && c <= '9') {
      long i = 0;
      const char *q = after;
      if (plan->one_digit) {
        i = c - '0';
        q++;
      } else {
        bool overflow = false;
        for (; *q >= '0' && *q <= '9'; q++) {
          if (!overflow) {
            i = i * 10 + (*q - '0');
            if (i > INT_MAX) overflow = true;
          }
        }
        if (overflow) i = REF_NOTHING;
      }
      add_step(p, static_cast<int>(i), q);
      p = q;
    } else if (c == '#' || c == '*' || c == '@') {
      int ref = c == '#' ? REF_COUNT : c == '*' ? REF_JOINED : REF_QUOTED;
      if (ref == REF_COUNT) plan->counts = true;
      add_step(p, ref, after + 1);
      p = after + 1;
    } else {
      p = after;  // the "$" stays in the run
    }
  }
  add_step(run + strlen(run), REF_NOTHING, nullptr);
  sym->plan = plan;
  return plan;
}

/// Bytes that a reference appends, $@ aside; count is the text of $#.
size_t reference_size(int ref, int argc, token_data **argv, size_t count) {
  if (ref >= 0) return ref < argc && argv[ref]->type == TOKEN_TEXT ? argv[ref]->length : 0;
  if (ref == REF_COUNT) return count;
  if (ref != REF_JOINED) return 0;
  size_t size = argc > 2 ? static_cast<size_t>(argc - 2) : 0;
  for (int a = 1; a < argc; a++)
    if (argv[a]->type == TOKEN_TEXT) size += argv[a]->length;
  return size;
}

/// Copies an argument's text to out, as `append_argument` appends it.
char *copy_argument(char *out, const token_data *arg) {
  if (arg->type != TOKEN_TEXT) return out;
  copy_bytes(out, arg->text, arg->length);
  return out + arg->length;
}

}  // namespace

void expand_user_macro(obstack *obs, symbol *sym, int argc, token_data **argv) {
  body_plan *plan = sym->plan;
  if (plan == nullptr || plan->one_digit != (no_zoq_extensions != 0)) plan = make_body_plan(sym);
  const char *text = sym->data.text;
  const body_step *steps = plan_steps(plan);
  std::string_view count = plan->counts ? ntoa_text(argc - 1, 10) : std::string_view();
  for (size_t first = 0; first < plan->count;) {
    // The steps up to the next $@ append a size known in advance: room for
    // them is made once, and they are copied without further checks.
    size_t last = first;
    size_t size = steps[first].length + reference_size(steps[first].ref, argc, argv, count.size());
    while (steps[last].ref != REF_QUOTED && last + 1 < plan->count) {
      last++;
      size += steps[last].length + reference_size(steps[last].ref, argc, argv, count.size());
    }
    size_t before = obstack_object_size(obs);
    obstack_blank(obs, static_cast<ptrdiff_t>(size));
    char *out = static_cast<char *>(obstack_base(obs)) + before;
    for (size_t s = first; s <= last; s++) {
      const body_step &step = steps[s];
      copy_bytes(out, text + step.offset, step.length);
      out += step.length;
      if (step.ref >= 0) {
        if (step.ref < argc) out = copy_argument(out, argv[step.ref]);
      } else if (step.ref == REF_COUNT) {
        copy_bytes(out, count.data(), count.size());
        out += count.size();
      } else if (step.ref == REF_JOINED) {
        for (int a = 1; a < argc; a++) {
          if (a > 1) *out++ = ',';
          out = copy_argument(out, argv[a]);
        }
      }
    }
    assert(out == static_cast<char *>(obstack_base(obs)) + before + size);
    // $@ appends through the writer of argument lists, which may leave
    // markers. Noted here too: through indir the call is another macro's.
    if (steps[last].ref == REF_QUOTED && append_argument_list(obs, argc, argv, 1, lquote, rquote))
      note_expansion_markers();
    first = last + 1;
  }
}
