// Engine: the builtin registry, the entry of definitions into the symbol
// table, and the --warn-macro-sequence check of text definitions. May use
// the symbol table and the ground.
#include "engine/registry.h"

#include <cstdlib>
#include <cstring>

#include "ground/diag.h"
#include "regex/regex.h"
#include "xalloc.h"

namespace {

// The registered families, in order of registration.
constexpr size_t max_families = 32;
// Only the pointers are kept, so each table must outlive its registration. Where two rows share a
// name or function, the lookups return the one from the family registered first.
const builtin_family *families[max_families];
size_t family_count = 0;

/// Stands for a builtin a frozen file names but this build lacks.
constexpr builtin placeholder_row = {"placeholder", 1, 0, 0, qd_placeholder, 0};

/// The builtins of `register_definer`.
builtin_func *definers[2];

/// The compiled sequence pattern, or nullptr when the check is off.
regex *macro_sequence = nullptr;

/// Reports every non-empty match of the sequence pattern in a definition.
void check_macro_sequence(const char *name, const char *text) {
  const long len = static_cast<long>(strlen(text));
  regex_registers regs;
  long offset = 0;
  // The bound includes len itself, so a pattern that matches the empty text is still tried at the
  // very end.
  while (offset <= len) {
    offset = regex_search(macro_sequence, text, static_cast<size_t>(len),
                          static_cast<size_t>(offset), &regs);
    // A negative result is left in offset, so that the test after the loop can tell a search given
    // up from a plain lack of matches.
    if (offset < 0) break;
    long start = regs.start[0];
    long end = regs.end[0];
    // An empty match is not reported, and stepping one byte on keeps the search from finding it
    // again forever.
    if (start == end) {
      offset++;
      continue;
    }
    qd_error(warning_status, 0, "Warning: definition of `%s' contains sequence `%.*s'", name,
             static_cast<int>(end - start), text + start);
    // The search resumes after the match, so matches never overlap: with the default pattern,
    // `$10$11` reports `$10` at 0 to 3, then `$11` at 3 to 6.
    offset = end;
  }
  if (offset == REGEX_TOO_HARD)
    qd_error(warning_status, 0, "error checking --warn-macro-sequence for macro `%s'", name);
}

}  // namespace

// Families are compared by address, and before the check for a full table, so repeating a
// registration is harmless even then.
void register_builtin_family(const builtin_family *family) {
  for (size_t i = 0; i < family_count; i++)
    if (families[i] == family) return;
  if (family_count == max_families) {
    qd_error(0, 0, "INTERNAL ERROR: too many builtin families in register_builtin_family ()");
    abort();
  }
  families[family_count++] = family;
}

// Must run before the function's names are entered, since `define_builtin` compares with these
// slots only at that moment.
void register_definer(builtin_func *func) {
  if (definers[0] == nullptr || definers[0] == func)
    definers[0] = func;
  else
    definers[1] = func;
}

void define_builtin(const char *name, const builtin *bp, symbol_lookup mode) {
  symbol *sym = lookup_symbol(name, mode);
  // The old text and plan go first, while the symbol's fields still describe them.
  free_definition_text(sym);
  forget_body_plan(sym);
  sym->data.type = TOKEN_FUNC;
  sym->data.text = nullptr;
  sym->data.func = bp->func;
  sym->accepts_builtin_args = bp->accepts_builtin_args;
  sym->needs_parens = bp->needs_parens;
  sym->takes_markers = bp->takes_markers;
  sym->defines = bp->func == definers[0] || bp->func == definers[1];
}

void define_user_macro(const char *name, const char *text, symbol_lookup mode) {
  // Copied before the old definition is freed, because text may point into that very definition.
  char *copy = xstrdup(text ? text : "");
  symbol *sym = lookup_symbol(name, mode);
  free_definition_text(sym);
  forget_body_plan(sym);
  sym->data.type = TOKEN_TEXT;
  sym->data.text = copy;
  sym->data.func = nullptr;
  sym->accepts_builtin_args = 0;
  sym->needs_parens = 0;
  sym->takes_markers = 1;
  sym->defines = 0;
  if (macro_sequence != nullptr && text) check_macro_sequence(sym->name, copy);
}

void define_shared_macro(const char *name, shared_text *text, size_t length, symbol_lookup mode) {
  // Held before the old definition is released: the symbol may already share this buffer, and its
  // last hold must not go in between.
  shared_text_hold(text);
  symbol *sym = lookup_symbol(name, mode);
  free_definition_text(sym);
  forget_body_plan(sym);
  sym->data.type = TOKEN_TEXT;
  sym->data.text = text->bytes;
  sym->data.func = nullptr;
  sym->data.length = length;
  sym->shared = text;
  sym->accepts_builtin_args = 0;
  sym->needs_parens = 0;
  sym->takes_markers = 1;
  sym->defines = 0;
  // Runs last because `definition_text` reads the fields set above.
  if (macro_sequence != nullptr) check_macro_sequence(sym->name, definition_text(sym));
}

const builtin *find_builtin_by_addr(builtin_func *func) {
  for (size_t f = 0; f < family_count; f++)
    for (size_t i = 0; i < families[f]->count; i++)
      if (families[f]->rows[i].func == func) return &families[f]->rows[i];
  // Tried after the families because the placeholder row belongs to none of them.
  if (func == qd_placeholder) return &placeholder_row;
  return nullptr;
}

const builtin *find_builtin_by_name(const char *name) {
  for (size_t f = 0; f < family_count; f++)
    for (size_t i = 0; i < families[f]->count; i++)
      if (strcmp(families[f]->rows[i].name, name) == 0) return &families[f]->rows[i];
  return &placeholder_row;
}

void set_macro_sequence(const char *regexp) {
  if (regexp == nullptr) regexp = default_macro_sequence;
  // Dropping the previous pattern first means that an empty regexp leaves the check off.
  free_macro_sequence();
  if (regexp[0] == '\0') return;
  const char *msg = nullptr;
  macro_sequence = regex_compile(regexp, &msg);
  if (macro_sequence == nullptr)
    qd_error(1, 0, "--warn-macro-sequence: bad regular expression `%s': %s", regexp, msg);
}

void free_macro_sequence() {
  regex_free(macro_sequence);
  // Null is what the define functions test to skip the check.
  macro_sequence = nullptr;
}

// Nothing is added to the obstack, so such a call yields only the warning.
void qd_placeholder(obstack *, int argc, token_data **argv) {
  qd_error(warning_status, 0, "builtin `%s' requested by frozen file is not supported",
           argc > 0 ? token_text(argv[0]) : "");
}
