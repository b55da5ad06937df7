// Builtins: the builtin table and predefined macros, the entry points
// through which every definition enters the symbol table, the argument
// conventions shared by all builtins, and the builtins of the definition,
// control, string, regular-expression, file, message, exit and command
// families. The symbol table, the input stack, the include path and the
// subprocess layer belong to their own modules; this one only calls them.
#include "builtin.h"

#include <regex.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "debug.h"
#include "eval.h"
#include "execute.h"
#include "format.h"
#include "input.h"
#include "macro.h"
#include "output.h"
#include "path.h"
#include "qd.h"
#include "spawn-pipe.h"
#include "symtab.h"
#include "wait-process.h"

namespace {

/// The builtin table. A row without a name ends the part walked at
/// start-up; the placeholder row follows it.
constexpr builtin builtin_tab[] = {
    // name          ext refs parens func
    {"__file__", 1, 0, 0, qd___file__},
    {"__line__", 1, 0, 0, qd___line__},
    {"__program__", 1, 0, 0, qd___program__},
    {"builtin", 1, 1, 1, qd_builtin},
    {"changecom", 0, 0, 0, qd_changecom},
    {"changequote", 0, 0, 0, qd_changequote},
    {"debugmode", 1, 0, 0, qd_debugmode},
    {"debugfile", 1, 0, 0, qd_debugfile},
    {"decr", 0, 0, 1, qd_decr},
    {"define", 0, 1, 1, qd_define},
    {"defn", 0, 0, 1, qd_defn},
    {"divert", 0, 0, 0, qd_divert},
    {"divnum", 0, 0, 0, qd_divnum},
    {"dnl", 0, 0, 0, qd_dnl},
    {"dumpdef", 0, 0, 0, qd_dumpdef},
    {"errprint", 0, 0, 1, qd_errprint},
    {"esyscmd", 1, 0, 1, qd_esyscmd},
    {"eval", 0, 0, 1, qd_eval},
    {"format", 1, 0, 1, qd_format},
    {"ifdef", 0, 0, 1, qd_ifdef},
    {"ifelse", 0, 0, 1, qd_ifelse},
    {"include", 0, 0, 1, qd_include},
    {"incr", 0, 0, 1, qd_incr},
    {"index", 0, 0, 1, qd_index},
    {"indir", 1, 1, 1, qd_indir},
    {"len", 0, 0, 1, qd_len},
    {"qdexit", 0, 0, 0, qd_qdexit},
    {"qdwrap", 0, 0, 1, qd_qdwrap},
    {"maketemp", 0, 0, 1, qd_maketemp},
    {"mkstemp", 0, 0, 1, qd_mkstemp},
    {"patsubst", 1, 0, 1, qd_patsubst},
    {"popdef", 0, 0, 1, qd_popdef},
    {"pushdef", 0, 1, 1, qd_pushdef},
    {"regexp", 1, 0, 1, qd_regexp},
    {"shift", 0, 0, 1, qd_shift},
    {"sinclude", 0, 0, 1, qd_sinclude},
    {"substr", 0, 0, 1, qd_substr},
    {"syscmd", 0, 0, 1, qd_syscmd},
    {"sysval", 0, 0, 0, qd_sysval},
    {"traceoff", 0, 0, 0, qd_traceoff},
    {"traceon", 0, 0, 0, qd_traceon},
    {"translit", 0, 0, 1, qd_translit},
    {"undefine", 0, 0, 1, qd_undefine},
    {"undivert", 0, 0, 0, qd_undivert},
    {nullptr, 0, 0, 0, nullptr},
    {"placeholder", 1, 0, 0, qd_placeholder},
};

constexpr size_t kEndRow = sizeof builtin_tab / sizeof builtin_tab[0] - 2;
const builtin *const placeholder_row = &builtin_tab[kEndRow + 1];

/// Predefined text macros: (traditional name, extended name, value).
struct predefined {
  const char *unix_name;
  const char *zoq_name;
  const char *func;
};

constexpr predefined predefined_tab[] = {
    {"unix", "__unix__", ""},
    {nullptr, "__zoq__", ""},
    {nullptr, nullptr, nullptr},
};

const char kDefaultMacroSequence[] = "\\$\\({[^}]*}\\|[0-9][0-9]+\\)";

re_pattern_buffer macro_sequence_buf;
re_registers macro_sequence_regs;
bool macro_sequence_inuse = false;

/// Reports every non-empty match of the sequence pattern in a definition.
void check_macro_sequence(const char *name, const char *text) {
  regoff_t len = static_cast<regoff_t>(strlen(text));
  regoff_t offset = 0;
  while (offset <= len) {
    offset = re_search(&macro_sequence_buf, text, len, offset, len - offset, &macro_sequence_regs);
    if (offset < 0) break;
    regoff_t start = macro_sequence_regs.start[0];
    regoff_t end = macro_sequence_regs.end[0];
    if (start == end) {
      offset++;
      continue;
    }
    qd_error(warning_status, 0, "Warning: definition of `%s' contains sequence `%.*s'", name,
             static_cast<int>(end - start), text + start);
    offset = end;
  }
  if (offset == -2)
    qd_error(warning_status, 0, "error checking --warn-macro-sequence for macro `%s'", name);
}

}  // namespace

