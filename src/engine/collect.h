// Engine: argument collection, shared only within the expansion layer: the
// stacks of the calls in progress, their own argument buffers and frames,
// and, inline, the bulk reader of argument text and the collection of an
// argument list. Running the calls it meets is the expansion loop's job,
// reached through the functions handed to `begin_argument_collection`.
// May use the input and output layers, the argument references, the
// symbol table and the ground.
#ifndef QD_ENGINE_COLLECT_H
#define QD_ENGINE_COLLECT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/argref.h"
#include "engine/input.h"
#include "engine/output.h"
#include "engine/symtab.h"
#include "ground/diag.h"
#include "ground/options.h"
#include "ground/text.h"
#include "ground/types.h"

/// Argument texts and records of the calls in progress.
extern obstack argc_stack;
/// One growing object: the argument pointer vectors of the calls in progress.
extern obstack argv_stack;

/// An empty argument buffer of a call's own.
obstack *take_private_arguments();
/// Empties a call's own argument buffer back to first, the call's first
/// object, and keeps it for the next call.
void give_back_private_arguments(obstack *ob, void *first);

/// A call in progress, as the collection of argument vectors sees it: the
/// buffer its arguments are collected in and the vector it uses as its
/// argument vector, if any.
struct call_frame {
  call_frame *outer;   // the call in progress when this one began
  obstack *arguments;  // where its arguments are collected
  arg_vector *whole;   // the vector that is its argument vector, or null
};
/// The innermost call in progress, or null; its frame lives in the frame
/// of `expand_macro`.
extern call_frame *innermost_call;

/// Performs one call found in an argument: `expand_macro`.
using call_expander = void (*)(symbol *sym, bool no_arguments, bool to_output);
/// Ships or expands one token of an argument: `expand_token`.
using token_expander = void (*)(obstack *buffer, token_type kind, token_data *td, int line);
/// The function that performs the calls found in arguments.
extern call_expander expand_call_hook;
/// The function that ships or expands the tokens of arguments.
extern token_expander expand_token_hook;

/// Makes the argument stacks, hands the collector of argument vectors
/// their roots, and takes the expansion layer's functions that the
/// collection of an argument runs for the calls and tokens inside it.
void begin_argument_collection(call_expander expand_call, token_expander expand_one);
/// Frees the argument stacks and the spare argument buffers, and takes the
/// roots back from the collector.
void end_argument_collection();

/// The delimiters as `read_argument_text` tests them, taken again from the
/// quotes and comments whenever `rescan_generation` has moved on, as every
/// change of them moves it.
struct argument_delimiters {
  uint64_t generation = 0;  // of the delimiters below; 0 before the first
  unsigned char lq, rq;     // first bytes of the quotes
  int string_start;         // lq where both quotes are one byte long and no
                            // comment begins with lq, else -1: the byte that
                            // opens a string the bulk reader takes
};
/// The delimiters `read_argument_text` last took.
extern argument_delimiters argument_delimiters_now;

/// Where the text of a definer's definition argument is still empty and
/// the input goes on with a quoted text by reference that reads back as
/// it is under the current quotes, and that no other holder has appended
/// to: takes it over for the innermost call, which holds and pins it until
/// it ends, and returns true; else leaves the quoted text to be read.
bool take_quoted_argument();
/// Calls in progress that have taken over a quoted text, innermost last.
extern size_t kept_argument_count;
/// Finishes the argument of the innermost call that began with the quoted
/// text it took over and goes on with the text collected in obs: appended
/// to the text where that holds no NUL, so that the argument is the whole
/// text of its buffer, else copied.
token_data *finish_kept_argument(obstack *obs);
/// The buffer whose whole text is the finished argument of call that began
/// with a quoted text taken over, or null.
shared_text *kept_argument_text(const call_frame *call);
/// Lets go of the quoted text taken over for the innermost call, which
/// ends (out of line).
void end_kept_argument();
/// Ends the innermost call: lets go of the quoted text taken over for it,
/// if any.
inline void end_call_kept_argument() {
  if (kept_argument_count > 0) [[unlikely]]
    end_kept_argument();
}

/// `take_arguments` where the argument being collected is still empty:
/// 1 when that ended the argument with a comma, 0 when it ended the list,
/// -1 when the argument goes on (nothing taken, or its last part given
/// back as text).
int argument_taken_over(obstack *argptr, size_t whole_mark, token_data **taken, arg_ref *whole,
                        const char **file, int *line);

