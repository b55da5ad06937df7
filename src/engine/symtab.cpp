// Engine: the symbol table: a fixed number of buckets, each a chain sorted
// by name, in which all definitions of one name are adjacent, newest first.
// Records removed while they are being expanded leave the table at once but
// live until their last expansion ends. Each record knows the pointer of its
// chain that leads to it, and holds its name in its own block. Beside the buckets, a name index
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
size_t index_mask = 0;      // slot count - 1
unsigned index_shift = 63;  // 64 - log2 of the slot count, 63 for one slot
size_t index_names = 0;     // slots in use

/// The home slot of a hash. The names' hash keeps the last bytes in its low
/// bits; a multiplication carries every bit into the top ones, which pick
/// the slot (one multiplication, as this is on the path of every lookup).
inline size_t index_home(uint64_t h) {
  return static_cast<size_t>((h * 0x9e3779b97f4a7c15ULL) >> index_shift) & index_mask;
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
  index_shift = 64 - static_cast<unsigned>(__builtin_ctzll(slots));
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
  index_shift = 63;
  index_names = 0;
}

uint64_t hash(const char *name) {
  uint64_t h = 0;
  for (const char *p = name; *p; p++) h = hash_step(h, *p);
  return h;
}

namespace {

/// find_symbol for a name of more than 16 bytes. Out of line, so that the
/// probe of find_symbol, which hands such names on, makes no call of its
/// own and saves no registers.
__attribute__((noinline)) symbol *find_long_symbol(const char *name, size_t length, uint64_t h) {
  for (size_t i = index_home(h);; i = (i + 1) & index_mask) {
    const index_slot &slot = index_slots[i];
    if (slot.sym == nullptr) return nullptr;
    if (slot.hash == h && slot.sym->name_length == length &&
        memcmp(slot.sym->name, name, length) == 0)
      return slot.sym;
  }
}

}  // namespace

// Hot path: every name read from the input or checked in a body comes here.
symbol *find_symbol(const char *name, size_t length, uint64_t h) {
  if (length > 16) return find_long_symbol(name, length, h);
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

// A record and the copy of its name are one block. Blocks of small records
// come back to a free list of their size class instead of the allocator:
// macros that push and pop loop variables make and drop a record per call.
// The lists keep what the busiest moment needed. A sanitizer build takes
// every block from the allocator, so that it sees every use after release.
constexpr size_t block_grain = 16;
constexpr size_t block_classes = 16;  // names up to about 150 bytes
void *free_blocks[block_classes];     // each block's first word links the next

/// The size class of the block of a record whose name has `length` bytes;
/// block_classes for a block beyond the lists.
inline size_t block_class(size_t length) {
#ifdef __SANITIZE_ADDRESS__
  (void)length;
  return block_classes;
#else
  return (sizeof(symbol) + length) / block_grain;  // room for the NUL too
#endif
}

symbol *fresh_symbol(const char *name, size_t length, uint64_t h) {
  size_t c = block_class(length);
  void *block;
  if (c < block_classes && free_blocks[c]) {
    block = free_blocks[c];
    memcpy(&free_blocks[c], block, sizeof(void *));
  } else {
    block = xmalloc(c < block_classes ? (c + 1) * block_grain : sizeof(symbol) + length + 1);
  }
  auto *sym = static_cast<symbol *>(block);
  memset(sym, 0, sizeof *sym);
  sym->name = reinterpret_cast<char *>(sym + 1);
  memcpy(sym->name, name, length);
  sym->name[length] = '\0';
  sym->name_length = length;
  sym->name_hash = h;
  sym->data.type = TOKEN_VOID;
  // A count stops at its largest value and then stays: the slot is never
  // ruled out again.
  uint16_t &count = name_filter[name_filter_slot(name, length)];
  if (count != UINT16_MAX) count++;
  return sym;
}

void release_block(symbol *sym) {
  size_t c = block_class(sym->name_length);
  if (c >= block_classes) {
    free(sym);
    return;
  }
  memcpy(sym, &free_blocks[c], sizeof(void *));
  free_blocks[c] = sym;
}

// The chains are singly linked for traversal; every record in a chain also
// knows the pointer that leads to it, so that a name found through the index
// is pushed, popped or removed without a walk.

/// Links sym in at *at, before the record that was there.
void chain_insert(symbol **at, symbol *sym) {
  sym->next = *at;
  sym->link = at;
  if (sym->next) sym->next->link = &sym->next;
  *at = sym;
}

/// Unlinks sym from its chain.
void chain_unlink(symbol *sym) {
  assert(*sym->link == sym);
  *sym->link = sym->next;
  if (sym->next) sym->next->link = sym->link;
  sym->next = nullptr;
}

/// Puts fresh where old is in its chain; old is left unlinked.
void chain_replace(symbol *old, symbol *fresh) {
  assert(*old->link == old);
  chain_insert(old->link, fresh);
  chain_unlink(old);
}

/// Unlinks sym, the newest record of a name, and every shadowed definition
/// after it, leaving a traced-only record when the name was traced.
void delete_all_definitions(symbol *sym, const char *name, size_t length, uint64_t h) {
  // The name may be the record's own: copy it before anything is released.
  symbol *t = sym->traced ? fresh_symbol(name, length, h) : nullptr;
  if (t) {
    t->traced = 1;
    chain_insert(sym->link, t);
    index_replace(h, sym, t);
  } else {
    index_remove(h, sym);
  }
  for (;;) {
    symbol *after = sym->next;
    chain_unlink(sym);
    free_symbol(sym);
    if (after == nullptr || !after->shadowed) break;
    sym = after;
  }
}

/// Enters a name new to the table, with a TOKEN_VOID record, at its place in
/// the sorted chain of its bucket.
symbol *insert_name(const char *name, size_t length, uint64_t h) {
  symbol **at = &symtab[h % hash_table_size];
  while (*at && strcmp((*at)->name, name) < 0) at = &(*at)->next;
  assert(!*at || strcmp((*at)->name, name) > 0);
  symbol *fresh = fresh_symbol(name, length, h);
  chain_insert(at, fresh);
  index_insert(h, fresh);
  return fresh;
}

}  // namespace