void builtin_init() {
  for (const builtin *bp = builtin_tab; bp->name != nullptr; bp++) {
    if (no_zoq_extensions && bp->extension) continue;
    if (prefix_all_builtins) {
      size_t len = strlen(bp->name);
      char *name = static_cast<char *>(xmalloc(len + 4));
      memcpy(name, "qd_", 3);
      memcpy(name + 3, bp->name, len + 1);
      define_builtin(name, bp, SYMBOL_INSERT);
      free(name);
    } else {
      define_builtin(bp->name, bp, SYMBOL_INSERT);
    }
  }
  for (const predefined *pp = predefined_tab; pp->func != nullptr; pp++) {
    const char *name = no_zoq_extensions ? pp->unix_name : pp->zoq_name;
    if (name) define_user_macro(name, pp->func, SYMBOL_INSERT);
  }
}

void define_builtin(const char *name, const builtin *bp, symbol_lookup mode) {
  symbol *sym = lookup_symbol(name, mode);
  if (sym->data.type == TOKEN_TEXT) free(sym->data.text);
  sym->data.type = TOKEN_FUNC;
  sym->data.text = nullptr;
  sym->data.func = bp->func;
  sym->accepts_builtin_args = bp->accepts_builtin_args;
  sym->needs_parens = bp->needs_parens;
}

void define_user_macro(const char *name, const char *text, symbol_lookup mode) {
  char *copy = xstrdup(text ? text : "");
  symbol *sym = lookup_symbol(name, mode);
  if (sym->data.type == TOKEN_TEXT) free(sym->data.text);
  sym->data.type = TOKEN_TEXT;
  sym->data.text = copy;
  sym->data.func = nullptr;
  sym->accepts_builtin_args = 0;
  sym->needs_parens = 0;
  if (macro_sequence_inuse && text) check_macro_sequence(sym->name, copy);
}

const builtin *find_builtin_by_addr(builtin_func *func) {
  for (const builtin *bp = builtin_tab; bp->name != nullptr; bp++)
    if (bp->func == func) return bp;
  if (func == qd_placeholder) return placeholder_row;
  return nullptr;
}

const builtin *find_builtin_by_name(const char *name) {
  for (const builtin *bp = builtin_tab; bp->name != nullptr; bp++)
    if (strcmp(bp->name, name) == 0) return bp;
  return placeholder_row;
}

void set_macro_sequence(const char *regexp) {
  if (regexp == nullptr)
    regexp = kDefaultMacroSequence;
  else if (regexp[0] == '\0') {
    macro_sequence_inuse = false;
    return;
  }
  re_syntax_options = 0;
  memset(&macro_sequence_buf, 0, sizeof macro_sequence_buf);
  const char *msg = re_compile_pattern(regexp, strlen(regexp), &macro_sequence_buf);
  if (msg != nullptr)
    qd_error(1, 0, "--warn-macro-sequence: bad regular expression `%s': %s", regexp, msg);
  re_set_registers(&macro_sequence_buf, &macro_sequence_regs, 0, nullptr, nullptr);
  macro_sequence_inuse = true;
}

