// Engine: the symbol table: a fixed number of buckets, each a chain sorted
// by name, in which all definitions of one name are adjacent, newest first.
// Records removed while they are being expanded leave the table at once but
// live until their last expansion ends. May use only the ground.
#include "engine/symtab.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

symbol **symtab;
uint16_t name_filter[16384];
uint64_t rescan_generation = 1;

void symtab_init() { symtab = static_cast<symbol **>(xcalloc(hash_table_size, sizeof(symbol *))); }

uint64_t hash(const char *name) {
  uint64_t h = 0;
  for (const char *p = name; *p; p++) h = hash_step(h, *p);
  return h;
}

symbol *find_symbol(const char *name, size_t length, uint64_t h) {
  for (symbol *sym = symtab[h % hash_table_size]; sym; sym = sym->next) {
    // The hash, kept in the record, rules out most records without a look
    // at their names.
    if (sym->name_hash == h && strncmp(sym->name, name, length) == 0 && sym->name[length] == '\0')
      return sym;
  }
  return nullptr;
}

namespace {

symbol *fresh_symbol(const char *name) {
  auto *sym = static_cast<symbol *>(xmalloc(sizeof(symbol)));
  memset(sym, 0, sizeof *sym);
  sym->name = xstrdup(name);
  sym->name_hash = hash(name);
  sym->data.type = TOKEN_VOID;
  // A count stops at its largest value and then stays: the slot is never
  // ruled out again.
  uint16_t &count = name_filter[name_filter_slot(name, strlen(name))];
  if (count != UINT16_MAX) count++;
  return sym;
}

/// Unlinks the record at *link and every shadowed definition after it,
/// leaving a traced-only record when the name was traced.
void delete_all_definitions(symbol **link, const char *name) {
  symbol *sym = *link;
  // The name may be the record's own: copy it before anything is released.
  symbol *t = sym->traced ? fresh_symbol(name) : nullptr;
  *link = sym->next;
  free_symbol(sym);
  while (*link && (*link)->shadowed) {
    sym = *link;
    *link = sym->next;
    free_symbol(sym);
  }
  if (t) {
    t->traced = 1;
    t->next = *link;
    *link = t;
  }
}

}  // namespace

symbol *lookup_symbol(const char *name, symbol_lookup mode) {
  if (mode != SYMBOL_LOOKUP) rescan_generation++;
  symbol **link = &symtab[hash(name) % hash_table_size];
  int cmp = 1;
  while (*link) {
    cmp = strcmp((*link)->name, name);
    if (cmp >= 0) break;
    link = &(*link)->next;
  }
  bool found = *link && cmp == 0;
  symbol *sym = found ? *link : nullptr;

  switch (mode) {
    case SYMBOL_LOOKUP:
      return sym;

    case SYMBOL_INSERT: {
      if (found && sym->active_calls <= 0) return sym;
      symbol *fresh = fresh_symbol(name);
      if (!found) {
        fresh->next = *link;
        *link = fresh;
        assert(!fresh->next || strcmp(name, fresh->next->name) < 0);
        return fresh;
      }
      // Calls of the old record are in progress: replace it in the chain
      // and let the last call release it.
      sym->deleted = 1;
      fresh->traced = sym->traced;
      fresh->next = sym->next;
      *link = fresh;
      sym->next = nullptr;
      return fresh;
    }

    case SYMBOL_PUSHDEF: {
      symbol *fresh = fresh_symbol(name);
      fresh->next = *link;
      *link = fresh;
      if (found) {
        sym->shadowed = 1;
        fresh->traced = sym->traced;
      }
      assert(!fresh->next || strcmp(name, fresh->next->name) <= 0);
      return fresh;
    }

    case SYMBOL_DELETE:
      if (found) delete_all_definitions(link, name);
      return nullptr;

    case SYMBOL_POPDEF:
      if (!found) return nullptr;
      if (sym->next && sym->next->shadowed) {
        symbol *older = sym->next;
        older->shadowed = 0;
        older->traced = sym->traced;
        *link = older;
        free_symbol(sym);
      } else {
        delete_all_definitions(link, name);
      }
      return nullptr;

    default:
      qd_error(warning_status, 0, "INTERNAL ERROR: invalid mode to symbol_lookup ()");
      abort();
  }
}

void free_symbol(symbol *sym) {
  if (sym->active_calls > 0) {
    sym->deleted = 1;
    return;
  }
  uint16_t &count = name_filter[name_filter_slot(sym->name, strlen(sym->name))];
  if (count != UINT16_MAX) count--;
  free(sym->name);
  if (sym->data.type == TOKEN_TEXT) free(sym->data.text);
  free(sym);
}

void hack_all_symbols(void (*func)(symbol *, void *), void *data) {
  for (uint64_t h = 0; h < hash_table_size; h++) {
    symbol *sym = symtab[h];
    while (sym) {
      symbol *next = sym->next;
      func(sym, data);
      sym = next;
    }
  }
}
