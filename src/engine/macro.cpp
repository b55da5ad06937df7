// Engine: the loop that reads the whole input token by token, and macro
// invocation with its bookkeeping: the collection of each argument list
// (engine/collect.h), the call, its trace and profile. Expansions are
// pushed back onto the input and reread. May use argument collection, body
// substitution, the input and output layers, the tracing and profile
// hooks, the registry, the symbol table and the ground.
#include "engine/macro.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/argref.h"
#include "engine/backtrace.h"
#include "engine/body.h"
#include "engine/collect.h"
#include "engine/debug.h"
#include "engine/input.h"
#include "engine/output.h"
#include "engine/profile.h"
#include "ground/text.h"

int expansion_level = 0;
int macro_call_id = 0;

namespace {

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

}  // namespace

void expand_input() {
  begin_argument_collection(expand_macro, expand_token);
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
  end_argument_collection();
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
    text = definition_text(sym);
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
__attribute__((noinline)) void profile_produced(const char *expanded, bool pushed_block) {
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
    obstack *expansion = push_expansion_init();
    input_block *below = isp;
    // What only the profile, the backtrace and the trace look at is taken
    // only for them.
    unsigned long pushes = profiling || backtracing ? file_and_builtin_pushes() : 0;
    call_macro(sym, argc, argv, expansion);
    int marked_before = traced ? marked_text_blocks() : 0;
    // The expansion of a macro that reads markers may hold them; any other
    // holds none, and ends at a NUL it may hold.
    const char *expanded = push_string_finish(sym->takes_markers);
    if (traced) {
      // A quoted text pushed by reference is shown as the text it stands for.
      if (expanded == nullptr) expanded = write_out_quoted_text(below);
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
    if (profiling || backtracing) {
      bool pushed_block = file_and_builtin_pushes() != pushes && isp && isp->prev == below;
      if (profiling) {
        if (expanded == nullptr) expanded = write_out_quoted_text(below);
        profile_produced(expanded, pushed_block);
      }
      if (backtracing) [[unlikely]] {
        if (expanded == nullptr) expanded = write_out_quoted_text(below);
        backtrace_leave(argc, argv, expanded || pushed_block ? &isp->backtrace_record : nullptr);
      }
    }
  }

  current_file = end_file;
  current_line = end_line;

  expansion_level--;
  if (--sym->active_calls <= 0 && sym->deleted) free_symbol(sym);

  end_argument_loan(&loan);
  end_call_kept_argument();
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

shared_text *shared_argument_text(const token_data *arg) {
  shared_text *t = innermost_call ? kept_argument_text(innermost_call) : nullptr;
  if (t && arg->type == TOKEN_TEXT && arg->text == t->bytes && arg->length == t->high) return t;
  return nullptr;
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