void free_macro_sequence() {
  if (!macro_sequence_inuse) return;
  regfree(&macro_sequence_buf);
  free(macro_sequence_regs.start);
  free(macro_sequence_regs.end);
  macro_sequence_regs.start = macro_sequence_regs.end = nullptr;
  macro_sequence_inuse = false;
}

bool bad_argc(token_data *name, int argc, int min, int max) {
  if (min > 0 && argc < min) {
    if (!suppress_warnings)
      qd_error(warning_status, 0, "Warning: too few arguments to builtin `%s'", token_text(name));
    return true;
  }
  if (max > 0 && argc > max && !suppress_warnings)
    qd_error(warning_status, 0, "Warning: excess arguments to builtin `%s' ignored",
             token_text(name));
  return false;
}

bool numeric_arg(token_data *name, const char *text, int *value) {
  if (*text == '\0') {
    *value = 0;
    qd_error(warning_status, 0, "empty string treated as 0 in builtin `%s'", token_text(name));
    return true;
  }
  errno = 0;
  char *end;
  long v = strtol(text, &end, 10);
  if (*end != '\0') {
    qd_error(warning_status, 0, "non-numeric argument to builtin `%s'", token_text(name));
    return false;
  }
  bool overflow = errno == ERANGE || v < INT_MIN || v > INT_MAX;
  if (overflow) v = v < 0 ? INT_MIN : INT_MAX;
  *value = static_cast<int>(v);
  unsigned char c = static_cast<unsigned char>(*text);
  if (c == ' ' || (c >= '\t' && c <= '\r'))
    qd_error(warning_status, 0, "leading whitespace ignored in builtin `%s'", token_text(name));
  else if (overflow)
    qd_error(warning_status, 0, "numeric overflow detected in builtin `%s'", token_text(name));
  return true;
}

const char *ntoa(int32_t value, int radix) {
  static char buf[256];
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  uint32_t uvalue = value < 0 ? -static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char *s = &buf[sizeof buf - 1];
  *s = '\0';
  do {
    *--s = digits[uvalue % radix];
    uvalue /= radix;
  } while (uvalue > 0);
  if (value < 0) *--s = '-';
  return s;
}

void shipout_int(obstack *obs, int value) {
  const char *s = ntoa(value, 10);
  obstack_grow(obs, s, strlen(s));
}

void dump_args(obstack *obs, int argc, token_data **argv, const char *sep, bool quoted) {
  size_t seplen = strlen(sep);
  for (int i = 1; i < argc; i++) {
    if (i > 1) obstack_grow(obs, sep, seplen);
    if (quoted) obstack_grow(obs, lquote.string, lquote.length);
    const char *text = token_text(argv[i]);
    obstack_grow(obs, text, strlen(text));
    if (quoted) obstack_grow(obs, rquote.string, rquote.length);
  }
}

void qd_placeholder(obstack *, int argc, token_data **argv) {
  qd_error(warning_status, 0, "builtin `%s' requested by frozen file is not supported",
           argc > 0 ? token_text(argv[0]) : "");
}

// --------------------------------------------------------------------------
// Definition, control and string builtins: define, pushdef, undefine,
// popdef, ifdef, ifelse, dumpdef, defn, builtin, indir, shift, len, index,
// substr and translit.

namespace {

constexpr const char kInvalidName[] = "Warning: %s: invalid macro name ignored";
constexpr const char kUndefinedMacro[] = "undefined macro `%s'";

void grow_text(obstack *obs, const char *text) { obstack_grow(obs, text, strlen(text)); }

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
    }
  }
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
      define_user_macro(name, argv[2]->text, mode);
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
  token_data **args = argv + 1;
  int n = argc - 1;
  for (;;) {
    if (strcmp(token_text(args[0]), token_text(args[1])) == 0) {
      grow_text(obs, token_text(args[2]));
      return;
    }
    if (n == 3) return;
    if (n <= 5) {
      grow_text(obs, token_text(args[3]));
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
          xfprintf(debug, "%s%s%s\n", lquote.string, sym->data.text, rquote.string);
        else
          xfprintf(debug, "%s\n", sym->data.text);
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
      case TOKEN_TEXT:
        obstack_grow(obs, lquote.string, lquote.length);
        grow_text(obs, sym->data.text);
        obstack_grow(obs, rquote.string, rquote.length);
        break;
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
  row->func(obs, argc - 1, argv + 1);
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
  // sym is not protected by an active call here and may be released by the
  // macro it runs (indir of undefine on its own name): do not touch it after.
  call_macro(sym, argc - 1, argv + 1, obs);
}

void qd_shift(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, -1)) return;
  dump_args(obs, argc - 1, argv + 1, ",", true);
}