// Hot path: the collection of an argument list, compiled into the unit of
// `expand_macro` and local to it, so that the compiler folds each function
// into its single caller there; out of line, a call would cost several
// percent.
namespace {

/// Whether p, before end, holds a "(" that begins no quote or comment: the
/// start of an argument list, known without peeking a token.
inline bool opens_list(const char *p, const char *end) {
  return p < end && *p == '(' && byte_classes[static_cast<unsigned char>('(')] == BYTE_PAREN;
}

/// Bytes of white space that an argument may begin with.
inline constexpr auto space_bytes = [] {
  struct table {
    bool of[256];
  } t{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t.of[c] = true;
  return t;
}();

/// Whether the byte c is white space that an argument may begin with.
inline bool is_space(unsigned char c) { return space_bytes.of[c]; }

/// What `read_argument_text` stopped at.
enum argument_scan {
  SCAN_TOKEN,  // something for the token reader
  SCAN_MACRO,  // the name of a macro to expand, consumed
  SCAN_COMMA,  // the comma that ends the argument, consumed
  SCAN_CLOSE   // the parenthesis that ends the list, consumed
};

/// Skips the white space that begins an argument where it lies in memory
/// at the top of the input, as reading it token by token would, from p,
/// the current span up to *end if the caller has it at hand (else null).
/// Returns the span where the argument goes on, as `input_span` would now,
/// or null.
inline const char *skip_argument_space(const char *p, const char **end) {
  while (p != nullptr || (p = input_span(end)) != nullptr) {
    const char *q = p;
    size_t newlines = 0;
    for (; q < *end; q++) {
      unsigned char c = static_cast<unsigned char>(*q);
      byte_class k = byte_classes[c];
      if (!is_space(c) || k > BYTE_NEWLINE) break;
      newlines += k;
    }
    if (q > p) input_advance(q, newlines);
    if (q < *end) return q;
    p = nullptr;
  }
  return nullptr;
}

/// The delimiters as they are now.
inline const argument_delimiters &current_argument_delimiters() {
  argument_delimiters &d = argument_delimiters_now;
  if (d.generation != rescan_generation) {
    d.generation = rescan_generation;
    d.lq = static_cast<unsigned char>(lquote.string[0]);
    d.rq = static_cast<unsigned char>(rquote.string[0]);
    int comment_start = bcomm.length > 0 ? static_cast<unsigned char>(bcomm.string[0]) : -1;
    bool one_byte_quotes = lquote.length == 1 && rquote.length == 1;
    d.string_start = one_byte_quotes && d.lq != comment_start ? d.lq : -1;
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
/// *span (up to *span_end) is the current span when the caller has it at
/// hand, else null; after a comma it is set to the span that follows it,
/// if any, and to null otherwise.
inline argument_scan read_argument_text(obstack *obs, int *paren_level, symbol **sym,
                                        bool *no_arguments, const char **span,
                                        const char **span_end) {
  const argument_delimiters &delimiters = current_argument_delimiters();
  const int string_start = delimiters.string_start;
  const unsigned char lq = delimiters.lq;
  const unsigned char rq = delimiters.rq;
  int level = *paren_level;
  const char *end = *span_end;
  const char *p = *span;
  *span = nullptr;
  while (true) {
    if (p == nullptr) p = input_span(&end);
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
      if (static_cast<int>(c) != string_start) break;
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
          r++;
          continue;
        }
        // A nested string: its quotes, and those after it, are counted in
        // bulk up to the end of this one, or a NUL.
        depth++;
        r = find_quote_end(r + 1, end, lq, rq, &depth);
        if (r < end && *r != '\0') break;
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
      if (q + 1 < end) {
        *span = q + 1;
        *span_end = end;
      }
      return stop;
    }
    input_advance(q, newlines);
    if (q < end) break;
    p = nullptr;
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

/// Finishes the argument collected in obs: as `finish_argument`, or as
/// `finish_kept_argument` where it began with a quoted text taken over,
/// which *argp tells by its type TOKEN_TEXT (it holds no text).
inline token_data *finish_collected_argument(obstack *obs, const token_data *argp) {
  if (argp->type == TOKEN_TEXT) [[unlikely]]
    return finish_kept_argument(obs);
  return finish_argument(obs, argp);
}

/// Collects one argument into obs and sets *taken to its record there
/// (*argp holds a builtin reference that makes up the argument while it is
/// collected); true when it ended with a comma, false at the closing
/// parenthesis. Arguments taken over from a marker where the argument
/// begins go to argptr, and the last of them to *taken; a marker that ends
/// the list after a few arguments (argptr not much beyond whole_mark, the
/// size with argv[0] of the call) goes to *whole instead, and *taken is set
/// to its first argument. *span (up to *span_end) is the current span when
/// the caller has it at hand, else null; it is set to the span after the
/// comma that ends the argument when it is known, and to null otherwise.
/// The text argument of a definer callee (its second, after the name) that
/// begins with a quoted text by reference takes it over and may append to
/// it in place (`take_quoted_argument`).
inline bool expand_argument(obstack *obs, token_data *argp, obstack *argptr, size_t whole_mark,
                            token_data **taken, arg_ref *whole, const char **span,
                            const char **span_end, const symbol *callee) {
  const char *file = current_file;
  int line = current_line;
  argp->type = TOKEN_VOID;

  token_data td;
  token_type t = TOKEN_EOF;
  // White space in memory is skipped in bulk; where the argument then goes
  // on in memory, its first token is not white space, and the bulk reader
  // takes it.
  const char *at = skip_argument_space(*span, span_end);
  *span = nullptr;
  bool scan_first = at != nullptr;
  if (scan_first && *at == '\0') {
    int ended = argument_taken_over(argptr, whole_mark, taken, whole, &file, &line);
    if (ended >= 0) return ended;
    at = input_span(span_end);
    scan_first = at != nullptr;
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
            *taken = finish_collected_argument(obs, argp);
            return t == TOKEN_COMMA;
          }
          [[fallthrough]];
        case TOKEN_OPEN:
        case TOKEN_SIMPLE:
          if (td.text[0] == '(')
            paren_level++;
          else if (td.text[0] == ')')
            paren_level--;
          expand_token_hook(obs, t, &td, line);
          break;

        case TOKEN_EOF:
          qd_error_at_line(1, 0, file, line, "ERROR: end of file in argument list");
          break;

        case TOKEN_WORD:
        case TOKEN_STRING:
          expand_token_hook(obs, t, &td, line);
          break;

        case TOKEN_MACDEF:
          if (obstack_object_size(obs) == 0 && argp->type != TOKEN_TEXT) {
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
    while ((scan = read_argument_text(obs, &paren_level, &sym, &no_arguments, &at, span_end)) ==
           SCAN_MACRO) {
      expand_call_hook(sym, no_arguments, false);
      // A call that is all the argument holds so far may have left a
      // quoted text by reference (no span), or a marker, to take over.
      at = input_span(span_end);
      if (at == nullptr) [[unlikely]] {
        if (isp && isp->kind == BLOCK_QUOTED && callee->defines &&
            obstack_object_size(argptr) - whole_mark == sizeof(token_data *) &&
            obstack_object_size(obs) == 0 && argp->type == TOKEN_VOID && take_quoted_argument()) {
          argp->type = TOKEN_TEXT;
          continue;
        }
      } else if (*at == '\0' && obstack_object_size(obs) == 0 && argp->type == TOKEN_VOID) {
        int ended = argument_taken_over(argptr, whole_mark, taken, whole, &file, &line);
        if (ended >= 0) return ended;
        at = nullptr;
      }
    }
    if (scan == SCAN_COMMA) {
      *span = at;
    }
    at = nullptr;
    if (scan != SCAN_TOKEN) {
      *taken = finish_collected_argument(obs, argp);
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
inline token_data *collect_arguments(symbol *sym, obstack *argptr, obstack *arguments,
                                     bool no_arguments, arg_ref *whole) {
  whole->vector = nullptr;
  auto *name = static_cast<token_data *>(obstack_alloc(arguments, sizeof(token_data)));
  *name = token_data{TOKEN_TEXT, sym->name, nullptr, sym->name_length};
  obstack_ptr_grow(argptr, name);
  token_data td;

  if (no_arguments) return name;
  // Hot path: a "(" in memory is consumed where it lies; td is not needed
  // as its token, only as the argument's builtin record.
  const char *end;
  const char *span = input_span(&end);
  if (span && opens_list(span, end)) {
    input_advance(++span);
    if (span == end) span = nullptr;
  } else if (peek_token() == TOKEN_OPEN) {
    next_token(&td, nullptr);
    span = nullptr;
  } else {
    return name;
  }
  size_t whole_mark = obstack_object_size(argptr);
  bool more;
  do {
    token_data *arg;
    more = expand_argument(arguments, &td, argptr, whole_mark, &arg, whole, &span, &end, sym);
    if (whole->vector) {
      discard_token_text();
      return name;
    }
    // Records taken over from a marker are texts.
    if (arg->type == TOKEN_FUNC && !sym->accepts_builtin_args)
      *arg = token_data{TOKEN_TEXT, const_cast<char *>(""), nullptr, 0};
    obstack_ptr_grow(argptr, arg);
  } while (more);
  // The list may have ended where it was read in bulk, after a long token.
  discard_token_text();
  return name;
}

}  // namespace

#endif
