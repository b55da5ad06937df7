// Engine: the state of argument collection: the argument stacks, the
// spare buffers of calls that begin inside an argument, the frames of the
// calls in progress with the roots they give the collector of argument
// vectors, and the take-over of argument lists that markers stand for. The
// hot readers are inline in the header. May use the input layer, the
// argument references, the symbol table and the ground.
#include "engine/collect.h"

#include <cassert>

obstack argc_stack;
obstack argv_stack;
call_frame *innermost_call = nullptr;
call_expander expand_call_hook = nullptr;
token_expander expand_token_hook = nullptr;
argument_delimiters argument_delimiters_now;
size_t kept_argument_count = 0;

namespace {

/// A quoted text taken over for a call in progress, whose definition
/// argument begins with it: a stack, as the calls nest.
struct kept_argument {
  shared_text *text;       // held and pinned for the call
  const call_frame *call;  // the call
  size_t length;           // bytes of the text the argument begins with
  bool collecting;         // the argument is not finished yet
};
kept_argument *kept_arguments = nullptr;
size_t kept_argument_room = 0;

// Argument buffers of calls that begin in the middle of an outer argument's
// text, kept with their first chunk for the next such call instead of being
// made and released for every one.
constexpr int max_spare_arguments = 64;
obstack *spare_arguments[max_spare_arguments];
int spare_argument_count = 0;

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

}  // namespace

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

bool take_quoted_argument() {
  unsigned char lq, rq;
  size_t length;
  shared_text *t = top_quoted_text(&length, &lq, &rq);
  // An empty text is left to be read: the argument stays empty, and a
  // builtin reference after it may still make it up.
  if (t == nullptr || length == 0) return false;
  // The quoted text must read back as its text: a string under the quotes
  // of now, which no comment or name begins at, whose quotes balance.
  if (lquote.length != 1 || rquote.length != 1 || lq == rq ||
      static_cast<unsigned char>(lquote.string[0]) != lq ||
      static_cast<unsigned char>(rquote.string[0]) != rq || byte_classes[lq] != BYTE_SPECIAL ||
      name_bytes.of[lq] || (bcomm.length > 0 && static_cast<unsigned char>(bcomm.string[0]) == lq))
    return false;
  // Only a text no other holder has appended to, and none reads as ending
  // here, can be appended to in place; pinned, it stays so until the call
  // ends.
  if (t->high != length || t->pins > 0 || !shared_text_balanced(t, lq, rq)) return false;
  drop_quoted_text();
  t->pins++;
  if (kept_argument_count == kept_argument_room) {
    kept_argument_room = kept_argument_room ? 2 * kept_argument_room : 16;
    kept_arguments = static_cast<kept_argument *>(
        xrealloc(kept_arguments, kept_argument_room * sizeof(kept_argument)));
  }
  kept_arguments[kept_argument_count++] = kept_argument{t, innermost_call, length, true};
  return true;
}

namespace {

/// The quoted text taken over for call, or null.
kept_argument *kept_for(const call_frame *call) {
  if (kept_argument_count == 0) return nullptr;
  kept_argument *top = &kept_arguments[kept_argument_count - 1];
  return top->call == call ? top : nullptr;
}

}  // namespace

token_data *finish_kept_argument(obstack *obs) {
  kept_argument *kept = kept_for(innermost_call);
  assert(kept != nullptr && kept->collecting);
  kept->collecting = false;
  shared_text *t = kept->text;
  size_t length = kept->length;
  size_t k = obstack_object_size(obs);
  char *rest = static_cast<char *>(obstack_base(obs));
  // Pinned, the text has not grown since; a NUL in the rest would end the
  // text where it is read.
  assert(t->high == length);
  if (k == 0 || memchr(rest, '\0', k) == nullptr) {
    if (k > 0) shared_text_append(t, rest, k);
    obstack_blank(obs, -static_cast<ptrdiff_t>(k));
    auto *record = static_cast<token_data *>(obstack_alloc(obs, sizeof(token_data)));
    *record = token_data{TOKEN_TEXT, t->bytes, nullptr, t->high};
    return record;
  }
  // The text, then the rest, as one argument of its own.
  obstack_blank(obs, static_cast<ptrdiff_t>(length));
  rest = static_cast<char *>(obstack_base(obs));
  memmove(rest + length, rest, k);
  memcpy(rest, t->bytes, length);
  token_data none{TOKEN_VOID, nullptr, nullptr, 0};
  return finish_argument(obs, &none);
}

shared_text *kept_argument_text(const call_frame *call) {
  const kept_argument *kept = kept_for(call);
  return kept && !kept->collecting ? kept->text : nullptr;
}

void end_kept_argument() {
  if (kept_argument *kept = kept_for(innermost_call)) {
    kept_argument_count--;
    kept->text->pins--;
    shared_text_release(kept->text);
  }
}

obstack *take_private_arguments() {
  if (spare_argument_count > 0) return spare_arguments[--spare_argument_count];
  auto *ob = new obstack;
  obstack_init(ob);
  return ob;
}

void give_back_private_arguments(obstack *ob, void *first) {
  obstack_free(ob, first);
  if (spare_argument_count < max_spare_arguments) {
    spare_arguments[spare_argument_count++] = ob;
  } else {
    obstack_free(ob, nullptr);
    delete ob;
  }
}

void begin_argument_collection(call_expander expand_call, token_expander expand_one) {
  obstack_init(&argc_stack);
  obstack_init(&argv_stack);
  set_argument_roots(walk_argument_roots);
  expand_call_hook = expand_call;
  expand_token_hook = expand_one;
}

void end_argument_collection() {
  while (spare_argument_count > 0) {
    obstack *ob = spare_arguments[--spare_argument_count];
    obstack_free(ob, nullptr);
    delete ob;
  }
  set_argument_roots(nullptr);
  free(kept_arguments);
  kept_arguments = nullptr;
  kept_argument_count = kept_argument_room = 0;
  obstack_free(&argc_stack, nullptr);
  obstack_free(&argv_stack, nullptr);
}
