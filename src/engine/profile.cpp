// Engine: the macro profile: the calls that are active, in the order they
// began; the tree of the distinct stacks they have formed, each with the
// time it was the stack of active calls and what the calls begun on it
// collected and produced; and the two layouts of the report, which add the
// tree up per macro name. Fed by hooks of the expansion layer and the
// input stack, which it knows only as opaque block addresses. May use the
// argument references, the symbol table and the ground.
#include "engine/profile.h"

#include <time.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#define QD_PROFILE_TSC 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#define QD_PROFILE_SSE2 1
#endif

#include "engine/argref.h"
#include "engine/symtab.h"

bool profiling = false;

namespace {

constexpr uint32_t none = UINT32_MAX;

/// A macro name that was called.
struct macro_name {
  std::string text;    // the name
  uint64_t name_hash;  // its hash, as the symbol table has it
};

/// One distinct stack of active calls: the stack of its parent with one
/// call on top. Everything is counted here while the run goes on and added
/// up per name for the report, so that a call touches nothing else.
struct stack_node {
  uint32_t parent;           // the stack below (0: the root, the empty stack)
  uint32_t name;             // the name of the call on top
  uint64_t name_hash;        // that name's hash
  uint32_t lifted;           // the same call on the stack below the parent's
                             // (see `end_call`), or none yet
  uint32_t last_child;       // the stack a call last began on top of this one, or none
  uint64_t self;             // ticks during which this was the stack of active calls
  uint64_t calls;            // calls that began on top of the parent
  uint64_t expansion_bytes;  // bytes of text those calls produced
  uint64_t argument_bytes;   // bytes of the arguments collected for them
  // The symbol record last found to be a call of this name here, and its
  // name: the same record with the same name copy and hash is the same
  // name, without comparing the names again.
  const symbol *last_sym;
  const char *last_sym_name;
};

/// One active call.
struct frame {
  uint32_t node;      // the stack it is the top of
  bool running;       // still in progress: its expansion is not produced yet
  const void *block;  // the block its expansion was pushed as, or null
  const symbol *sym;  // the record called, alive while the call is
};

/// The sums of the argument bytes of one vector (see `ref_item_bytes`).
struct vector_sums {
  const arg_vector *vector;  // the vector; null: the slot is empty
  uint32_t list;             // its sums, in `sum_lists`
};

std::vector<macro_name> names;
std::vector<stack_node> nodes;     // nodes[0] is the root; a parent comes before its children
std::vector<frame> frames;         // the active calls, oldest first
std::vector<uint32_t> running;     // indices in frames of those in progress, oldest first
uint32_t top_node;                 // the node of the newest active call; 0 when none is
std::vector<const void *> pushed;  // their blocks, in the order of the input stack
std::vector<uint32_t> name_slots;  // name + 1, placed by hash; 0: empty
std::vector<uint32_t> node_slots;  // node + 1, placed by parent and name hash; 0: empty

// Of each argument vector whose items were counted, a list of sums: [k] is
// the number of bytes of items 1 to k, markers counted as their text. The
// vectors are placed in sum_slots by address (linear probing); an entry
// goes when its vector is released, and its list, emptied, waits in
// free_lists for the next vector with its room kept.
std::vector<vector_sums> sum_slots;
size_t sum_entries;
std::vector<std::vector<uint64_t>> sum_lists;
std::vector<uint32_t> free_lists;

uint64_t (*test_clock)();  // the clock of `profile_start`, or null
bool use_tsc;              // ticks are the processor's time-stamp counter
uint64_t last_tick;        // when time was last charged
uint64_t start_tick;       // ticks and nanoseconds at the start and at the
uint64_t start_ns;         // stop, from which the length of a tick is found
uint64_t stop_tick;
uint64_t stop_ns;

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

/// Whether the time-stamp counter runs at one rate whatever the processor
/// does, so that its ticks can be turned into time.
bool invariant_tsc() {
#ifdef QD_PROFILE_TSC
  unsigned a, b, c, d;
  return __get_cpuid(0x80000007, &a, &b, &c, &d) && ((d >> 8) & 1);
#else
  return false;
#endif
}

/// The time now, in ticks. Hot path of profiling: read twice per call,
/// which the time-stamp counter does in a few nanoseconds.
inline uint64_t ticks() {
#ifdef QD_PROFILE_TSC
  if (use_tsc) return __rdtsc();
#endif
  return test_clock ? test_clock() : monotonic_ns();
}

/// Nanoseconds of a number of ticks, rounded down: the parts of a time
/// never add up to more than the whole.
uint64_t ticks_to_ns(uint64_t t) {
#ifdef QD_PROFILE_TSC
  if (use_tsc && stop_tick != start_tick)
    return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * (stop_ns - start_ns) /
                                 (stop_tick - start_tick));
#endif
  return t;
}