// ---------------------------------------------------------------------------
// String builtins. Positions and lengths count bytes; bytes are unsigned.

void qd_len(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, 2)) return;
  shipout_int(obs, static_cast<int>(strlen(arg_text(argc, argv, 1))));
}

void qd_index(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 3, 3)) {
    if (argc == 2) shipout_int(obs, 0);
    return;
  }
  const char *haystack = arg_text(argc, argv, 1);
  const char *found = strstr(haystack, arg_text(argc, argv, 2));
  shipout_int(obs, found ? static_cast<int>(found - haystack) : -1);
}

void qd_substr(obstack *obs, int argc, token_data **argv) {
  const char *text = arg_text(argc, argv, 1);
  if (bad_argc(argv[0], argc, 3, 4)) {
    if (argc == 2) grow_text(obs, text);
    return;
  }
  size_t avail = strlen(text);
  int start;
  if (!numeric_arg(argv[0], arg_text(argc, argv, 2), &start)) return;
  size_t length = avail;
  if (argc >= 4) {
    int requested;
    if (!numeric_arg(argv[0], arg_text(argc, argv, 3), &requested)) return;
    if (requested <= 0) return;
    length = static_cast<size_t>(requested);
  }
  if (start < 0 || static_cast<size_t>(start) >= avail) return;
  // Compared against what remains, so a huge length cannot overflow.
  if (length > avail - start) length = avail - start;
  obstack_grow(obs, text + start, length);
}

char *expand_ranges(const char *list, obstack *obs) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(list);
  int prev = -1;  // last byte consumed; none yet
  for (; *p; p++) {
    if (*p == '-' && prev >= 0 && p[1] != '\0') {
      int to = *++p;
      if (prev < to)
        for (int c = prev + 1; c <= to; c++) obstack_1grow(obs, c);
      else
        for (int c = prev - 1; c >= to; c--) obstack_1grow(obs, c);
      prev = to;
    } else {
      obstack_1grow(obs, *p);
      prev = *p;
    }
  }
  obstack_1grow(obs, '\0');
  return static_cast<char *>(obstack_finish(obs));
}

void qd_translit(obstack *obs, int argc, token_data **argv) {
  const char *data = arg_text(argc, argv, 1);
  const char *from = arg_text(argc, argv, 2);
  if (bad_argc(argv[0], argc, 3, 4) || !*data || !*from) {
    grow_text(obs, data);
    return;
  }
  // The expanded lists are finished objects ahead of the result.
  const char *to = arg_text(argc, argv, 3);
  if (strchr(to, '-')) to = expand_ranges(to, obs);
  size_t from_len = strlen(from);
  if (from_len >= 3 && strchr(from, '-')) {
    from = expand_ranges(from, obs);
    from_len = strlen(from);
  }

  if (from_len <= 2) {
    // One or two bytes: copy the runs between occurrences in one piece each.
    // NUL means deletion. A byte equal to from[0] always takes the first
    // pairing, so a repeated byte needs no check of its own.
    char first = to[0];
    char second = from_len == 2 && first ? to[1] : '\0';
    for (;;) {
      size_t run = strcspn(data, from);
      obstack_grow(obs, data, run);
      data += run;
      if (!*data) break;
      char repl = *data == from[0] ? first : second;
      if (repl) obstack_1grow(obs, repl);
      data++;
    }
    return;
  }

  // The n-th from-byte maps to the n-th to-byte, or is deleted when the
  // to-list is shorter; only the first occurrence of a from-byte counts.
  bool seen[256] = {};
  unsigned char map[256];
  const unsigned char *t = reinterpret_cast<const unsigned char *>(to);
  for (const unsigned char *f = reinterpret_cast<const unsigned char *>(from); *f; f++) {
    if (!seen[*f]) {
      seen[*f] = true;
      map[*f] = *t;
    }
    if (*t) t++;
  }
  // Each byte becomes its table entry, -1 meaning deleted. The result is
  // written into room for the whole text, then trimmed to what was kept.
  int16_t table[256];
  for (int c = 0; c < 256; c++) table[c] = !seen[c] ? c : map[c] ? map[c] : -1;
  size_t length = strlen(data);
  obstack_blank(obs, static_cast<ptrdiff_t>(length));
  char *start = static_cast<char *>(obstack_next_free(obs)) - length;
  char *out = start;
  for (const unsigned char *s = reinterpret_cast<const unsigned char *>(data); *s; s++) {
    int16_t v = table[*s];
    *out = static_cast<char>(v);
    out += v >= 0;
  }
  obstack_blank(obs, -static_cast<ptrdiff_t>(length - (out - start)));
}

