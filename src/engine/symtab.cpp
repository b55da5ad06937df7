// Engine: the symbol table: a fixed number of buckets, each a chain sorted
// by name, in which all definitions of one name are adjacent, newest first.
// Records removed while they are being expanded leave the table at once but
// live until their last expansion ends. Beside the buckets, a name index
// maps each name in the table to its newest record, so that finding a name
// costs the same however long the chains grow; the chains alone decide
// every order that is shown (traversals, frozen files). May use only the
// ground and the byte helpers of lib/.
#include "engine/symtab.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "copy-bytes.h"

symbol **symtab;
uint16_t name_filter[16384];
uint64_t rescan_generation = 1;

namespace {

/// One slot of the name index: the full hash of a name and its newest
/// record, or a null record for a free slot.
struct index_slot {
  uint64_t hash;
  symbol *sym;
};

// The name index: open addressing with linear probing over a power-of-two
// number of slots, holding every name that has a record in the table (also a
// TOKEN_VOID one), never a shadowed or deleted record. Removal shifts the
// slots behind back into place, so no tombstones build up under churn. It
// doubles when more than half full and halves when less than an eighth
// full, so its size follows the number of names.
constexpr size_t min_index_slots = 64;
index_slot no_slots[1];  // stands in until the first name is entered
index_slot *index_slots = no_slots;
size_t index_mask = 0;   // slot count - 1
size_t index_names = 0;  // slots in use

/// The home slot of a hash. The names' hash keeps the last bytes in its low
/// bits, so it is mixed before it picks a slot.
inline size_t index_home(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return static_cast<size_t>(h) & index_mask;
}

/// Places a record of a name not yet in the index; no resizing.
void index_place(uint64_t h, symbol *sym) {
  size_t i = index_home(h);
  while (index_slots[i].sym) i = (i + 1) & index_mask;
  index_slots[i] = {h, sym};
}

void index_resize(size_t slots) {
  index_slot *old = index_slots;
  size_t old_slots = index_mask + 1;
  index_slots = static_cast<index_slot *>(xcalloc(slots, sizeof(index_slot)));
  index_mask = slots - 1;
  for (size_t i = 0; i < old_slots; i++)
    if (old[i].sym) index_place(old[i].hash, old[i].sym);
  if (old != no_slots) free(old);
}

/// The slot that holds sym, a record in the index under hash h.
size_t index_slot_of(uint64_t h, const symbol *sym) {
  size_t i = index_home(h);
  while (index_slots[i].sym != sym) {
    assert(index_slots[i].sym != nullptr);
    i = (i + 1) & index_mask;
  }
  return i;
}

/// Whether the index refers to sym, a record whose name hashes to h. Used
/// only by the checks of debugging builds.
[[maybe_unused]] bool index_holds(uint64_t h, const symbol *sym) {
  for (size_t i = index_home(h); index_slots[i].sym; i = (i + 1) & index_mask)
    if (index_slots[i].sym == sym) return true;
  return false;
}

/// Enters sym, the only record of a name new to the table.
void index_insert(uint64_t h, symbol *sym) {
  index_names++;
  if (index_names * 2 > index_mask + 1)
    index_resize(index_mask + 1 < min_index_slots ? min_index_slots : (index_mask + 1) * 2);
  index_place(h, sym);
}

/// The newest record of a name has changed from old to fresh.
void index_replace(uint64_t h, const symbol *old, symbol *fresh) {
  index_slots[index_slot_of(h, old)].sym = fresh;
}

/// The name of sym has left the table.
void index_remove(uint64_t h, const symbol *sym) {
  size_t hole = index_slot_of(h, sym);
  // Every slot after the hole, up to the next free one, moves into the hole
  // unless its home lies cyclically after the hole (then it is reachable
  // where it is).
  for (size_t i = (hole + 1) & index_mask; index_slots[i].sym; i = (i + 1) & index_mask) {
    size_t home = index_home(index_slots[i].hash);
    if (((i - home) & index_mask) >= ((i - hole) & index_mask)) {
      index_slots[hole] = index_slots[i];
      hole = i;
    }
  }
  index_slots[hole].sym = nullptr;
  index_names--;
  if (index_mask + 1 > min_index_slots && index_names * 8 < index_mask + 1)
    index_resize((index_mask + 1) / 2);
}

}  // namespace

void symtab_init() {
  symtab = static_cast<symbol **>(xcalloc(hash_table_size, sizeof(symbol *)));
  // A table made anew starts with an empty index.
  if (index_slots != no_slots) free(index_slots);
  index_slots = no_slots;
  index_mask = 0;
  index_names = 0;
}

uint64_t hash(const char *name) {
  uint64_t h = 0;
  for (const char *p = name; *p; p++) h = hash_step(h, *p);
  return h;
}

