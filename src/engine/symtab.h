// Engine: the symbol table: names mapped to stacks of definitions, traced
// names without definitions, and records kept alive while they are being
// expanded. The bottom of the engine: may use only the ground.
#ifndef QD_ENGINE_SYMTAB_H
#define QD_ENGINE_SYMTAB_H

#include <cstdlib>

#include "ground/diag.h"
#include "ground/options.h"
#include "ground/text.h"
#include "ground/types.h"

/// Lookup modes of `lookup_symbol`.
enum symbol_lookup {
  SYMBOL_LOOKUP = 0,
  SYMBOL_INSERT = 1,
  SYMBOL_DELETE = 2,
  SYMBOL_PUSHDEF = 3,
  SYMBOL_POPDEF = 4
};

/// How a text definition's argument references are substituted: made from
/// the text by the expansion layer when it first expands it.
struct body_plan;

/// One definition of a name.
struct symbol {
  symbol *next;                       // next record of the bucket chain
  symbol **link;                      // the chain's pointer to this record
  unsigned traced : 1;                // calls are traced
  unsigned shadowed : 1;              // older definition hidden by a newer one
  unsigned accepts_builtin_args : 1;  // builtin references reach it unchanged
  unsigned needs_parens : 1;          // only a call when "(" follows
  unsigned deleted : 1;               // out of the table, calls pending
  unsigned plain_body : 1;            // see plain_generation
  unsigned takes_markers : 1;         // reads arguments that hold markers
  unsigned defines : 1;               // a builtin that enters its second
                                      // argument as a text definition
  int32_t active_calls;               // calls begun and not ended
  char *name;                         // copy of the name, in the record's own block
  size_t name_length;                 // bytes of the name
  uint64_t name_hash;                 // hash of the name
  token_data data;                    // definition; text owned when TOKEN_TEXT
  // A text definition held in a shared buffer, or null: then data.length is
  // its length, and data.text points to its bytes (which may have moved
  // since, but stay valid) and ends at a NUL only as `definition_text`
  // gives it.
  shared_text *shared;
  // When plain_generation equals `rescan_generation`, plain_body tells
  // whether the text definition, read back as output, is nothing but
  // bytes and names that are no macros, and body_length is its length.
  uint64_t plain_generation;
  size_t body_length;
  body_plan *plan;  // of the text definition, or null; one malloc'd block, owned
};

/// Advanced by every change that can alter how a text is read back: any
/// change to the table, and new quote or comment delimiters.
extern uint64_t rescan_generation;

/// The table: `hash_table_size` bucket heads. Code outside the table may
/// reorder a chain and restore it (no lookup in between), but never adds or
/// removes a record by hand: the name index beside the buckets and the
/// records' links follow `lookup_symbol` only.
extern symbol **symtab;

/// Allocates the table with `hash_table_size` empty buckets and an empty
/// name index; records of an earlier table are left alone.
void symtab_init();
/// The 64-bit hash of a NUL-terminated name.
uint64_t hash(const char *name);
/// Looks up, inserts, deletes, pushes or pops a name (see modes).
symbol *lookup_symbol(const char *name, symbol_lookup mode);
/// One step of `hash`: the hash of a name extended by one byte.
inline uint64_t hash_step(uint64_t h, char byte) {
  return (h << 7) + (h >> 57) +
         static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(byte)));
}
/// The hash of a name given by its bytes.
inline uint64_t hash_bytes(const char *name, size_t length) {
  uint64_t h = 0;
  for (size_t i = 0; i < length; i++) h = hash_step(h, name[i]);
  return h;
}
/// Records alive per filter slot, a slot being picked by the name's length
/// and its first and last bytes, which are at hand without a pass over the
/// name: a zero count proves that no record of a name exists.
extern uint16_t name_filter[16384];
inline unsigned name_filter_slot(const char *name, size_t length) {
  if (length == 0) return 0;
  unsigned first = static_cast<unsigned char>(name[0]);
  unsigned last = static_cast<unsigned char>(name[length - 1]);
  return (first * 131 + last * 8191 + static_cast<unsigned>(length) * 1031) & 16383;
}
/// False when no record of the name exists; true when one may.
inline bool maybe_defined(const char *name, size_t length) {
  return name_filter[name_filter_slot(name, length)] != 0;
}
/// The newest record of a name given by its bytes and its hash, or null;
/// it may be a TOKEN_VOID record. Costs a short probe of the name index, not a
/// walk of the bucket chain. The record is owned by the table.
symbol *find_symbol(const char *name, size_t length, uint64_t h);
/// Slots of the name index, which doubles as names are entered and halves
/// as they leave, so that it stays within a small multiple of them.
size_t symbol_index_slots();
/// Drops the substitution plan of sym's definition, which is about to be
/// replaced: a plan belongs to the definition it was made from.
inline void forget_body_plan(symbol *sym) {
  free(sym->plan);
  sym->plan = nullptr;
}
/// `definition_text` of a definition in a shared buffer.
const char *definition_text_shared(symbol *sym);
/// The text of sym's text definition, NUL-terminated, valid until the next
/// expansion or definition. A shared text that a longer holder has grown
/// beyond this definition's end is copied into a text of its own here.
inline const char *definition_text(symbol *sym) {
  return sym->shared ? definition_text_shared(sym) : sym->data.text;
}
/// The length of sym's text definition.
size_t definition_length(symbol *sym);
/// The buffer of sym's text definition, which is made shared if it was not
/// (the definition holds it; it is valid while the definition is).
shared_text *share_definition(symbol *sym);
/// Frees the text of sym's text definition, which is about to be replaced
/// or removed.
void free_definition_text(symbol *sym);
/// Releases an unlinked record, or marks it deleted while calls are pending.
void free_symbol(symbol *sym);
/// Calls func(sym, data) for every record, bucket by bucket; func may
/// release the record it is given.
void hack_all_symbols(void (*func)(symbol *, void *), void *data);

#endif
