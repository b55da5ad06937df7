// Engine: the vectors that hold argument lists passed on by reference, the
// markers that stand for them in texts, and the writing out of both. May
// use only the ground.
#include "engine/argref.h"

#include "ground/text.h"
#include "xalloc.h"

/// Arguments kept beyond their call: items 1 to count, each a text that
/// may hold markers itself. Slot 0 of `ptrs` is free for a call that takes
/// the arguments over as its own argument vector to put its name in.
struct arg_vector {
  arg_vector *next_alive;       // the vector made before, alive too
  uint32_t count;               // number of items
  unsigned char lq;             // left quote the balance was judged under
  unsigned char rq;             // right quote the balance was judged under
  uint32_t *unbalanced_before;  // [i]: items below index i not balanced
  token_data **ptrs;            // count + 1 pointers: ptrs[i] = &items[i]
  token_data *items;            // count + 1 values; items[0] unused
  size_t bytes;                 // memory held, for the limit
};

bool argument_vectors_exist = false;

namespace {

/// Memory the vectors may take before no new one is made: beyond it `$@`
/// writes text again, so that memory stays bounded even where no vector
/// can be released for long. A list a vector holds already goes on by
/// reference whatever the vector's size.
constexpr size_t vector_memory_limit = 4 * 1024 * 1024;

arg_vector *alive;         // the vectors, newest first
size_t alive_bytes = 0;    // memory they hold
obstack arena;             // storage of every vector, released all at once
bool arena_ready = false;  // arena has been initialised

bool is_name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
}

/// Quotes under which an argument list can be a marker: one byte each,
/// distinct, and none of the bytes that structure a call or make names, so
/// that its text always begins with the left quote and its separators are
/// plain commas.
bool quotes_allow_markers(const counted_string &lq, const counted_string &rq) {
  if (lq.length != 1 || rq.length != 1) return false;
  unsigned char l = static_cast<unsigned char>(lq.string[0]);
  unsigned char r = static_cast<unsigned char>(rq.string[0]);
  auto structural = [](unsigned char c) {
    return c == ',' || c == '(' || c == ')' || is_name_byte(c);
  };
  return l != r && !structural(l) && !structural(r);
}

/// Whether text, read inside a quoted string under lq and rq, keeps the
/// depth at or above where it began and ends there.
bool balanced(const char *text, size_t length, unsigned char lq, unsigned char rq) {
  long depth = 0;
  const char *end = text + length;
  for (const char *p = text; p < end;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\0') {
      if (!ref_reads_back(marker_at(p), lq, rq)) return false;
      p += marker_size;
      continue;
    }
    if (c == rq) {
      if (--depth < 0) return false;
    } else if (c == lq) {
      depth++;
    }
    p++;
  }
  return depth == 0;
}

/// A new vector holding copies of the n arguments args[0..n), in the arena.
arg_vector *new_vector(int n, token_data **args, unsigned char lq, unsigned char rq) {
  if (!arena_ready) {
    obstack_init(&arena);
    arena_ready = true;
  }
  size_t bytes = sizeof(arg_vector) + (n + 2) * sizeof(uint32_t) +
                 (n + 1) * (sizeof(token_data *) + sizeof(token_data));
  auto *v = static_cast<arg_vector *>(obstack_alloc(&arena, sizeof(arg_vector)));
  v->count = static_cast<uint32_t>(n);
  v->lq = lq;
  v->rq = rq;
  v->unbalanced_before = static_cast<uint32_t *>(obstack_alloc(&arena, (n + 2) * sizeof(uint32_t)));
  v->ptrs = static_cast<token_data **>(obstack_alloc(&arena, (n + 1) * sizeof(token_data *)));
  v->items = static_cast<token_data *>(obstack_alloc(&arena, (n + 1) * sizeof(token_data)));
  v->items[0] = token_data{TOKEN_TEXT, const_cast<char *>(""), nullptr, 0};
  v->ptrs[0] = &v->items[0];
  v->unbalanced_before[0] = 0;
  v->unbalanced_before[1] = 0;
  for (int i = 1; i <= n; i++) {
    const token_data *a = args[i - 1];
    size_t length = a->type == TOKEN_TEXT ? a->length : 0;
    char *copy = obstack_copy0(&arena, token_text(a), length);
    bytes += length + 1;
    v->items[i] = token_data{TOKEN_TEXT, copy, nullptr, length};
    v->ptrs[i] = &v->items[i];
    v->unbalanced_before[i + 1] =
        v->unbalanced_before[i] + (balanced(copy, length, lq, rq) ? 0 : 1);
  }
  v->bytes = bytes;
  v->next_alive = alive;
  alive = v;
  argument_vectors_exist = true;
  alive_bytes += bytes;
  return v;
}

