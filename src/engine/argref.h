// Engine: argument lists passed on by reference. Where `$@` (or shift)
// would write the arguments of a call, each between the quotes and joined
// by commas, a marker of a few bytes stands in the text instead: a NUL byte
// (no text of the language holds one) and the place of the arguments in a
// vector that outlives the call. The text a marker stands for is written
// out wherever its bytes are needed; the token reader and argument
// collection take the arguments over as they are where reading the text
// would give them back unchanged. May use only the ground.
#ifndef QD_ENGINE_ARGREF_H
#define QD_ENGINE_ARGREF_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ground/types.h"

struct arg_vector;

/// The arguments a marker stands for: count of them from index first of
/// vector, written with the one-byte quotes lq and rq.
struct arg_ref {
  arg_vector *vector;  // the vector holding them, alive while markers may be
  uint32_t first;      // index of the first argument (at least 1)
  uint32_t count;      // number of arguments (at least 1)
  unsigned char lq;    // left quote they are written with
  unsigned char rq;    // right quote they are written with
};

/// Bytes of a marker: NUL, the vector, first, count, the two quotes.
inline constexpr size_t marker_size = 1 + sizeof(arg_vector *) + 2 * sizeof(uint32_t) + 2;

/// The reference of the marker at p (p[0] is its NUL).
inline arg_ref marker_at(const char *p) {
  arg_ref ref;
  p++;
  memcpy(&ref.vector, p, sizeof ref.vector);
  p += sizeof ref.vector;
  memcpy(&ref.first, p, sizeof ref.first);
  p += sizeof ref.first;
  memcpy(&ref.count, p, sizeof ref.count);
  p += sizeof ref.count;
  ref.lq = static_cast<unsigned char>(p[0]);
  ref.rq = static_cast<unsigned char>(p[1]);
  return ref;
}

/// Whether a text holds a marker.
inline bool has_markers(const char *text, size_t length) {
  return length > 0 && memchr(text, '\0', length) != nullptr;
}

/// Appends argv[first..argc) as `$@` writes them, each between the quotes
/// lq and rq and joined by commas: as a marker where the quotes allow it
/// (one byte each, distinct, neither a name byte, a comma or a
/// parenthesis) and the vectors are within their memory limit, else as
/// text. Returns whether the appended bytes hold a marker (its own, or one
/// an argument held).
bool append_argument_list(obstack *obs, int argc, token_data **argv, int first,
                          const counted_string &lq, const counted_string &rq);

/// Appends the text a reference stands for. deep: every marker inside the
/// arguments is written out too; otherwise they are copied as markers.
void append_ref_text(obstack *obs, const arg_ref &ref, bool deep);
/// Appends length bytes of text with every marker written out.
void append_flat_text(obstack *obs, const char *text, size_t length);

/// Whether reading the text of ref as quoted strings under the one-byte
/// quotes lq and rq gives back exactly its arguments: the quotes are those
/// it was made with, and every argument is balanced under them.
bool ref_reads_back(const arg_ref &ref, unsigned char lq, unsigned char rq);
/// Argument i (from 0) of ref, valid while its vector is.
token_data *ref_argument(const arg_ref &ref, uint32_t i);
/// Item i (from 1) of a vector.
const token_data *vector_item(const arg_vector *vector, uint32_t i);
/// How many of the first arguments of ref its vector holds itself; the
/// rest, in *tail (count 0 when none), are items of the vector it goes on
/// with, which holds them itself.
uint32_t ref_own_count(const arg_ref &ref, arg_ref *tail);
/// Appends pointers to the first count arguments of ref.
void append_ref_pointers(obstack *obs, const arg_ref &ref, uint32_t count);

/// Most slots a call may borrow below the arguments it takes over.
inline constexpr uint32_t max_lent_slots = 8;

/// Slots of a vector's pointer array lent to a call, with what they held.
struct arg_loan {
  arg_vector *vector;                 // the vector whose slots are lent, or null
  uint32_t from;                      // first slot lent
  uint32_t slots;                     // number of slots lent
  token_data *saved[max_lent_slots];  // what they held
  uint32_t lent_from, lent_to;        // the vector's loan before this one
  arg_vector *lent_source;
  uint32_t lent_first;
  arg_vector *lent_before;  // the vector lent before this one, still lent
};

/// The argument vector of a call whose arguments are lead[1..m) followed
/// by the arguments of ref (lead[0] is its name), made of the slots of the
/// pointer array below ref's arguments, lent to the call until
/// `end_argument_loan`: argc is m + ref.count. Null when there are not
/// enough slots below them, and then nothing is lent. While the slots are
/// lent no argument may be taken over from a marker of that vector.
token_data **lend_argument_slots(const arg_ref &ref, token_data *const *lead, int m,
                                 arg_loan *loan);
/// Gives the slots back.
void end_argument_loan(arg_loan *loan);

/// Whether any vector is alive: no marker exists anywhere while none is.
extern bool argument_vectors_exist;
inline bool argument_vectors_alive() { return argument_vectors_exist; }
/// Releases every vector; only when no marker is left anywhere (no call in
/// progress and no text block holding one).
void release_argument_vectors();

// Vectors are also released one by one, by a collection that runs where a
// new vector would be made once the vectors have grown by a share of what
// the last collection looked at: a vector stays while a root reaches it.
// The roots are every text that may hold markers (the text blocks on the
// input, the text under construction, arguments being collected), every
// argument of the calls in progress (which may be a vector's item taken
// over) and the vectors that calls in progress use as their argument
// vector; a vector reached keeps the vectors its items' markers name.

/// Sets the function that hands every root to the three below while a
/// collection runs; without one no vector is released before
/// `release_argument_vectors`.
void set_argument_roots(void (*walk)());
/// Roots: a text that may hold markers, an argument of a call in progress,
/// a vector used as a call's argument vector.
void mark_text_root(const char *text, size_t length);
void mark_argument_root(const token_data *arg);
void mark_vector_root(const arg_vector *vector);
/// Runs a collection now, with the roots of `set_argument_roots`.
void collect_argument_vectors();
/// Sets a function told of every vector just before it is released.
void set_vector_release_hook(void (*hook)(const arg_vector *));

#endif
