// Engine: the vectors that hold argument lists passed on by reference, the
// markers that stand for them in texts, and the writing out of both. May
// use only the ground.
#include "engine/argref.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "ground/text.h"
#include "xalloc.h"

/// Arguments kept beyond their call: items 1 to count, each a text that
/// may hold markers itself. Slot 0 of `ptrs` is free for a call that takes
/// the arguments over as its own argument vector to put its name in. One
/// allocation holds the record, its arrays and the item texts.
struct arg_vector {
  arg_vector *next_alive;       // the vector made before, alive too
  uint32_t count;               // number of items
  unsigned char lq;             // left quote the balance was judged under
  unsigned char rq;             // right quote the balance was judged under
  bool nested;                  // some item holds markers
  bool reached;                 // reached from a root in this collection
  uint32_t *unbalanced_before;  // [i]: items below index i not balanced
  token_data **ptrs;            // count + 1 pointers: ptrs[i] = &items[i]
  token_data *items;            // count + 1 values; items[0] unused
  size_t bytes;                 // size of the allocation
};

bool argument_vectors_exist = false;

namespace {

/// Memory the vectors may take before no new one is made: beyond it `$@`
/// writes text again, so that memory stays bounded even where nothing can
/// be released for long. A list a vector holds already goes on by
/// reference whatever the vector's size.
constexpr size_t vector_memory_limit = 4 * 1024 * 1024;

/// Least growth of the vectors' memory between two collections.
constexpr size_t collection_gap = 64 * 1024;

// A build for testing the collection itself runs one wherever a new vector
// is made.
#ifdef QD_COLLECT_ALWAYS
constexpr bool collect_always = true;
#else
constexpr bool collect_always = false;
#endif

arg_vector *alive;                   // the vectors, newest first
size_t alive_bytes = 0;              // memory they hold
size_t collect_at = collection_gap;  // alive_bytes beyond which a collection runs
void (*walk_roots)() = nullptr;      // hands every root to the collector
void (*on_release)(const arg_vector *) = nullptr;

// State of a collection in progress.
std::vector<arg_vector *> by_address;  // the vectors, by address
std::vector<arg_vector *> to_scan;     // reached, items not looked at yet
size_t root_bytes = 0;                 // bytes of the roots looked at, records included

constexpr size_t round_up(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }

void release_vector(arg_vector *v) {
  if (on_release) on_release(v);
  free(v);
}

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
/// depth at or above where it began and ends there; *marked tells whether
/// it holds a marker.
bool balanced(const char *text, size_t length, unsigned char lq, unsigned char rq, bool *marked) {
  long depth = 0;
  const char *end = text + length;
  for (const char *p = text; (p = find_any(p, end, lq, rq, '\0')) < end;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\0') {
      *marked = true;
      if (!ref_reads_back(marker_at(p), lq, rq)) return false;
      p += marker_size;
      continue;
    }
    if (c == rq) {
      if (--depth < 0) return false;
    } else {
      depth++;
    }
    p++;
  }
  return depth == 0;
}

/// A new vector holding copies of the n arguments args[0..n).
arg_vector *new_vector(int n, token_data **args, unsigned char lq, unsigned char rq) {
  size_t texts = 0;
  for (int i = 0; i < n; i++) texts += (args[i]->type == TOKEN_TEXT ? args[i]->length : 0) + 1;
  const size_t items_count = static_cast<size_t>(n) + 1;
  const size_t head = round_up(sizeof(arg_vector));
  const size_t balance = round_up((items_count + 1) * sizeof(uint32_t));
  const size_t pointers = round_up(items_count * sizeof(token_data *));
  const size_t records = round_up(items_count * sizeof(token_data));
  const size_t bytes = head + balance + pointers + records + texts;
  char *block = static_cast<char *>(xmalloc(bytes));
  auto *v = reinterpret_cast<arg_vector *>(block);
  v->count = static_cast<uint32_t>(n);
  v->lq = lq;
  v->rq = rq;
  v->nested = false;
  v->reached = false;
  v->unbalanced_before = reinterpret_cast<uint32_t *>(block + head);
  v->ptrs = reinterpret_cast<token_data **>(block + head + balance);
  v->items = reinterpret_cast<token_data *>(block + head + balance + pointers);
  char *text = block + head + balance + pointers + records;
  v->items[0] = token_data{TOKEN_TEXT, const_cast<char *>(""), nullptr, 0};
  v->ptrs[0] = &v->items[0];
  v->unbalanced_before[0] = 0;
  v->unbalanced_before[1] = 0;
  for (int i = 1; i <= n; i++) {
    const token_data *a = args[i - 1];
    size_t length = a->type == TOKEN_TEXT ? a->length : 0;
    if (length) memcpy(text, a->text, length);
    text[length] = '\0';
    v->items[i] = token_data{TOKEN_TEXT, text, nullptr, length};
    v->ptrs[i] = &v->items[i];
    bool marked = false;
    bool even = balanced(text, length, lq, rq, &marked);
    // An unbalanced text may hold a marker beyond where its scan stopped.
    v->nested = v->nested || marked || (!even && has_markers(text, length));
    v->unbalanced_before[i + 1] = v->unbalanced_before[i] + (even ? 0 : 1);
    text += length + 1;
  }
  v->bytes = bytes;
  v->next_alive = alive;
  alive = v;
  argument_vectors_exist = true;
  alive_bytes += bytes;
  return v;
}

