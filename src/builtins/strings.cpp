// Builtins: the string family. Positions and lengths count bytes; bytes
// are unsigned. translit keeps the byte tables of the last few pairs of
// lists it was given. May use the engine, the ground and the argument conventions.
#include "builtins/strings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "builtins/args.h"
#include "ground/diag.h"

void qd_len(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, 2)) return;
  shipout_int(obs, static_cast<int>(strlen(arg_text(argc, argv, 1))));
}

void qd_index(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 3, 3)) {
    if (argc == 2) shipout_int(obs, 0);
    return;
  }
  const char *haystack = arg_text(argc, argv, 1);
  const char *needle = arg_text(argc, argv, 2);
  // A needle of one byte, the separator a library splits its fields at,
  // is a search for that byte.
  const char *found = needle[0] != '\0' && needle[1] == '\0' ? strchr(haystack, needle[0])
                                                             : strstr(haystack, needle);
  shipout_int(obs, found ? static_cast<int>(found - haystack) : -1);
}

void qd_substr(obstack *obs, int argc, token_data **argv) {
  const char *text = arg_text(argc, argv, 1);
  if (bad_argc(argv[0], argc, 3, 4)) {
    if (argc == 2) grow_text(obs, text);
    return;
  }
  size_t avail = strlen(text);
  int start;
  if (!numeric_arg(argv[0], arg_text(argc, argv, 2), &start)) return;
  size_t length = avail;
  if (argc >= 4) {
    int requested;
    if (!numeric_arg(argv[0], arg_text(argc, argv, 3), &requested)) return;
    if (requested <= 0) return;
    length = static_cast<size_t>(requested);
  }
  if (start < 0 || static_cast<size_t>(start) >= avail) return;
  // Compared against what remains, so a huge length cannot overflow.
  if (length > avail - start) length = avail - start;
  obstack_grow(obs, text + start, length);
}

char *expand_ranges(const char *list, obstack *obs) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(list);
  int prev = -1;  // last byte consumed; none yet
  for (; *p; p++) {
    if (*p == '-' && prev >= 0 && p[1] != '\0') {
      int to = *++p;
      if (prev < to)
        for (int c = prev + 1; c <= to; c++) obstack_1grow(obs, c);
      else
        for (int c = prev - 1; c >= to; c--) obstack_1grow(obs, c);
      prev = to;
    } else {
      obstack_1grow(obs, *p);
      prev = *p;
    }
  }
  obstack_1grow(obs, '\0');
  return static_cast<char *>(obstack_finish(obs));
}

namespace {

/// A byte table of translit and the lists it was built from. Each byte's
/// entry is the byte it becomes, or -1 when it is deleted.
struct translit_table {
  std::string from;  // the from-list as given, before range expansion
  std::string to;    // the to-list as given, before range expansion
  int16_t map[256];
  bool built = false;  // from, to and map hold a table
};

/// The table that leaves every byte as it is.
constexpr std::array<int16_t, 256> kIdentity = [] {
  std::array<int16_t, 256> identity{};
  for (int c = 0; c < 256; c++) identity[c] = static_cast<int16_t>(c);
  return identity;
}();

/// Builds the table for from and to, lists as given, into table. Expanded
/// lists are finished objects of obs.
void build_translit_table(std::string_view from, std::string_view to, obstack *obs,
                          translit_table *table) {
  table->built = false;
  table->from.assign(from);
  table->to.assign(to);
  const char *from_list = table->from.c_str();
  const char *to_list = table->to.c_str();
  if (to.find('-') != std::string_view::npos) to_list = expand_ranges(to_list, obs);
  if (from.find('-') != std::string_view::npos) from_list = expand_ranges(from_list, obs);

  // Every byte starts as itself. The n-th from-byte maps to the n-th
  // to-byte, or is deleted when the to-list is shorter; only the first
  // occurrence of a from-byte counts.
  memcpy(table->map, kIdentity.data(), sizeof table->map);
  bool seen[256] = {};
  const unsigned char *t = reinterpret_cast<const unsigned char *>(to_list);
  for (const unsigned char *f = reinterpret_cast<const unsigned char *>(from_list); *f; f++) {
    if (!seen[*f]) {
      seen[*f] = true;
      table->map[*f] = *t ? *t : -1;
    }
    if (*t) t++;
  }
  table->built = true;
}

/// The tables of the last few pairs of lists, in the order they were last
/// used, so that calls repeated with the same lists (the common case in
/// macro libraries, which go back and forth between a few pairs) map their
/// text without building a table again.
constexpr size_t kKeptTables = 4;
translit_table kept_tables[kKeptTables];
translit_table *kept_order[kKeptTables] = {&kept_tables[0], &kept_tables[1], &kept_tables[2],
                                           &kept_tables[3]};

/// The kept table of from and to, built in the place of the one used
/// longest ago when there is none; it becomes the one used last.
translit_table *table_for(std::string_view from, std::string_view to, obstack *obs) {
  size_t i = 0;
  while (i < kKeptTables - 1 &&
         !(kept_order[i]->built && kept_order[i]->from == from && kept_order[i]->to == to))
    i++;
  std::rotate(kept_order, kept_order + i, kept_order + i + 1);
  translit_table *table = kept_order[0];
  if (!table->built || table->from != from || table->to != to)
    build_translit_table(from, to, obs, table);
  return table;
}

}  // namespace

void qd_translit(obstack *obs, int argc, token_data **argv) {
  const char *data = arg_text(argc, argv, 1);
  const char *from = arg_text(argc, argv, 2);
  if (bad_argc(argv[0], argc, 3, 4) || !*data || !*from) {
    grow_text(obs, data);
    return;
  }
  const char *to = arg_text(argc, argv, 3);
  const std::string_view from_list(from);

  if (from_list.size() <= 2) {
    // One or two bytes, which cannot hold a range: copy the runs between
    // occurrences in one piece each. NUL means deletion. A byte equal to
    // from[0] always takes the first pairing, so a repeated byte needs no
    // check of its own. The expanded to-list is a finished object ahead of
    // the result.
    if (strchr(to, '-')) to = expand_ranges(to, obs);
    char first = to[0];
    char second = from_list.size() == 2 && first ? to[1] : '\0';
    for (;;) {
      size_t run = strcspn(data, from);
      obstack_grow(obs, data, run);
      data += run;
      if (!*data) break;
      char repl = *data == from[0] ? first : second;
      if (repl) obstack_1grow(obs, repl);
      data++;
    }
    return;
  }

  // Each byte becomes its table entry, -1 meaning deleted. The result is
  // written into room for the whole text, then trimmed to what was kept.
  const int16_t *table = table_for(from_list, to, obs)->map;
  size_t length = strlen(data);
  obstack_blank(obs, static_cast<ptrdiff_t>(length));
  char *start = static_cast<char *>(obstack_next_free(obs)) - length;
  char *out = start;
  for (const unsigned char *s = reinterpret_cast<const unsigned char *>(data); *s; s++) {
    int16_t v = table[*s];
    *out = static_cast<char>(v);
    out += v >= 0;
  }
  obstack_blank(obs, -static_cast<ptrdiff_t>(length - (out - start)));
}

/// The family's rows: name, extension, accepts builtin references, needs
/// parentheses, function, reads markers of argument lists.
constexpr builtin strings_rows[] = {
    {"index", 0, 0, 1, qd_index, 0},
    {"len", 0, 0, 1, qd_len, 0},
    {"substr", 0, 0, 1, qd_substr, 0},
    {"translit", 0, 0, 1, qd_translit, 0},
};
const builtin_family strings_family = {strings_rows, std::size(strings_rows)};