// --------------------------------------------------------------------------
// Builtins that match regular expressions (regexp, patsubst) and those that
// reach outside the macro language: file inclusion (include, sinclude),
// messages (errprint), the input location and program name (__file__,
// __line__, __program__), the end of the run (qdexit) and wrap-up text
// (qdwrap).

namespace {

/// Set once the warning about \0 in a replacement has been given; the
/// warning appears only once per run.
bool substitute_warned = false;

/// Appends the text of register n of the last match in victim, or nothing
/// when that group took no part in the match.
void append_register(obstack *obs, const char *victim, const re_registers *regs, int n) {
  if (regs->end[n] < 0) return;
  obstack_grow(obs, victim + regs->start[n], static_cast<size_t>(regs->end[n] - regs->start[n]));
}

/// Compiles pattern into buf; on failure reports it with format (which
/// receives the pattern and the compiler's message), frees buf and returns
/// false.
bool compile_pattern(const char *pattern, re_pattern_buffer *buf, re_registers *regs,
                     const char *format) {
  init_pattern_buffer(buf, regs);
  const char *msg = re_compile_pattern(pattern, strlen(pattern), buf);
  if (msg != nullptr) {
    qd_error(warning_status, 0, format, pattern, msg);
    free_pattern_buffer(buf, regs);
    return false;
  }
  return true;
}

/// The one report of an internal failure of the matcher.
void report_match_error(const char *pattern) {
  qd_error(warning_status, 0, "error matching regular expression `%s'", pattern);
}

/// Common worker of include (silent false) and sinclude (silent true):
/// pushes the named file onto the input, or reports that it cannot be
/// opened.
void include(int argc, token_data **argv, bool silent) {
  if (bad_argc(argv[0], argc, 2, 2)) return;
  const char *name = arg_text(argc, argv, 1);
  char *found = nullptr;
  FILE *fp = qd_path_search(name, &found);
  if (fp == nullptr) {
    int err = errno;
    if (!silent) {
      qd_error(warning_status, err, "cannot open `%s'", name);
      retcode = EXIT_FAILURE;
    }
    return;
  }
  push_file(fp, found, true);
  free(found);
}

/// Appends a quote delimiter as it currently stands.
void append_quote(obstack *obs, const counted_string &quote) {
  obstack_grow(obs, quote.string, quote.length);
}

/// Appends text between the current quotes, so that rescanning leaves it
/// alone.
void append_quoted(obstack *obs, const char *text) {
  append_quote(obs, lquote);
  obstack_grow(obs, text, strlen(text));
  append_quote(obs, rquote);
}

/// Builds the arguments of a call, joined by single spaces, as a finished
/// NUL-terminated object of obs. The caller releases it with obstack_free,
/// so it never becomes part of the expansion.
char *join_args(obstack *obs, int argc, token_data **argv) {
  dump_args(obs, argc, argv, " ", false);
  obstack_1grow(obs, '\0');
  return static_cast<char *>(obstack_finish(obs));
}

}  // namespace

void init_pattern_buffer(re_pattern_buffer *buf, re_registers *regs) {
  buf->buffer = nullptr;
  buf->allocated = 0;
  buf->fastmap = nullptr;
  buf->translate = nullptr;
  if (regs != nullptr) {
    regs->start = nullptr;
    regs->end = nullptr;
  }
}

