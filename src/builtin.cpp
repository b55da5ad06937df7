// Builtin registry: the table of builtin macros, the predefined macros,
// the entry points through which every definition enters the symbol
// table, the optional check of definitions against a pattern, and the
// argument conventions shared by all builtins.
#include "builtin.h"

#include <regex.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "debug.h"
#include "eval.h"
#include "format.h"
#include "input.h"
#include "output.h"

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
    offset = re_search(&macro_sequence_buf, text, len, offset, len - offset,
                       &macro_sequence_regs);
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
