// Engine: the loop that reads the whole input token by token, the
// collection of argument lists (expanding calls inside them first), macro
// invocation with its bookkeeping, and the substitution of arguments into
// user macro bodies. Expansions are pushed back onto the input and reread.
// May use the input and output layers, the tracing hooks, the registry, the
// symbol table and the ground.
#include "engine/macro.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/debug.h"
#include "engine/input.h"
#include "engine/output.h"
#include "ground/text.h"

int expansion_level = 0;
int macro_call_id = 0;

namespace {

obstack argc_stack;  // argument texts and records of the calls in progress
obstack argv_stack;  // one growing object: the argument pointer vectors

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
      const char *r = q + 1;
      while (r < end && name_bytes.of[static_cast<unsigned char>(*r)]) r++;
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
    if (!*no_arguments && peek_token() == TOKEN_OPEN) return sym;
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
  const bool one_byte_quotes = lquote.length == 1 && rquote.length == 1;
  const unsigned char lq = static_cast<unsigned char>(lquote.string[0]);
  const unsigned char rq = static_cast<unsigned char>(rquote.string[0]);
  const int comment_start = bcomm.length > 0 ? static_cast<unsigned char>(bcomm.string[0]) : -1;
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
        const char *r = q + 1;
        while (r < end && name_bytes.of[static_cast<unsigned char>(*r)]) r++;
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
                (!*no_arguments && peek_token() == TOKEN_OPEN)) {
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
      const char *r = q + 1;
      int depth = 1;
      while ((r = find_either(r, end, lq, rq)) < end) {
        if (static_cast<unsigned char>(*r) == rq) {
          if (--depth == 0) break;
        } else {
          depth++;
        }
        r++;
      }
      if (r == end) break;
      if (input_span_is_file() && memchr(q + 1, '\0', r - q - 1)) break;
      if (q > p) obstack_grow(obs, p, q - p);
      obstack_grow(obs, q + 1, r - q - 1);
      input_advance(q, newlines);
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

/// Finishes the argument collected in obs: its text, unless a builtin
/// reference took its place.
void finish_argument(obstack *obs, token_data *argp) {
  obstack_1grow(obs, '\0');
  char *text = static_cast<char *>(obstack_finish(obs));
  if (argp->type == TOKEN_VOID) {
    argp->type = TOKEN_TEXT;
    argp->text = text;
    argp->func = nullptr;
  }
}

/// Collects one argument into obs and stores its value in *argp; true when
/// it ended with a comma, false at the closing parenthesis.
bool expand_argument(obstack *obs, token_data *argp) {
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
  bool scan_first = input_span(&span_end) != nullptr;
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
            finish_argument(obs, argp);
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
    while ((scan = read_argument_text(obs, &paren_level, &sym, &no_arguments)) == SCAN_MACRO)
      expand_macro(sym, no_arguments);
    if (scan != SCAN_TOKEN) {
      finish_argument(obs, argp);
      return scan == SCAN_COMMA;
    }
    t = next_token(&td, nullptr);
  }
}

/// Collects the argument list of a call of sym: argv[0] and each argument
/// are copied into arguments, and pointers to them appended to argptr.
void collect_arguments(symbol *sym, obstack *argptr, obstack *arguments, bool no_arguments) {
  token_data td;
  td.type = TOKEN_TEXT;
  td.text = sym->name;
  td.func = nullptr;
  obstack_ptr_grow(argptr, obstack_copy(arguments, &td, sizeof td));

  if (no_arguments || peek_token() != TOKEN_OPEN) return;
  next_token(&td, nullptr);
  bool more;
  do {
    more = expand_argument(arguments, &td);
    if (!sym->accepts_builtin_args && td.type == TOKEN_FUNC) {
      td.type = TOKEN_TEXT;
      td.text = const_cast<char *>("");
      td.func = nullptr;
    }
    obstack_ptr_grow(argptr, obstack_copy(arguments, &td, sizeof td));
  } while (more);
}

}  // namespace