void free_pattern_buffer(re_pattern_buffer *buf, re_registers *regs) {
  regfree(buf);
  if (regs != nullptr) {
    free(regs->start);
    free(regs->end);
    regs->start = nullptr;
    regs->end = nullptr;
  }
}

void substitute(obstack *obs, const char *victim, const char *repl, const re_registers *regs,
                size_t groups) {
  for (;;) {
    const char *backslash = strchr(repl, '\\');
    if (backslash == nullptr) {
      obstack_grow(obs, repl, strlen(repl));
      return;
    }
    obstack_grow(obs, repl, static_cast<size_t>(backslash - repl));
    char ch = backslash[1];
    repl = backslash + 2;
    switch (ch) {
      case '0':
        if (!substitute_warned) {
          qd_error(warning_status, 0,
                   "Warning: \\0 will disappear, use \\& instead in replacements");
          substitute_warned = true;
        }
        [[fallthrough]];
      case '&':
        append_register(obs, victim, regs, 0);
        break;
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        int n = ch - '0';
        if (static_cast<size_t>(n) > groups)
          qd_error(warning_status, 0, "Warning: sub-expression %d not present", n);
        else
          append_register(obs, victim, regs, n);
        break;
      }
      case '\0':
        qd_error(warning_status, 0, "Warning: trailing \\ ignored in replacement");
        return;
      default:
        obstack_1grow(obs, ch);
        break;
    }
  }
}

// regexp(string, pattern [, template]): the offset of the first match, or
// the template expanded from that match.
void qd_regexp(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 3, 4)) {
    // A missing pattern is the empty one, which matches at offset 0.
    if (argc == 2) shipout_int(obs, 0);
    return;
  }
  const char *victim = arg_text(argc, argv, 1);
  const char *pattern = arg_text(argc, argv, 2);
  const char *repl = arg_text(argc, argv, 3);

  re_pattern_buffer buf;
  re_registers regs;
  if (!compile_pattern(pattern, &buf, &regs, "bad regular expression: `%s': %s")) return;

  const regoff_t length = static_cast<regoff_t>(strlen(victim));
  const bool with_template = argc != 3;
  regoff_t startpos = re_search(&buf, victim, length, 0, length, with_template ? &regs : nullptr);

  if (startpos == -2) {
    report_match_error(pattern);
  } else if (!with_template) {
    shipout_int(obs, startpos);
  } else if (startpos >= 0) {
    substitute(obs, victim, repl, &regs, buf.re_nsub);
  }
  free_pattern_buffer(&buf, &regs);
}

// patsubst(string, pattern [, template]): the string with every match of
// the pattern replaced by the expanded template.
void qd_patsubst(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 3, 4)) {
    // Without a pattern nothing is replaced.
    if (argc == 2) {
      const char *victim = arg_text(argc, argv, 1);
      obstack_grow(obs, victim, strlen(victim));
    }
    return;
  }
  const char *victim = arg_text(argc, argv, 1);
  const char *pattern = arg_text(argc, argv, 2);
  const char *repl = arg_text(argc, argv, 3);

  re_pattern_buffer buf;
  re_registers regs;
  if (!compile_pattern(pattern, &buf, &regs, "bad regular expression `%s': %s")) return;

  // Every search sees the whole subject and only starts later, so anchors
  // and word boundaries judge a position by its real neighbours.
  const regoff_t length = static_cast<regoff_t>(strlen(victim));
  regoff_t offset = 0;
  while (offset <= length) {
    regoff_t matchpos = re_search(&buf, victim, length, offset, length - offset, &regs);
    if (matchpos < 0) {
      if (matchpos == -2)
        report_match_error(pattern);
      else if (offset < length)
        obstack_grow(obs, victim + offset, static_cast<size_t>(length - offset));
      break;
    }
    obstack_grow(obs, victim + offset, static_cast<size_t>(matchpos - offset));
    substitute(obs, victim, repl, &regs, buf.re_nsub);
    offset = regs.end[0];
    // An empty match would be found again at the same place: step over
    // one character so that the search always advances.
    if (regs.start[0] == regs.end[0]) {
      if (offset < length) obstack_1grow(obs, victim[offset]);
      offset++;
    }
  }
  free_pattern_buffer(&buf, &regs);
}

