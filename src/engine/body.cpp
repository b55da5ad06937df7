// Engine: the substitution of arguments into the body of a text macro:
// the plan that cuts a definition at its argument references, made once
// per definition, and the expansion that follows it. Reading the expansion
// back is the expansion loop's business. May use the input layer (the
// quotes, markers noted on the expansion), the argument references, the
// symbol table and the ground.
#include "engine/body.h"

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/argref.h"
#include "engine/input.h"
#include "ground/options.h"
#include "ground/text.h"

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
  bool one_digit;     // made with `no_zoq_extensions`: "$" takes one digit
  size_t counts;      // steps that are $#
  bool only_numbers;  // every reference is $N or $#: the common body, sized in one pass
  size_t literal;     // bytes of all the runs together
  size_t count;       // steps that follow this header
};

namespace {

body_step *plan_steps(body_plan *plan) { return reinterpret_cast<body_step *>(plan + 1); }

/// Makes (again) the plan of sym's text definition under the current
/// meaning of "$" followed by digits.
body_plan *make_body_plan(symbol *sym) {
  const char *text = definition_text(sym);
  size_t dollars = 0;
  for (const char *p = text; (p = strchr(p, '$')) != nullptr; p++) dollars++;
  forget_body_plan(sym);
  auto *plan =
      static_cast<body_plan *>(xmalloc(sizeof(body_plan) + (dollars + 1) * sizeof(body_step)));
  plan->one_digit = no_zoq_extensions != 0;
  plan->counts = 0;
  plan->only_numbers = true;
  plan->literal = 0;
  plan->count = 0;
  body_step *steps = plan_steps(plan);
  const char *run = text;
  auto add_step = [&](const char *run_end, int ref, const char *next) {
    steps[plan->count++] =
        body_step{static_cast<size_t>(run - text), static_cast<size_t>(run_end - run), ref};
    plan->literal += static_cast<size_t>(run_end - run);
    if (ref < REF_COUNT) plan->only_numbers = false;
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
      if (ref == REF_COUNT) plan->counts++;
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

/// Copies one step, its run and what its reference appends ($@ aside), to
/// out; count is the text of $#. Returns the end of the copy.
inline char *copy_step(char *out, const char *text, const body_step &step, int argc,
                       token_data **argv, std::string_view count) {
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
  return out;
}

/// Hot path of text macros: the expansion of a plan whose references are
/// all $N or $# (count is the text of $#), sized in one pass over the steps
/// and copied in a second.
void expand_numbered_references(obstack *obs, const char *text, const body_plan *plan,
                                const body_step *steps, int argc, token_data **argv,
                                std::string_view count) {
  size_t size = plan->literal + plan->counts * count.size();
  for (size_t s = 0; s < plan->count; s++) {
    int ref = steps[s].ref;
    if (ref >= 0 && ref < argc && argv[ref]->type == TOKEN_TEXT) size += argv[ref]->length;
  }
  obstack_blank(obs, static_cast<ptrdiff_t>(size));
  char *out = static_cast<char *>(obstack_next_free(obs)) - size;
  for (size_t s = 0; s < plan->count; s++) out = copy_step(out, text, steps[s], argc, argv, count);
  assert(out == obstack_next_free(obs));
}

}  // namespace

void expand_user_macro(obstack *obs, symbol *sym, int argc, token_data **argv) {
  body_plan *plan = sym->plan;
  if (plan == nullptr || plan->one_digit != (no_zoq_extensions != 0)) plan = make_body_plan(sym);
  // The plan's steps lie within the text, which stays where the plan was
  // made from, or where it was shared since.
  const char *text = sym->data.text;
  const body_step *steps = plan_steps(plan);
  std::string_view count = plan->counts ? ntoa_text(argc - 1, 10) : std::string_view();
  if (plan->only_numbers) {
    expand_numbered_references(obs, text, plan, steps, argc, argv, count);
    return;
  }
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
    for (size_t s = first; s <= last; s++) out = copy_step(out, text, steps[s], argc, argv, count);
    assert(out == static_cast<char *>(obstack_base(obs)) + before + size);
    // $@ appends through the writer of argument lists, which may leave
    // markers. Noted here too: through indir the call is another macro's.
    if (steps[last].ref == REF_QUOTED && append_argument_list(obs, argc, argv, 1, lquote, rquote))
      note_expansion_markers();
    first = last + 1;
  }
}