inline size_t slot_of(uint64_t key, size_t mask) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return static_cast<size_t>(key) & mask;
}

inline uint64_t node_key(uint32_t parent, uint64_t name_hash) {
  return name_hash * 0x9e3779b97f4a7c15ULL + parent;
}

/// Doubles a table of slots once it is half full; key_of gives the key of
/// an entry.
void grow_slots(std::vector<uint32_t> &slots, size_t entries, uint64_t (*key_of)(uint32_t)) {
  if (entries * 2 <= slots.size()) return;
  std::vector<uint32_t> bigger(slots.size() * 2, 0);
  size_t mask = bigger.size() - 1;
  for (uint32_t s : slots) {
    if (s == 0) continue;
    size_t i = slot_of(key_of(s - 1), mask);
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = s;
  }
  slots.swap(bigger);
}

/// The entry of sym's name, made on its first call.
uint32_t name_of(const symbol *sym) {
  size_t mask = name_slots.size() - 1;
  size_t i = slot_of(sym->name_hash, mask);
  for (; name_slots[i] != 0; i = (i + 1) & mask) {
    uint32_t n = name_slots[i] - 1;
    if (names[n].name_hash == sym->name_hash && names[n].text == sym->name) return n;
  }
  auto n = static_cast<uint32_t>(names.size());
  names.push_back(macro_name{sym->name, sym->name_hash});
  name_slots[i] = n + 1;
  grow_slots(name_slots, names.size(), [](uint32_t e) { return names[e].name_hash; });
  return n;
}

/// Enters a new stack at slot i of `node_slots`, found empty by a probe.
uint32_t new_node(size_t i, uint32_t parent, uint32_t name) {
  auto n = static_cast<uint32_t>(nodes.size());
  nodes.push_back(
      stack_node{parent, name, names[name].name_hash, none, none, 0, 0, 0, 0, nullptr, nullptr});
  node_slots[i] = n + 1;
  grow_slots(node_slots, nodes.size(),
             [](uint32_t e) { return node_key(nodes[e].parent, nodes[e].name_hash); });
  return n;
}

/// The stack of parent with a call of name on top.
uint32_t child_of(uint32_t parent, uint32_t name) {
  size_t mask = node_slots.size() - 1;
  size_t i = slot_of(node_key(parent, names[name].name_hash), mask);
  for (; node_slots[i] != 0; i = (i + 1) & mask) {
    uint32_t n = node_slots[i] - 1;
    if (nodes[n].parent == parent && nodes[n].name == name) return n;
  }
  return new_node(i, parent, name);
}

/// The stack of parent with a call of sym on top, when it is new.
__attribute__((noinline)) uint32_t new_child(size_t i, uint32_t parent, const symbol *sym) {
  uint32_t n = new_node(i, parent, name_of(sym));
  nodes[n].last_sym = sym;
  nodes[n].last_sym_name = sym->name;
  return n;
}

/// The stack of parent with a call of sym on top, found by a probe by the
/// name's hash; names are compared only when the record is not the one
/// last seen there.
uint32_t probe_child(uint32_t parent, const symbol *sym) {
  size_t mask = node_slots.size() - 1;
  size_t i = slot_of(node_key(parent, sym->name_hash), mask);
  for (; node_slots[i] != 0; i = (i + 1) & mask) {
    uint32_t found = node_slots[i] - 1;
    stack_node &n = nodes[found];
    if (n.parent != parent || n.name_hash != sym->name_hash) continue;
    if (n.last_sym == sym && n.last_sym_name == sym->name) return found;
    if (names[n.name].text == sym->name) {
      n.last_sym = sym;
      n.last_sym_name = sym->name;
      return found;
    }
  }
  return new_child(i, parent, sym);
}

