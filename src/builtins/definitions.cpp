// Builtins: the definition and control family. Definitions enter the
// symbol table through the registry; indirect calls run a definition
// through the expansion layer's call_macro. May use the engine, the ground
// and the argument conventions.
#include "builtins/definitions.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "builtins/args.h"
#include "engine/argref.h"
#include "engine/backtrace.h"
#include "engine/body.h"
#include "engine/debug.h"
#include "engine/input.h"
#include "engine/macro.h"
#include "ground/diag.h"

namespace {

constexpr const char kInvalidName[] = "Warning: %s: invalid macro name ignored";
constexpr const char kUndefinedMacro[] = "undefined macro `%s'";

// Reports a builtin reference given where a name is expected; the message
// names the builtin being called.
void invalid_name(token_data **argv) {
  qd_error(warning_status, 0, kInvalidName, token_text(argv[0]));
}

// A macro that does not take builtin references receives them as empty text,
// also when it is reached through builtin or indir.
void flatten_builtin_args(int argc, token_data **argv) {
  for (int i = 1; i < argc; i++) {
    if (argv[i]->type != TOKEN_TEXT) {
      argv[i]->type = TOKEN_TEXT;
      argv[i]->text = const_cast<char *>("");
      argv[i]->length = 0;
    }
  }
}

/// Whether two arguments, which may hold markers, have the same text.
bool same_text(const token_data *a, const token_data *b) {
  const char *ta = token_text(a);
  const char *tb = token_text(b);
  size_t la = a->type == TOKEN_TEXT ? a->length : 0;
  size_t lb = b->type == TOKEN_TEXT ? b->length : 0;
  // The texts differ when they first differ in a byte that is no marker's
  // (or one of them ends there and the other goes on with such a byte),
  // after a common start without a marker: the flat texts then differ in
  // the same place. Most comparisons end so within their first bytes.
  size_t common = la < lb ? la : lb;
  size_t i = 0;
  while (i < common && ta[i] == tb[i] && ta[i] != '\0') i++;
  if (i < common ? ta[i] != tb[i] && ta[i] != '\0' && tb[i] != '\0'
                 : la != lb && (la > lb ? ta[i] : tb[i]) != '\0')
    return false;
  // The same bytes are the same text, markers or not: a marker stands for
  // the same list wherever it is read.
  if (la == lb && memcmp(ta, tb, la) == 0) return true;
  if (!has_markers(ta, la) && !has_markers(tb, lb)) return false;
  obstack flat;
  obstack_init(&flat);
  append_flat_text(&flat, ta, la);
  size_t fa = obstack_object_size(&flat);
  append_flat_text(&flat, tb, lb);
  size_t fb = obstack_object_size(&flat) - fa;
  const char *base = static_cast<char *>(obstack_base(&flat));
  bool same = fa == fb && memcmp(base, base + fa, fa) == 0;
  obstack_free(&flat, nullptr);
  return same;
}

}  // namespace

// ---------------------------------------------------------------------------
// Definitions.

void define_macro(int argc, token_data **argv, symbol_lookup mode) {
  if (bad_argc(argv[0], argc, 2, 3)) return;
  if (argv[1]->type != TOKEN_TEXT) {
    invalid_name(argv);
    return;
  }
  const char *name = argv[1]->text;
  if (argc == 2) {
    define_user_macro(name, "", mode);
    return;
  }
  switch (argv[2]->type) {
    case TOKEN_TEXT:
      // A text that argument collection made in a shared buffer is kept there.
      if (shared_text *shared = shared_argument_text(argv[2])) {
        define_shared_macro(name, shared, argv[2]->length, mode);
      } else {
        define_user_macro(name, argv[2]->text, mode);
      }
      break;
    case TOKEN_FUNC: {
      const builtin *row = find_builtin_by_addr(argv[2]->func);
      if (row) define_builtin(name, row, mode);
      break;
    }
    default:
      qd_error(warning_status, 0, "INTERNAL ERROR: bad token data type in define_macro ()");
      abort();
  }
}

void qd_define(obstack *, int argc, token_data **argv) { define_macro(argc, argv, SYMBOL_INSERT); }

void qd_pushdef(obstack *, int argc, token_data **argv) {
  define_macro(argc, argv, SYMBOL_PUSHDEF);
}