// include(file): the file's text is read in place of the call.
void qd_include(obstack *, int argc, token_data **argv) { include(argc, argv, false); }

// sinclude(file): the same, silent when the file cannot be opened.
void qd_sinclude(obstack *, int argc, token_data **argv) { include(argc, argv, true); }

// errprint(text...): writes the arguments to standard error, after
// everything written so far to the output and the debug stream.
void qd_errprint(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, -1)) return;
  char *text = join_args(obs, argc, argv);
  debug_flush_files();
  xfprintf(stderr, "%s", text);
  fflush(stderr);
  obstack_free(obs, text);
}

// __file__: the current input file's name, quoted.
void qd___file__(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 1, 1)) return;
  append_quoted(obs, current_file);
}

// __line__: the current input line.
void qd___line__(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 1, 1)) return;
  shipout_int(obs, current_line);
}

// __program__: the program's name as it was started, quoted.
void qd___program__(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 1, 1)) return;
  append_quoted(obs, program_name);
}

// qdexit([status]): ends the run at once. Diversions are not copied out;
// their temporary files go with the exit-time clean-up.
void qd_qdexit(obstack *, int argc, token_data **argv) {
  int exit_code = EXIT_SUCCESS;
  bad_argc(argv[0], argc, 1, 2);
  if (argc >= 2 && !numeric_arg(argv[0], arg_text(argc, argv, 1), &exit_code))
    exit_code = EXIT_FAILURE;
  if (exit_code < 0 || exit_code > 255) {
    qd_error(warning_status, 0, "exit status out of range: `%d'", exit_code);
    exit_code = EXIT_FAILURE;
  }
  debug_set_output(nullptr);
  debug_flush_files();
  if (exit_code == EXIT_SUCCESS && retcode != EXIT_SUCCESS) exit_code = retcode;
  // A failure to close the standard streams at exit keeps the status asked
  // for here.
  if (exit_code != EXIT_SUCCESS) exit_failure = exit_code;
  exit(exit_code);
}

// qdwrap(text...): saves text to be read once all other input is exhausted.
// In traditional mode only the first argument is kept.
void qd_qdwrap(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, -1)) return;
  char *text;
  if (no_zoq_extensions) {
    const char *first = arg_text(argc, argv, 1);
    text = obstack_copy0(obs, first, strlen(first));
  } else {
    text = join_args(obs, argc, argv);
  }
  push_wrapup(text);
  obstack_free(obs, text);
}

// --------------------------------------------------------------------------
// Builtins that reach outside the processor: syscmd, esyscmd and sysval run
// shell commands and report their status; mkstemp and maketemp create files
// with unique names. Processes are started by the subprocess layer; here
// is only what to run and how the result becomes an expansion.

namespace {

// Status of the last command: its exit status, or the signal that killed
// it times 256.
int sysval = 0;

constexpr const char kCannotRun[] = "cannot run command `%s'";

// Records the outcome of a command in sysval. A status of 127 with errno set
// means the shell could not be run at all, which is worth a message; a
// command that merely fails is no error of ours.
void record_status(const char *cmd, int status, int sig_status) {
  if (sig_status) {
    sysval = sig_status << 8;
    return;
  }
  if (status == 127 && errno != 0) qd_error(warning_status, errno, kCannotRun, cmd);
  sysval = status;
}

}  // namespace

// The command of a syscmd or esyscmd call, or null (and sysval 0) when
// there is none. Everything written so far is flushed first, so that it
// comes out before the command's output.
static const char *command_to_run(int argc, token_data **argv) {
  const char *cmd = arg_text(argc, argv, 1);
  if (bad_argc(argv[0], argc, 2, 2) || !*cmd) {
    sysval = 0;
    return nullptr;
  }
  debug_flush_files();
  return cmd;
}

void qd_syscmd(obstack *, int argc, token_data **argv) {
  const char *cmd = command_to_run(argc, argv);
  if (!cmd) return;
  const char *caller = token_text(argv[0]);
  const char *prog_args[] = {"sh", "-c", cmd, nullptr};
  int sig_status;
  errno = 0;
  int status = execute(caller, SYSCMD_SHELL, prog_args, false, false, false, false, true, false,
                       &sig_status);
  record_status(cmd, status, sig_status);
}