void expand_input() {
  obstack_init(&argc_stack);
  obstack_init(&argv_stack);
  token_data td;
  int line;
  token_type t;
  while (true) {
    bool no_arguments;
    while (symbol *sym = read_plain_text(nullptr, &no_arguments))
      expand_macro(sym, no_arguments, true);
    if ((t = next_token(&td, &line)) == TOKEN_EOF) break;
    expand_token(nullptr, t, &td, line);
  }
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
      shipout_text(obs, td->text, static_cast<int>(strlen(td->text)), line);
      break;

    case TOKEN_WORD: {
      size_t length = strlen(td->text);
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

void expand_macro(symbol *sym, bool no_arguments, bool to_output) {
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
  obstack private_arguments;
  obstack *arguments = &argc_stack;
  if (!use_argc_stack) {
    obstack_init(&private_arguments);
    arguments = &private_arguments;
  }

  if (traced && (debug_level & DEBUG_TRACE_CALL))
    trace_prepre(sym->name, expansion_level, my_call_id);

  collect_arguments(sym, &argv_stack, arguments, no_arguments);

  int argc =
      static_cast<int>((obstack_object_size(&argv_stack) - argv_base) / sizeof(token_data *));
  auto **argv =
      reinterpret_cast<token_data **>(static_cast<char *>(obstack_base(&argv_stack)) + argv_base);

  const char *end_file = current_file;
  int end_line = current_line;
  current_file = start_file;
  current_line = start_line;

  if (traced) trace_pre(sym->name, expansion_level, my_call_id, argc, argv);

  if (to_output && !traced && expansion_goes_out_as_is(sym)) {
    output_within_room(sym->data.text, sym->body_length);
  } else {
    pop_exhausted_input();
    obstack *expansion = push_string_init();
    call_macro(sym, argc, argv, expansion);
    const char *expanded = push_string_finish();
    if (traced) trace_post(sym->name, expansion_level, my_call_id, argc, expanded);
  }

  current_file = end_file;
  current_line = end_line;

  expansion_level--;
  if (--sym->active_calls <= 0 && sym->deleted) free_symbol(sym);

  if (use_argc_stack)
    obstack_free(&argc_stack, argv[0]);
  else
    obstack_free(&private_arguments, nullptr);
  obstack_blank(&argv_stack, -static_cast<ptrdiff_t>(argc * sizeof(token_data *)));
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

namespace {

/// Appends arguments 1 to argc-1 separated by commas, each between the
/// current quotes when quoted ($@) or as it is ($*).
void append_all_arguments(obstack *obs, int argc, token_data **argv, bool quoted) {
  for (int i = 1; i < argc; i++) {
    if (i > 1) obstack_1grow(obs, ',');
    if (quoted) obstack_grow(obs, lquote.string, lquote.length);
    const char *arg = token_text(argv[i]);
    obstack_grow(obs, arg, strlen(arg));
    if (quoted) obstack_grow(obs, rquote.string, rquote.length);
  }
}

}  // namespace

void expand_user_macro(obstack *obs, symbol *sym, int argc, token_data **argv) {
  const char *text = sym->data.text;
  while (true) {
    const char *dollar = strchr(text, '$');
    if (dollar == nullptr) {
      obstack_grow(obs, text, strlen(text));
      return;
    }
    obstack_grow(obs, text, dollar - text);
    text = dollar + 1;
    unsigned char c = static_cast<unsigned char>(*text);
    if (c >= '0' && c <= '9') {
      long i = 0;
      if (no_zoq_extensions) {
        i = c - '0';
        text++;
      } else {
        bool overflow = false;
        while (*text >= '0' && *text <= '9') {
          if (!overflow) {
            i = i * 10 + (*text - '0');
            if (i > INT_MAX) overflow = true;
          }
          text++;
        }
        if (overflow) i = -1;
      }
      if (i >= 0 && i < argc) {
        const char *arg = token_text(argv[i]);
        obstack_grow(obs, arg, strlen(arg));
      }
    } else if (c == '#') {
      const char *count = ntoa(argc - 1, 10);
      obstack_grow(obs, count, strlen(count));
      text++;
    } else if (c == '*' || c == '@') {
      append_all_arguments(obs, argc, argv, c == '@');
      text++;
    } else {
      obstack_1grow(obs, '$');
    }
  }
}