/// The stack of parent with a call of sym on top. Hot path of profiling,
/// once for every call: a call mostly begins where a call of the same
/// record began last time on the same stack, which is tried first.
inline uint32_t child_of(uint32_t parent, const symbol *sym) {
  uint32_t last = nodes[parent].last_child;
  if (last != none) {
    const stack_node &n = nodes[last];
    if (n.last_sym == sym && n.last_sym_name == sym->name && n.name_hash == sym->name_hash)
      return last;
  }
  uint32_t found = probe_child(parent, sym);
  nodes[parent].last_child = found;
  return found;
}

/// Charges the time since the last charge to the stack of active calls
/// (to the root, which the report leaves out, when none is active).
inline void charge(uint64_t now) {
  nodes[top_node].self += now - last_tick;
  last_tick = now;
}

/// The innermost call still in progress: the newest running frame, since
/// a call in progress began after every call it is nested in.
inline frame &innermost_running() {
  assert(!running.empty() && frames[running.back()].running);
  return frames[running.back()];
}

/// Ends the active call frames[i], not the newest, after the time has been
/// charged. The calls that began after it (its children, which may outlive
/// it) stay active, on a stack without it.
__attribute__((noinline)) void end_call_below(size_t i) {
  frames.erase(frames.begin() + static_cast<ptrdiff_t>(i));
  for (uint32_t &r : running)
    if (r > i) r--;
  // The call right above takes the place the ended one had, mostly the
  // same place as last time; the calls above it follow.
  uint32_t above = frames[i].node;
  if (nodes[above].lifted == none) {
    uint32_t lifted = child_of(nodes[nodes[above].parent].parent, nodes[above].name);
    nodes[above].lifted = lifted;
  }
  frames[i].node = nodes[above].lifted;
  for (size_t j = i + 1; j < frames.size(); j++)
    frames[j].node = child_of(frames[j - 1].node, nodes[frames[j].node].name);
  top_node = frames.back().node;
}

/// Ends the active call frames[i], which is not running, at now.
inline void end_call(size_t i, uint64_t now) {
  charge(now);
  if (i + 1 < frames.size()) {
    end_call_below(i);
    return;
  }
  frames.pop_back();
  top_node = frames.empty() ? 0 : frames.back().node;
}

/// Whether a text long enough to hold a marker holds one: a NUL. Hot path
/// of profiling, asked of the arguments of calls that read markers while
/// argument vectors exist. The text is read in overlapping loads where it
/// lies, sixteen bytes at a time where the machine has them; a long one
/// goes to memchr.
inline bool holds_marker(const char *text, size_t length) {
  assert(length >= marker_size);
#ifdef QD_PROFILE_SSE2
  if (length >= 16 && length <= 256) {
    const __m128i zero = _mm_setzero_si128();
    __m128i z = _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + length - 16)), zero);
    for (size_t i = 0; i + 16 < length; i += 16)
      z = _mm_or_si128(
          z, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i)), zero));
    return _mm_movemask_epi8(z) != 0;
  }
#endif
  return memchr(text, '\0', length) != nullptr;
}

size_t marked_text_bytes(const char *text, size_t length);

/// Bytes of a text, each marker of an argument list counted as the text
/// it stands for: its arguments, each between the quotes, joined by commas.
inline size_t text_bytes(const char *text, size_t length) {
  if (length < marker_size || !argument_vectors_alive() || !holds_marker(text, length))
    return length;
  return marked_text_bytes(text, length);
}

/// The slot of vector in `sum_slots`: where it is, or the empty one where
/// it would go.
inline size_t sum_slot(const arg_vector *vector) {
  size_t mask = sum_slots.size() - 1;
  size_t i = slot_of(reinterpret_cast<uintptr_t>(vector), mask);
  while (sum_slots[i].vector != nullptr && sum_slots[i].vector != vector) i = (i + 1) & mask;
  return i;
}

/// The list of sums of vector, which is new: slot i is where it goes.
__attribute__((noinline)) uint32_t new_sums(size_t i, const arg_vector *vector) {
  uint32_t list;
  if (!free_lists.empty()) {
    list = free_lists.back();
    free_lists.pop_back();
  } else {
    list = static_cast<uint32_t>(sum_lists.size());
    sum_lists.emplace_back();
  }
  sum_slots[i] = vector_sums{vector, list};
  if (++sum_entries * 2 > sum_slots.size()) {
    std::vector<vector_sums> old(sum_slots.size() * 2, vector_sums{nullptr, 0});
    old.swap(sum_slots);
    for (const vector_sums &e : old)
      if (e.vector) sum_slots[sum_slot(e.vector)] = e;
  }
  return list;
}