symbol *lookup_symbol(const char *name, symbol_lookup mode) {
  if (mode != SYMBOL_LOOKUP) rescan_generation++;
  uint64_t h = 0;
  size_t length = 0;
  for (; name[length]; length++) h = hash_step(h, name[length]);
  // Every mode starts from the newest record of the name, which the index
  // gives; only a name new to the table needs a walk of its chain.
  symbol *sym = find_symbol(name, length, h);
  assert(!sym || *sym->link == sym);

  switch (mode) {
    case SYMBOL_LOOKUP:
      return sym;

    case SYMBOL_INSERT: {
      if (sym == nullptr) return insert_name(name, length, h);
      if (sym->active_calls <= 0) return sym;
      // Calls of the old record are in progress: replace it in the chain
      // and let the last call release it.
      symbol *fresh = fresh_symbol(name, length, h);
      sym->deleted = 1;
      fresh->traced = sym->traced;
      chain_replace(sym, fresh);
      index_replace(h, sym, fresh);
      return fresh;
    }

    case SYMBOL_PUSHDEF: {
      if (sym == nullptr) return insert_name(name, length, h);
      symbol *fresh = fresh_symbol(name, length, h);
      chain_insert(sym->link, fresh);
      sym->shadowed = 1;
      fresh->traced = sym->traced;
      index_replace(h, sym, fresh);
      return fresh;
    }

    case SYMBOL_DELETE:
      if (sym) delete_all_definitions(sym, name, length, h);
      return nullptr;

    case SYMBOL_POPDEF:
      if (sym == nullptr) return nullptr;
      if (sym->next && sym->next->shadowed) {
        symbol *older = sym->next;
        older->shadowed = 0;
        older->traced = sym->traced;
        chain_unlink(sym);
        index_replace(h, sym, older);
        free_symbol(sym);
      } else {
        delete_all_definitions(sym, name, length, h);
      }
      return nullptr;

    default:
      qd_error(warning_status, 0, "INTERNAL ERROR: invalid mode to symbol_lookup ()");
      abort();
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
  free_definition_text(sym);
  free(sym->plan);
  release_block(sym);
}

const char *definition_text_shared(symbol *sym) {
  shared_text *t = sym->shared;
  if (t->bytes[sym->data.length] != '\0') {
    // Another holder has appended beyond this text: it ends at no NUL.
    sym->data.text = static_cast<char *>(xmemdup0(t->bytes, sym->data.length));
    sym->shared = nullptr;
    shared_text_release(t);
    return sym->data.text;
  }
  sym->data.text = t->bytes;
  return sym->data.text;
}

size_t definition_length(symbol *sym) {
  return sym->shared ? sym->data.length : strlen(sym->data.text);
}

shared_text *share_definition(symbol *sym) {
  if (sym->shared == nullptr) {
    sym->data.length = strlen(sym->data.text);
    sym->shared = shared_text_adopt(sym->data.text, sym->data.length);
  }
  return sym->shared;
}

void free_definition_text(symbol *sym) {
  if (sym->data.type != TOKEN_TEXT) return;
  if (sym->shared) {
    shared_text_release(sym->shared);
    sym->shared = nullptr;
  } else {
    free(sym->data.text);
  }
  sym->data.text = nullptr;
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