void qd_undefine(obstack *, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, -1)) return;
  for (int i = 1; i < argc; i++) lookup_symbol(token_text(argv[i]), SYMBOL_DELETE);
}

void qd_popdef(obstack *, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, -1)) return;
  for (int i = 1; i < argc; i++) lookup_symbol(token_text(argv[i]), SYMBOL_POPDEF);
}

// ---------------------------------------------------------------------------
// Conditionals.

void qd_ifdef(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 3, 4)) return;
  symbol *sym = lookup_symbol(arg_text(argc, argv, 1), SYMBOL_LOOKUP);
  if (sym && sym->data.type != TOKEN_VOID)
    grow_text(obs, arg_text(argc, argv, 2));
  else if (argc >= 4)
    grow_text(obs, arg_text(argc, argv, 3));
}

void qd_ifelse(obstack *obs, int argc, token_data **argv) {
  // A lone argument is the traditional way of writing a comment.
  if (argc == 2) return;
  if (bad_argc(argv[0], argc, 4, -1)) return;
  // Chains have 3k+1 or 3k+2 arguments; with 3k+2 the last one is unused.
  bad_argc(argv[0], (argc + 2) % 3, -1, 1);

  // Shift the vector so that args[0] is the first argument; n counts them.
  // The arguments may hold markers of argument lists: they are compared by
  // their text and passed on as they are.
  token_data **args = argv + 1;
  int n = argc - 1;
  for (;;) {
    if (same_text(args[0], args[1])) {
      append_argument(obs, args[2]);
      return;
    }
    if (n == 3) return;
    if (n <= 5) {
      append_argument(obs, args[3]);
      return;
    }
    args += 3;
    n -= 3;
  }
}

// ---------------------------------------------------------------------------
// Listing and copying definitions.

void dump_symbol(symbol *sym, void *data) {
  auto *dump = static_cast<dump_symbol_data *>(data);
  if (sym->shadowed || sym->data.type == TOKEN_VOID) return;
  obstack_blank(dump->obs, sizeof(symbol *));
  dump->base = static_cast<symbol **>(obstack_base(dump->obs));
  dump->base[dump->size++] = sym;
}

int dumpdef_cmp(const void *a, const void *b) {
  return strcmp((*static_cast<symbol *const *>(a))->name, (*static_cast<symbol *const *>(b))->name);
}

void qd_dumpdef(obstack *obs, int argc, token_data **argv) {
  dump_symbol_data dump{obs, static_cast<symbol **>(obstack_base(obs)), 0};
  if (argc == 1) {
    hack_all_symbols(dump_symbol, &dump);
  } else {
    for (int i = 1; i < argc; i++) {
      const char *name = token_text(argv[i]);
      symbol *sym = lookup_symbol(name, SYMBOL_LOOKUP);
      if (sym && sym->data.type != TOKEN_VOID)
        dump_symbol(sym, &dump);
      else
        qd_error(warning_status, 0, kUndefinedMacro, name);
    }
  }
  // The array is a finished object of its own, so the expansion stays empty
  // and the array goes away with it.
  dump.base = static_cast<symbol **>(obstack_finish(obs));
  if (dump.size > 1) qsort(dump.base, dump.size, sizeof(symbol *), dumpdef_cmp);

  if (!debug) return;
  for (int i = 0; i < dump.size; i++) {
    symbol *sym = dump.base[i];
    xfprintf(debug, "%s:\t", sym->name);
    switch (sym->data.type) {
      case TOKEN_TEXT:
        if (debug_level & DEBUG_TRACE_QUOTE)
          xfprintf(debug, "%s%s%s\n", lquote.string, definition_text(sym), rquote.string);
        else
          xfprintf(debug, "%s\n", definition_text(sym));
        break;
      case TOKEN_FUNC: {
        const builtin *row = find_builtin_by_addr(sym->data.func);
        if (!row) {
          qd_error(warning_status, 0, "INTERNAL ERROR: builtin not found in builtin table");
          abort();
        }
        xfprintf(debug, "<%s>\n", row->name);
        break;
      }
      default:
        qd_error(warning_status, 0, "INTERNAL ERROR: bad token data type in qd_dumpdef ()");
        abort();
    }
  }
}