/// Forgets the sums of a vector being released.
void forget_sums(const arg_vector *vector) {
  if (sum_entries == 0) return;
  size_t i = sum_slot(vector);
  if (sum_slots[i].vector == nullptr) return;
  sum_lists[sum_slots[i].list].clear();
  free_lists.push_back(sum_slots[i].list);
  sum_entries--;
  // Moves back the entries after the hole that could not be found past it.
  size_t mask = sum_slots.size() - 1;
  for (size_t j = (i + 1) & mask; sum_slots[j].vector != nullptr; j = (j + 1) & mask) {
    size_t home = slot_of(reinterpret_cast<uintptr_t>(sum_slots[j].vector), mask);
    if (((j - home) & mask) >= ((j - i) & mask)) {
      sum_slots[i] = sum_slots[j];
      i = j;
    }
  }
  sum_slots[i].vector = nullptr;
}

/// Bytes of the arguments of ref, markers in them counted as their text:
/// from sums kept per vector, so that passing a long list on, call after
/// call, costs its length only once.
uint64_t ref_item_bytes(const arg_ref &ref) {
  // Items a vector goes on with are summed in the vector that holds them.
  arg_ref tail;
  uint32_t own = ref_own_count(ref, &tail);
  uint64_t rest = tail.count > 0 ? ref_item_bytes(tail) : 0;
  if (own == 0) return rest;
  size_t slot = sum_slot(ref.vector);
  uint32_t list = sum_slots[slot].vector ? sum_slots[slot].list : new_sums(slot, ref.vector);
  uint32_t last = ref.first + own - 1;
  if (sum_lists[list].size() <= last) {
    // Counting an item may count the items of the vectors its markers
    // name, which may move the lists: this one is found by its index.
    if (sum_lists[list].empty()) sum_lists[list].push_back(0);
    size_t k = sum_lists[list].size();
    uint64_t sum = sum_lists[list].back();
    sum_lists[list].resize(last + 1);
    for (; k <= last; k++) {
      const token_data *item = vector_item(ref.vector, static_cast<uint32_t>(k));
      sum += text_bytes(item->text, item->length);
      sum_lists[list][k] = sum;
    }
  }
  const std::vector<uint64_t> &sums = sum_lists[list];
  return sums[last] - sums[ref.first - 1] + rest;
}

__attribute__((noinline)) size_t marked_text_bytes(const char *text, size_t length) {
  size_t n = length;
  const char *end = text + length;
  for (const char *p = text; (p = static_cast<const char *>(memchr(p, '\0', end - p)));
       p += marker_size) {
    arg_ref ref = marker_at(p);
    n = n - marker_size + 3 * ref.count - 1 + ref_item_bytes(ref);
  }
  return n;
}

// ---------------------------------------------------------------------------
// The report.

/// What the report shows for one name, added up from the stacks.
struct name_total {
  uint64_t calls = 0;
  uint64_t inclusive_ns = 0;  // time at least one of its calls was active
  uint64_t self_ns = 0;       // time one of its calls was the newest active
  uint64_t self_us = 0;       // self_ns in microseconds as shown
  uint64_t expansion_bytes = 0;
  uint64_t argument_bytes = 0;
  uint32_t deepest = 0;  // depth of the deepest stack a call began on
};

/// Self time of every stack in nanoseconds.
std::vector<uint64_t> node_ns() {
  std::vector<uint64_t> ns(nodes.size(), 0);
  for (size_t i = 1; i < nodes.size(); i++) ns[i] = ticks_to_ns(nodes[i].self);
  return ns;
}

