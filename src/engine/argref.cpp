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
/// may hold markers itself. Items 1 to own are held here; the others, if
/// any, are items of another vector (the tail, a list passed on after a
/// few leading arguments), which lie among that vector's own items. Slot 0
/// of `ptrs` is free for a call that takes the arguments over as its own
/// argument vector to put its name in; a call whose leading arguments come
/// before the arguments it takes over borrows the slots below them (see
/// `lend_argument_slots`). One allocation holds the record, its arrays and
/// the item texts.
struct arg_vector {
  arg_vector *next_alive;       // the vector made before, alive too
  uint32_t count;               // number of items
  uint32_t own;                 // items held here: 1 to own
  arg_vector *tail;             // holds items own + 1 to count, or null
  uint32_t tail_first;          // index in tail of item own + 1
  uint32_t lent_from;           // ptrs[lent_from..lent_to) hold the leading
  uint32_t lent_to;             //   arguments of a call in progress (none: equal)
  arg_vector *lent_source;      // a vector whose items lent_first..own fill
  uint32_t lent_first;          //   the lent slots just below lent_to, or null
  unsigned char lq;             // left quote the balance was judged under
  unsigned char rq;             // right quote the balance was judged under
  bool nested;                  // some item holds markers
  bool reached;                 // reached from a root in this collection
  uint32_t *unbalanced_before;  // [i]: items below index i not balanced
  token_data **ptrs;            // own + 1 pointers: ptrs[i] = &items[i] but where lent
  token_data *items;            // own + 1 values; items[0] unused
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
arg_vector *lent_now = nullptr;      // the vector that lent slots last, still lent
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
  v->own = static_cast<uint32_t>(n);
  v->tail = nullptr;
  v->tail_first = 0;
  v->lent_from = v->lent_to = 0;
  v->lent_source = nullptr;
  v->lent_first = 0;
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
  if (v->tail) reach(v->tail);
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
    for (uint32_t i = 1; i <= v->own; i++) mark_text_root(v->items[i].text, v->items[i].length);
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

/// Item i of v, one of its own or of its tail.
token_data *item_of(const arg_vector *v, uint32_t i) {
  if (i <= v->own) return &v->items[i];
  return &v->tail->items[v->tail_first + (i - v->own - 1)];
}

/// Items of v from first, count of them, that are not balanced.
uint32_t unbalanced_in(const arg_vector *v, uint32_t first, uint32_t count) {
  uint32_t last = first + count;  // one past the last
  uint32_t own_end = last <= v->own + 1 ? last : v->own + 1;
  uint32_t n = 0;
  if (first < own_end) n = v->unbalanced_before[own_end] - v->unbalanced_before[first];
  if (last > v->own + 1) {
    const arg_vector *t = v->tail;
    uint32_t from = v->tail_first + (first > v->own ? first - v->own - 1 : 0);
    uint32_t to = v->tail_first + (last - v->own - 1);
    n += t->unbalanced_before[to] - t->unbalanced_before[from];
  }
  return n;
}

/// A list that begins with arguments of a call in progress and goes on
/// with a vector's own items: the `lead` first are the call's, the rest
/// are items of tail from tail_first.
struct split_list {
  int lead;             // arguments before the tail (0: not such a list)
  arg_vector *tail;     // the vector whose items follow them
  uint32_t tail_first;  // index in tail of the first of them
};

/// The vector whose items are args[0..n) in a row, and the index of args[0]
/// in it; null when there is none among the newest vectors. A list whose
/// first arguments are leading arguments of a call in progress, in slots a
/// vector lent it, is told apart in *split when no vector holds it.
arg_vector *vector_holding(token_data **args, int n, uint32_t *index, split_list *split) {
  split->lead = 0;
  int looked = 0;
  // The vector lent to the newest call is looked at first, wherever it is
  // among the vectors: lists passed on from its arguments are in its slots.
  arg_vector *first = lent_now ? lent_now : alive;
  for (arg_vector *v = first; v && looked < 9;
       v = v == lent_now && looked == 0 ? alive : v->next_alive, looked++) {
    // The argument vector of a call that took a reference over is the
    // vector's own pointer array: in a row by construction, but where its
    // slots are lent to the leading arguments of the call.
    if (args > v->ptrs && args + n <= v->ptrs + v->own + 1) {
      uint32_t at = static_cast<uint32_t>(args - v->ptrs);
      if (at >= v->lent_to || at < v->lent_from) {
        *index = at;
        return v;
      }
      uint32_t lead = v->lent_to - at;
      if (lead >= static_cast<uint32_t>(n)) return nullptr;
      // The leading arguments may be the items of the vector that was
      // taken over before v's: that vector holds the list already.
      arg_vector *source = v->lent_source;
      if (source) {
        uint32_t source_slots = source->own - v->lent_first + 1;
        uint32_t source_at = v->lent_to - source_slots;
        if (at >= source_at && v->lent_first + (at - source_at) + n - 1 <= source->count) {
          *index = v->lent_first + (at - source_at);
          return source;
        }
      }
      *split = split_list{static_cast<int>(lead), v, v->lent_to};
      return nullptr;
    }
    token_data *a = args[0];
    if (a <= v->items || a > v->items + v->own) continue;
    uint32_t at = static_cast<uint32_t>(a - v->items);
    if (at + n - 1 > v->count) continue;
    bool in_row = true;
    for (int i = 1; i < n && in_row; i++) in_row = args[i] == item_of(v, at + i);
    if (!in_row) continue;
    *index = at;
    return v;
  }
  return nullptr;
}

/// A new vector of the list that split describes: copies of its leading
/// arguments, then a reference to the items of its tail, count in all.
arg_vector *new_split_vector(const split_list &split, token_data **args, int count,
                             unsigned char lq, unsigned char rq) {
  arg_vector *v = new_vector(split.lead, args, lq, rq);
  v->count = static_cast<uint32_t>(count);
  v->tail = split.tail;
  v->tail_first = split.tail_first;
  return v;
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
    unsigned char l = static_cast<unsigned char>(lq.string[0]);
    unsigned char r = static_cast<unsigned char>(rq.string[0]);
    split_list split;
    v = vector_holding(argv + first, n, &index, &split);
    // A few leading arguments before a vector's items cost a vector of
    // those few, judged under the quotes the rest was judged under.
    if (split.lead > 0 && (split.tail->lq != l || split.tail->rq != r)) split.lead = 0;
    // The tail is reached by the call it is lent to while a collection runs.
    if (!v && walk_roots && (collect_always || alive_bytes > collect_at)) collect_vectors();
    // A vector of a few leading arguments is made beyond the limit too: it
    // is smaller than the text of the list it stands for.
    if (!v && (alive_bytes <= vector_memory_limit || split.lead > 0)) {
      v = split.lead > 0 ? new_split_vector(split, argv + first, n, l, r)
                         : new_vector(n, argv + first, l, r);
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
    const token_data *a = item_of(ref.vector, ref.first + i);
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
         unbalanced_in(v, ref.first, ref.count) == 0;
}

token_data *ref_argument(const arg_ref &ref, uint32_t i) {
  return item_of(ref.vector, ref.first + i);
}

const token_data *vector_item(const arg_vector *vector, uint32_t i) { return item_of(vector, i); }

uint32_t ref_own_count(const arg_ref &ref, arg_ref *tail) {
  const arg_vector *v = ref.vector;
  uint32_t last = ref.first + ref.count - 1;
  if (last <= v->own) {
    tail->count = 0;
    return ref.count;
  }
  uint32_t own = ref.first <= v->own ? v->own - ref.first + 1 : 0;
  *tail = ref;
  tail->vector = v->tail;
  tail->first = v->tail_first + (ref.first + own - v->own - 1);
  tail->count = ref.count - own;
  return own;
}

void append_ref_pointers(obstack *obs, const arg_ref &ref, uint32_t count) {
  const arg_vector *v = ref.vector;
  uint32_t i = 0;
  for (; i < count && ref.first + i <= v->own; i++) obstack_ptr_grow(obs, &v->items[ref.first + i]);
  if (i < count)
    obstack_grow(obs, v->tail->ptrs + v->tail_first + (ref.first + i - v->own - 1),
                 (count - i) * sizeof(token_data *));
}

token_data **lend_argument_slots(const arg_ref &ref, token_data *const *lead, int m,
                                 arg_loan *loan) {
  loan->vector = nullptr;
  // The arguments of ref that are not the vector's own are its tail's: the
  // slots are borrowed below those, and the own ones lent too.
  arg_vector *v = ref.vector;
  arg_vector *source = nullptr;
  uint32_t first = ref.first;
  uint32_t own = 0;
  if (first > v->own) {
    first = v->tail_first + (first - v->own - 1);
    v = v->tail;
  } else if (first + ref.count - 1 > v->own) {
    source = v;
    own = v->own - first + 1;
    first = v->tail_first;
    v = v->tail;
  }
  uint32_t slots = static_cast<uint32_t>(m) + own;
  if (slots > max_lent_slots || first < slots) return nullptr;
  uint32_t from = first - slots;
  loan->vector = v;
  loan->from = from;
  loan->slots = slots;
  loan->lent_from = v->lent_from;
  loan->lent_to = v->lent_to;
  loan->lent_source = v->lent_source;
  loan->lent_first = v->lent_first;
  loan->lent_before = lent_now;
  lent_now = v;
  for (uint32_t i = 0; i < slots; i++) loan->saved[i] = v->ptrs[from + i];
  for (int i = 0; i < m; i++) v->ptrs[from + i] = lead[i];
  for (uint32_t i = 0; i < own; i++) v->ptrs[from + m + i] = &source->items[ref.first + i];
  // Slot from is argv[0], the call's name: no list it passes on begins there.
  v->lent_from = from + 1;
  v->lent_to = first;
  v->lent_source = source;
  v->lent_first = ref.first;
  return v->ptrs + from;
}

void end_argument_loan(arg_loan *loan) {
  arg_vector *v = loan->vector;
  if (!v) return;
  for (uint32_t i = 0; i < loan->slots; i++) v->ptrs[loan->from + i] = loan->saved[i];
  v->lent_from = loan->lent_from;
  v->lent_to = loan->lent_to;
  v->lent_source = loan->lent_source;
  v->lent_first = loan->lent_first;
  lent_now = loan->lent_before;
  loan->vector = nullptr;
}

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