// Hot path: every name read from the input or checked in a body comes here.
symbol *find_symbol(const char *name, size_t length, uint64_t h) {
  for (size_t i = index_home(h);; i = (i + 1) & index_mask) {
    const index_slot &slot = index_slots[i];
    if (slot.sym == nullptr) return nullptr;
    // Names of equal hash are told apart by their bytes.
    if (slot.hash == h && slot.sym->name_length == length &&
        same_bytes(slot.sym->name, name, length))
      return slot.sym;
  }
}

size_t symbol_index_slots() { return index_mask + 1; }

namespace {

symbol *fresh_symbol(const char *name, uint64_t h) {
  auto *sym = static_cast<symbol *>(xmalloc(sizeof(symbol)));
  memset(sym, 0, sizeof *sym);
  sym->name_length = strlen(name);
  sym->name = xmemdup0(name, sym->name_length);
  sym->name_hash = h;
  sym->data.type = TOKEN_VOID;
  // A count stops at its largest value and then stays: the slot is never
  // ruled out again.
  uint16_t &count = name_filter[name_filter_slot(name, sym->name_length)];
  if (count != UINT16_MAX) count++;
  return sym;
}

/// Unlinks the record at *link and every shadowed definition after it,
/// leaving a traced-only record when the name was traced.
void delete_all_definitions(symbol **link, const char *name, uint64_t h) {
  symbol *sym = *link;
  // The name may be the record's own: copy it before anything is released.
  symbol *t = sym->traced ? fresh_symbol(name, h) : nullptr;
  if (t)
    index_replace(h, sym, t);
  else
    index_remove(h, sym);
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
  uint64_t h = hash(name);
  size_t length = strlen(name);

  // The modes that leave the chains as they are need no walk of them.
  switch (mode) {
    case SYMBOL_LOOKUP:
      return find_symbol(name, length, h);
    case SYMBOL_INSERT: {
      symbol *sym = find_symbol(name, length, h);
      if (sym && sym->active_calls <= 0) return sym;
      break;
    }
    case SYMBOL_DELETE:
    case SYMBOL_POPDEF:
      if (find_symbol(name, length, h) == nullptr) return nullptr;
      break;
    case SYMBOL_PUSHDEF:
      break;
    default:
      qd_error(warning_status, 0, "INTERNAL ERROR: invalid mode to symbol_lookup ()");
      abort();
  }

  symbol **link = &symtab[h % hash_table_size];
  int cmp = 1;
  while (*link) {
    cmp = strcmp((*link)->name, name);
    if (cmp >= 0) break;
    link = &(*link)->next;
  }
  bool found = *link && cmp == 0;
  symbol *sym = found ? *link : nullptr;
  // The index and the chain agree on the newest record of the name.
  assert(find_symbol(name, length, h) == sym);

  switch (mode) {
    case SYMBOL_INSERT: {
      symbol *fresh = fresh_symbol(name, h);
      if (!found) {
        fresh->next = *link;
        *link = fresh;
        assert(!fresh->next || strcmp(name, fresh->next->name) < 0);
        index_insert(h, fresh);
        return fresh;
      }
      // Calls of the old record are in progress: replace it in the chain
      // and let the last call release it.
      assert(sym->active_calls > 0);
      sym->deleted = 1;
      fresh->traced = sym->traced;
      fresh->next = sym->next;
      *link = fresh;
      sym->next = nullptr;
      index_replace(h, sym, fresh);
      return fresh;
    }

    case SYMBOL_PUSHDEF: {
      symbol *fresh = fresh_symbol(name, h);
      fresh->next = *link;
      *link = fresh;
      if (found) {
        sym->shadowed = 1;
        fresh->traced = sym->traced;
        index_replace(h, sym, fresh);
      } else {
        index_insert(h, fresh);
      }
      assert(!fresh->next || strcmp(name, fresh->next->name) <= 0);
      return fresh;
    }

    case SYMBOL_DELETE:
      delete_all_definitions(link, name, h);
      return nullptr;

    case SYMBOL_POPDEF:
      if (sym->next && sym->next->shadowed) {
        symbol *older = sym->next;
        older->shadowed = 0;
        older->traced = sym->traced;
        *link = older;
        index_replace(h, sym, older);
        free_symbol(sym);
      } else {
        delete_all_definitions(link, name, h);
      }
      return nullptr;

    default:
      abort();  // ruled out above
  }
}

void free_symbol(symbol *sym) {
  // Whoever unlinked the record has taken it out of the index too.
  assert(!index_holds(sym->name_hash, sym));
  if (sym->active_calls > 0) {
    sym->deleted = 1;
    return;
  }
  uint16_t &count = name_filter[name_filter_slot(sym->name, sym->name_length)];
  if (count != UINT16_MAX) count--;
  free(sym->name);
  if (sym->data.type == TOKEN_TEXT) free(sym->data.text);
  free(sym->plan);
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