/// Adds the stacks up per name. A call of a name is active exactly while
/// the stack holds the name, so its inclusive time is the time of every
/// stack below the outermost places of the name in the tree.
std::vector<name_total> name_totals(const std::vector<uint64_t> &ns) {
  std::vector<name_total> totals(names.size());
  size_t n = nodes.size();
  std::vector<uint64_t> subtree(ns);
  std::vector<uint32_t> depth(n, 0);
  for (size_t i = n; i-- > 1;) subtree[nodes[i].parent] += subtree[i];
  for (size_t i = 1; i < n; i++) {
    const stack_node &x = nodes[i];
    depth[i] = depth[x.parent] + 1;
    name_total &t = totals[x.name];
    t.calls += x.calls;
    t.self_ns += ns[i];
    t.expansion_bytes += x.expansion_bytes;
    t.argument_bytes += x.argument_bytes;
    if (x.calls > 0) t.deepest = std::max(t.deepest, depth[i]);
  }
  // The children of each node, then a walk of the tree that counts how
  // often each name is on the path to the node visited.
  std::vector<uint32_t> first(n + 1, 0), child(n > 0 ? n - 1 : 0);
  for (size_t i = 1; i < n; i++) first[nodes[i].parent + 1]++;
  for (size_t i = 0; i < n; i++) first[i + 1] += first[i];
  std::vector<uint32_t> fill(first.begin(), first.end() - 1);
  for (size_t i = 1; i < n; i++) child[fill[nodes[i].parent]++] = static_cast<uint32_t>(i);
  std::vector<uint32_t> on_path(names.size(), 0);
  std::vector<std::pair<uint32_t, uint32_t>> walk;  // node, next child index
  walk.push_back({0, first[0]});
  while (!walk.empty()) {
    auto &[node, next] = walk.back();
    if (next == first[node + 1]) {
      if (node != 0) on_path[nodes[node].name]--;
      walk.pop_back();
      continue;
    }
    uint32_t c = child[next++];
    uint32_t name = nodes[c].name;
    if (on_path[name]++ == 0) totals[name].inclusive_ns += subtree[c];
    walk.push_back({c, first[c]});
  }
  return totals;
}

/// A number of microseconds as milliseconds with three decimals.
std::string milliseconds(uint64_t us) {
  char buf[32];
  snprintf(buf, sizeof buf, "%llu.%03llu", static_cast<unsigned long long>(us / 1000),
           static_cast<unsigned long long>(us % 1000));
  return buf;
}

void write_folded(FILE *stream) {
  std::vector<uint64_t> ns = node_ns();
  std::vector<std::string> stacks(nodes.size());
  for (size_t i = 1; i < nodes.size(); i++) {
    const stack_node &x = nodes[i];
    stacks[i] = x.parent == 0 ? names[x.name].text : stacks[x.parent] + ";" + names[x.name].text;
  }
  std::vector<size_t> order;
  for (size_t i = 1; i < nodes.size(); i++) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return stacks[a] < stacks[b]; });
  for (size_t i : order)
    fprintf(stream, "%s %llu\n", stacks[i].c_str(), static_cast<unsigned long long>(ns[i]));
}

void write_table(FILE *stream) {
  std::vector<uint64_t> ns = node_ns();
  std::vector<name_total> totals = name_totals(ns);
  uint64_t total_ns = 0;
  for (const name_total &t : totals) total_ns += t.self_ns;
  // Self times in whole microseconds that add up to the total rounded:
  // each rounded down, and the microseconds left over given to the names
  // with the largest remainders, so that none is above its time rounded up.
  uint64_t total_us = (total_ns + 500) / 1000;
  uint64_t given = 0;
  std::vector<size_t> order(totals.size());
  for (size_t i = 0; i < totals.size(); i++) {
    given += totals[i].self_us = totals[i].self_ns / 1000;
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return totals[a].self_ns % 1000 > totals[b].self_ns % 1000;
  });
  for (size_t k = 0; given < total_us && k < order.size(); k++, given++) totals[order[k]].self_us++;

  // Inclusive times are rounded up, so that none is shown below its self
  // time, which it is never below.
  auto inclusive_us = [&](size_t i) { return (totals[i].inclusive_ns + 999) / 1000; };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (totals[a].self_us != totals[b].self_us) return totals[a].self_us > totals[b].self_us;
    if (inclusive_us(a) != inclusive_us(b)) return inclusive_us(a) > inclusive_us(b);
    return names[a].text < names[b].text;
  });

  std::vector<std::vector<std::string>> rows;
  rows.push_back(
      {"macro", "calls", "inclusive_ms", "self_ms", "expansion_bytes", "argument_bytes", "depth"});
  name_total sum;
  for (size_t i : order) {
    const name_total &t = totals[i];
    rows.push_back({names[i].text, std::to_string(t.calls), milliseconds(inclusive_us(i)),
                    milliseconds(t.self_us), std::to_string(t.expansion_bytes),
                    std::to_string(t.argument_bytes), std::to_string(t.deepest)});
    sum.calls += t.calls;
    sum.expansion_bytes += t.expansion_bytes;
    sum.argument_bytes += t.argument_bytes;
    sum.deepest = std::max(sum.deepest, t.deepest);
  }
  // All calls together are active exactly while one of them is the
  // newest. The total's name is no called macro's: those are words.
  rows.push_back({"(total)", std::to_string(sum.calls), milliseconds(total_us),
                  milliseconds(total_us), std::to_string(sum.expansion_bytes),
                  std::to_string(sum.argument_bytes), std::to_string(sum.deepest)});
  size_t width[7] = {};
  for (const auto &row : rows)
    for (size_t c = 0; c < 7; c++) width[c] = std::max(width[c], row[c].size());
  for (const auto &row : rows) {
    // The name left-aligned, the numbers right-aligned.
    fprintf(stream, "%-*s", static_cast<int>(width[0]), row[0].c_str());
    for (size_t c = 1; c < 7; c++)
      fprintf(stream, "  %*s", static_cast<int>(width[c]), row[c].c_str());
    fputc('\n', stream);
  }
}

}  // namespace