/// The vector whose allocation holds the byte at p, during a collection;
/// null when there is none.
arg_vector *vector_at(const void *p) {
  auto after = std::upper_bound(by_address.begin(), by_address.end(), p,
                                [](const void *q, const arg_vector *v) {
                                  return std::less<const void *>()(q, v);
                                });
  if (after == by_address.begin()) return nullptr;
  arg_vector *v = *(after - 1);
  const char *base = reinterpret_cast<const char *>(v);
  const char *at = static_cast<const char *>(p);
  return std::less<const char *>()(at, base + v->bytes) ? v : nullptr;
}

/// Marks v as reached; its items are looked at for markers later.
void reach(arg_vector *v) {
  if (v->reached) return;
  v->reached = true;
  if (v->nested) to_scan.push_back(v);
}

/// Releases every vector that no marker, call or argument of the roots
/// reaches. Runs where a new vector would be made, beyond `collect_at`.
void collect_vectors() {
  by_address.clear();
  for (arg_vector *v = alive; v; v = v->next_alive) {
    v->reached = false;
    by_address.push_back(v);
  }
  std::sort(by_address.begin(), by_address.end(), std::less<const arg_vector *>());
  root_bytes = 0;
  walk_roots();
  while (!to_scan.empty()) {
    arg_vector *v = to_scan.back();
    to_scan.pop_back();
    for (uint32_t i = 1; i <= v->count; i++) mark_text_root(v->items[i].text, v->items[i].length);
  }
  arg_vector **link = &alive;
  alive_bytes = 0;
  while (arg_vector *v = *link) {
    if (v->reached) {
      alive_bytes += v->bytes;
      link = &v->next_alive;
    } else {
      *link = v->next_alive;
      release_vector(v);
    }
  }
  by_address.clear();
  argument_vectors_exist = alive != nullptr;
  // The next collection waits for at least as much new memory as this one
  // looked at, so that collections cost a bounded share of the work.
  size_t looked_at = alive_bytes + root_bytes;
  collect_at = alive_bytes + (looked_at > collection_gap ? looked_at : collection_gap);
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
    if (!v && walk_roots && (collect_always || alive_bytes > collect_at)) collect_vectors();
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
  while (arg_vector *v = alive) {
    alive = v->next_alive;
    release_vector(v);
  }
  alive_bytes = 0;
  collect_at = collection_gap;
}

void set_argument_roots(void (*walk)()) { walk_roots = walk; }

void collect_argument_vectors() {
  if (walk_roots && alive) collect_vectors();
}

void set_vector_release_hook(void (*hook)(const arg_vector *)) { on_release = hook; }

void mark_text_root(const char *text, size_t length) {
  root_bytes += length;
  const char *end = text + length;
  for (const char *p = text; (p = static_cast<const char *>(memchr(p, '\0', end - p))) != nullptr;) {
    if (static_cast<size_t>(end - p) < marker_size) break;
    arg_vector *named = marker_at(p).vector;
    arg_vector *v = vector_at(named);
    if (v && v == named) {
      reach(v);
      p += marker_size;
    } else {
      p++;
    }
  }
}

void mark_argument_root(const token_data *arg) {
  root_bytes += sizeof(token_data);
  if (arg_vector *v = vector_at(arg)) {
    reach(v);
  } else if (arg->type == TOKEN_TEXT) {
    mark_text_root(arg->text, arg->length);
  }
}

void mark_vector_root(const arg_vector *vector) {
  if (arg_vector *v = vector_at(vector)) reach(v);
}