void qd_esyscmd(obstack *obs, int argc, token_data **argv) {
  const char *cmd = command_to_run(argc, argv);
  if (!cmd) return;
  const char *caller = token_text(argv[0]);
  const char *prog_args[] = {"sh", "-c", cmd, nullptr};
  int fd;
  errno = 0;
  pid_t child = create_pipe_in(caller, SYSCMD_SHELL, prog_args, nullptr, false, true, false, &fd);
  if (child == -1) {
    qd_error(warning_status, errno, kCannotRun, cmd);
    sysval = 127;
    return;
  }
  FILE *pin = fdopen(fd, "r");
  if (!pin) {
    // The child is not waited for: it stays registered and is hung up at
    // the end of the run.
    qd_error(warning_status, errno, kCannotRun, cmd);
    sysval = 127;
    close(fd);
    return;
  }

  // Read straight into the expansion buffer: fill the free room of its
  // current block with one read, and let a single appended character move
  // it to a larger block when it is full.
  for (;;) {
    size_t avail = obstack_room(obs);
    if (avail == 0) {
      int ch = getc(pin);
      if (ch == EOF) break;
      obstack_1grow(obs, ch);
    } else {
      size_t len = fread(obstack_next_free(obs), 1, avail, pin);
      if (len == 0) break;
      obstack_blank(obs, static_cast<ptrdiff_t>(len));
    }
  }
  if (ferror(pin) || fclose(pin) != 0) qd_error(1, errno, "cannot read pipe");

  int sig_status;
  errno = 0;
  int status = wait_subprocess(child, caller, false, true, true, false, &sig_status);
  record_status(cmd, status, sig_status);
}

void qd_sysval(obstack *obs, int, token_data **) { shipout_int(obs, sysval); }

void mkstemp_helper(obstack *obs, const char *caller_name, const char *name, size_t len) {
  size_t start = obstack_object_size(obs);
  obstack_grow(obs, lquote.string, lquote.length);
  obstack_grow(obs, name, len);
  size_t xs = 0;
  while (xs < 6 && xs < len && name[len - 1 - xs] == 'X') xs++;
  obstack_grow0(obs, "XXXXXX", 6 - xs);

  // The name starts after the left quote; the buffer may have moved while
  // it grew, so find it only now.
  char *file_name = static_cast<char *>(obstack_base(obs)) + start + lquote.length;
  errno = 0;
  int fd = mkstemp(file_name);
  if (fd < 0) {
    qd_error(0, errno, "%s: cannot create tempfile `%s'", caller_name, name);
    obstack_blank(obs, -static_cast<ptrdiff_t>(obstack_object_size(obs) - start));
    return;
  }
  // The file stays, empty, for the user; the descriptor is of no use here.
  close(fd);
  obstack_blank(obs, -1);
  obstack_grow(obs, rquote.string, rquote.length);
}

void qd_mkstemp(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, 2)) return;
  const char *name = arg_text(argc, argv, 1);
  mkstemp_helper(obs, token_text(argv[0]), name, strlen(name));
}

void qd_maketemp(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, 2)) return;
  const char *name = arg_text(argc, argv, 1);
  size_t len = strlen(name);
  if (!no_zoq_extensions) {
    mkstemp_helper(obs, token_text(argv[0]), name, len);
    return;
  }

  // The traditional behaviour: replace the trailing run of "X" (never the
  // first character) by the process id, padded with zeros or cut to its
  // last digits. No file is created.
  qd_error(warning_status, 0, "recommend using mkstemp instead");
  size_t run_start = len;
  while (run_start > 1 && name[run_start - 1] == 'X') run_start--;
  obstack_grow(obs, name, run_start);
  size_t run = len - run_start;
  const char *pid = ntoa(static_cast<int32_t>(getpid()), 10);
  size_t digits = strlen(pid);
  if (digits > run) {
    obstack_grow(obs, pid + digits - run, run);
  } else {
    for (size_t i = digits; i < run; i++) obstack_1grow(obs, '0');
    obstack_grow(obs, pid, digits);
  }
}