void profile_start(uint64_t (*clock)()) {
  profile_reset();
  test_clock = clock;
  use_tsc = clock == nullptr && invariant_tsc();
  nodes.push_back(stack_node{0, none, 0, none, none, 0, 0, 0, 0, nullptr, nullptr});
  name_slots.assign(64, 0);
  node_slots.assign(64, 0);
  if (use_tsc) start_ns = monotonic_ns();
  start_tick = last_tick = ticks();
  sum_slots.assign(64, vector_sums{nullptr, 0});
  frames.reserve(64);
  running.reserve(64);
  set_vector_release_hook(forget_sums);
  profiling = true;
}

void profile_stop() {
  if (!profiling) return;
  uint64_t now = ticks();
  charge(now);
  frames.clear();
  running.clear();
  top_node = 0;
  pushed.clear();
  stop_tick = now;
  if (use_tsc) stop_ns = monotonic_ns();
  profiling = false;
}

bool profile_write(FILE *stream, profile_format format) {
  if (format == PROFILE_FOLDED)
    write_folded(stream);
  else
    write_table(stream);
  return fflush(stream) == 0 && !ferror(stream);
}

void profile_reset() {
  profiling = false;
  names.clear();
  nodes.clear();
  frames.clear();
  running.clear();
  top_node = 0;
  pushed.clear();
  name_slots.clear();
  node_slots.clear();
  sum_slots.clear();
  sum_entries = 0;
  sum_lists.clear();
  free_lists.clear();
}

void profile_enter(const symbol *sym) {
  uint64_t now = ticks();
  charge(now);
  uint32_t node = child_of(top_node, sym);
  nodes[node].calls++;
  running.push_back(static_cast<uint32_t>(frames.size()));
  frames.push_back(frame{node, true, nullptr, sym});
  top_node = node;
}

void profile_arguments(int argc, token_data **argv, const arg_ref *whole) {
  frame &f = innermost_running();
  uint64_t bytes = 0;
  int own = argc;
  if (whole) {
    bytes = ref_item_bytes(*whole);
    own = argc - static_cast<int>(whole->count);
  }
  if (!f.sym->takes_markers || !argument_vectors_alive()) {
    for (int i = 1; i < own; i++)
      if (argv[i]->type == TOKEN_TEXT) bytes += argv[i]->length;
  } else {
    for (int i = 1; i < own; i++) {
      const token_data *a = argv[i];
      if (a->type != TOKEN_TEXT) continue;
      // Most arguments are too short to hold a marker.
      bool marked = a->length >= marker_size && holds_marker(a->text, a->length);
      bytes += marked ? marked_text_bytes(a->text, a->length) : a->length;
    }
  }
  nodes[f.node].argument_bytes += bytes;
}

void profile_leave(const void *block, const char *text, size_t length, bool marked) {
  frame &f = innermost_running();
  running.pop_back();
  f.running = false;
  if (text) nodes[f.node].expansion_bytes += marked ? marked_text_bytes(text, length) : length;
  if (block) {
    f.block = block;
    pushed.push_back(block);
    return;
  }
  end_call(static_cast<size_t>(&f - frames.data()), ticks());
}

void profile_block_popped(const void *block) {
  // A block of an active call is the newest of theirs still on the input
  // stack when it is popped: the blocks above it have gone first.
  if (pushed.empty() || pushed.back() != block) return;
  pushed.pop_back();
  for (size_t i = frames.size(); i-- > 0;) {
    if (frames[i].block == block) {
      end_call(i, ticks());
      return;
    }
  }
  assert(false);
}