void qd_defn(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, -1)) return;
  for (int i = 1; i < argc; i++) {
    const char *name = token_text(argv[i]);
    symbol *sym = lookup_symbol(name, SYMBOL_LOOKUP);
    if (!sym) continue;
    switch (sym->data.type) {
      case TOKEN_VOID:
        break;
      case TOKEN_TEXT: {
        const char *text = definition_text(sym);
        if (argc == 2 && lquote.length == 1 && rquote.length == 1) {
          // The quoted text by reference, so that an argument that begins
          // with it need not copy it.
          push_quoted_text(share_definition(sym), definition_length(sym),
                           static_cast<unsigned char>(lquote.string[0]),
                           static_cast<unsigned char>(rquote.string[0]));
          break;
        }
        obstack_grow(obs, lquote.string, lquote.length);
        grow_text(obs, text);
        obstack_grow(obs, rquote.string, rquote.length);
        break;
      }
      case TOKEN_FUNC:
        if (sym->data.func == qd_placeholder)
          // The placeholder reports itself under the name it is called by.
          qd_placeholder(obs, 1, argv + i);
        else if (argc == 2)
          push_macro(sym->data.func);
        else
          qd_error(warning_status, 0, "Warning: cannot concatenate builtin `%s'", name);
        break;
      default:
        qd_error(warning_status, 0, "INTERNAL ERROR: bad symbol type in qd_defn ()");
        abort();
    }
  }
}

// ---------------------------------------------------------------------------
// Indirect calls.

void qd_builtin(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, -1)) return;
  if (argv[1]->type != TOKEN_TEXT) {
    invalid_name(argv);
    return;
  }
  // The builtin table's own names: independent of -P and of redefinitions.
  const builtin *row = find_builtin_by_name(argv[1]->text);
  if (row->func == qd_placeholder) {
    qd_error(warning_status, 0, "undefined builtin `%s'", argv[1]->text);
    return;
  }
  if (!row->accepts_builtin_args) flatten_builtin_args(argc - 1, argv + 1);
  if (backtracing) backtrace_pass_on(argc, argv, false);
  row->func(obs, argc - 1, argv + 1);
  if (backtracing) backtrace_passed_back();
}

void qd_indir(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, -1)) return;
  if (argv[1]->type != TOKEN_TEXT) {
    invalid_name(argv);
    return;
  }
  const char *name = argv[1]->text;
  symbol *sym = lookup_symbol(name, SYMBOL_LOOKUP);
  if (!sym || sym->data.type == TOKEN_VOID) {
    qd_error(warning_status, 0, kUndefinedMacro, name);
    return;
  }
  if (!sym->accepts_builtin_args) flatten_builtin_args(argc - 1, argv + 1);
  if (backtracing) backtrace_pass_on(argc, argv, sym->data.type == TOKEN_TEXT);
  // sym is not protected by an active call here and may be released by the
  // macro it runs (indir of undefine on its own name): do not touch it after.
  call_macro(sym, argc - 1, argv + 1, obs);
  if (backtracing) backtrace_passed_back();
}

void qd_shift(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, -1)) return;
  // The rest of the list by reference where it can be, else as text.
  if (append_argument_list(obs, argc, argv, 2, lquote, rquote)) note_expansion_markers();
}

/// The family's rows: name, extension, accepts builtin references, needs
/// parentheses, function, reads markers of argument lists.
constexpr builtin definitions_rows[] = {
    {"builtin", 1, 1, 1, qd_builtin, 0},   {"define", 0, 1, 1, qd_define, 0},
    {"defn", 0, 0, 1, qd_defn, 0},         {"dumpdef", 0, 0, 0, qd_dumpdef, 0},
    {"ifdef", 0, 0, 1, qd_ifdef, 0},       {"ifelse", 0, 0, 1, qd_ifelse, 1},
    {"indir", 1, 1, 1, qd_indir, 0},       {"popdef", 0, 0, 1, qd_popdef, 0},
    {"pushdef", 0, 1, 1, qd_pushdef, 0},   {"shift", 0, 0, 1, qd_shift, 1},
    {"undefine", 0, 0, 1, qd_undefine, 0},
};
const builtin_family definitions_family = {definitions_rows, std::size(definitions_rows)};