/// The vector whose pointer array holds args[0..n) in a row, and the index
/// of args[0] in it; null when there is none among the newest vectors.
arg_vector *vector_holding(token_data **args, int n, uint32_t *index) {
  int looked = 0;
  for (arg_vector *v = alive; v && looked < 8; v = v->next_alive, looked++) {
    // The argument vector of a call that took a reference over is the
    // vector's own pointer array: in a row by construction.
    if (args > v->ptrs && args + n <= v->ptrs + v->count + 1) {
      *index = static_cast<uint32_t>(args - v->ptrs);
      return v;
    }
    token_data *a = args[0];
    if (a <= v->items || a > v->items + v->count) continue;
    uint32_t at = static_cast<uint32_t>(a - v->items);
    if (at + n - 1 > v->count) continue;
    bool in_row = true;
    for (int i = 1; i < n && in_row; i++) in_row = args[i] == &v->items[at + i];
    if (!in_row) continue;
    *index = at;
    return v;
  }
  return nullptr;
}

}  // namespace

bool append_argument_list(obstack *obs, int argc, token_data **argv, int first,
                          const counted_string &lq, const counted_string &rq) {
  int n = argc - first;
  if (n <= 0) return false;
  // A list already held by a vector costs nothing more; a new vector is
  // made only while the vectors are within their memory limit.
  uint32_t index = 0;
  arg_vector *v = nullptr;
  if (quotes_allow_markers(lq, rq)) {
    v = vector_holding(argv + first, n, &index);
    if (!v && alive_bytes <= vector_memory_limit) {
      v = new_vector(n, argv + first, static_cast<unsigned char>(lq.string[0]),
                     static_cast<unsigned char>(rq.string[0]));
      index = 1;
    }
  }
  if (!v) {
    bool marked = false;
    for (int i = first; i < argc; i++) {
      if (i > first) obstack_1grow(obs, ',');
      obstack_grow(obs, lq.string, lq.length);
      const token_data *a = argv[i];
      if (a->type == TOKEN_TEXT) {
        obstack_grow(obs, a->text, a->length);
        marked = marked || has_markers(a->text, a->length);
      }
      obstack_grow(obs, rq.string, rq.length);
    }
    return marked;
  }
  unsigned char l = static_cast<unsigned char>(lq.string[0]);
  unsigned char r = static_cast<unsigned char>(rq.string[0]);
  char marker[marker_size];
  char *p = marker;
  *p++ = '\0';
  memcpy(p, &v, sizeof v);
  p += sizeof v;
  uint32_t count = static_cast<uint32_t>(n);
  memcpy(p, &index, sizeof index);
  p += sizeof index;
  memcpy(p, &count, sizeof count);
  p += sizeof count;
  *p++ = static_cast<char>(l);
  *p = static_cast<char>(r);
  obstack_grow(obs, marker, marker_size);
  return true;
}

void append_ref_text(obstack *obs, const arg_ref &ref, bool deep) {
  for (uint32_t i = 0; i < ref.count; i++) {
    if (i > 0) obstack_1grow(obs, ',');
    obstack_1grow(obs, static_cast<char>(ref.lq));
    const token_data *a = &ref.vector->items[ref.first + i];
    if (deep)
      append_flat_text(obs, a->text, a->length);
    else
      obstack_grow(obs, a->text, a->length);
    obstack_1grow(obs, static_cast<char>(ref.rq));
  }
}

void append_flat_text(obstack *obs, const char *text, size_t length) {
  const char *end = text + length;
  while (text < end) {
    const char *nul = static_cast<const char *>(memchr(text, '\0', end - text));
    if (!nul) {
      obstack_grow(obs, text, end - text);
      return;
    }
    obstack_grow(obs, text, nul - text);
    append_ref_text(obs, marker_at(nul), true);
    text = nul + marker_size;
  }
}

bool ref_reads_back(const arg_ref &ref, unsigned char lq, unsigned char rq) {
  const arg_vector *v = ref.vector;
  return ref.lq == lq && ref.rq == rq && v->lq == lq && v->rq == rq &&
         v->unbalanced_before[ref.first + ref.count] == v->unbalanced_before[ref.first];
}

token_data **ref_arguments(const arg_ref &ref) { return ref.vector->ptrs + ref.first; }

void release_argument_vectors() {
  argument_vectors_exist = false;
  alive = nullptr;
  alive_bytes = 0;
  if (arena_ready) {
    obstack_free(&arena, nullptr);
    arena_ready = false;
  }
}
