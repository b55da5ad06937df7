// Fuzz target: the directive parser and the formatter of format, in-process.
//
// The input is a format string; after each NUL byte comes one argument.
// Every directive of the format string is read twice, by
// parse_format_directive and by the table of accepted combinations written
// out again below, and the two must agree on the verdict and, for an
// accepted directive, on every field and the canonical form handed to the
// C library. Then format itself runs on the arguments.
#include "format.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "unit.h"

namespace {

/// One directive as the table of accepted combinations reads it.
struct expected_directive {
  size_t length;       // bytes after the "%", conversion included
  bool accepted;       // the conversion survives the flags, precision and length
  bool width_star;     // "*" width
  long width;          // written width, saturated at INT_MAX
  bool precision_star; // ".*" precision
  long precision;      // -1 without "."
  std::string canonical;
};

expected_directive read_directive(const char *start) {
  expected_directive e;
  const char *p = start;
  std::string removed;
  bool flag_seen[6] = {};
  static const char flags[] = "'+- 0#";
  static const char *const flag_removes[] = {"aAceEosxX", "cosuxX", "", "cosuxX", "cs", "cdisu"};
  while (*p && strchr(flags, *p)) {
    int i = static_cast<int>(strchr(flags, *p) - flags);
    flag_seen[i] = true;
    removed += flag_removes[i];
    p++;
  }
  auto digits = [&p]() {
    long n = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + (*p++ - '0');
      if (n > INT_MAX) n = INT_MAX;
    }
    return n;
  };
  e.width_star = *p == '*';
  e.width = e.width_star ? (p++, 0) : digits();
  e.precision_star = false;
  e.precision = -1;
  if (*p == '.') {
    p++;
    removed += "c";
    e.precision_star = *p == '*';
    e.precision = e.precision_star ? (p++, 0) : digits();
  }
  std::string length;
  if (*p == 'l') {
    length = "l";
    p++;
    removed += "cs";
  } else if (*p == 'h') {
    length = *++p == 'h' ? (p++, "hh") : "h";
    removed += "aAceEfFgGs";
  }
  char conversion = *p;
  if (*p) p++;
  e.length = static_cast<size_t>(p - start);
  e.accepted = conversion != '\0' && strchr("aAcdeEfFgGiosuxX", conversion) != nullptr &&
               removed.find(conversion) == std::string::npos;
  e.canonical = "%";
  for (int i = 0; i < 6; i++)
    if (flag_seen[i]) e.canonical += flags[i];
  e.canonical += conversion == 'c' ? "*" : "*.*";
  e.canonical += length;
  e.canonical += conversion;
  return e;
}

[[noreturn]] void disagree(const char *what, const char *directive) {
  fprintf(stderr, "qd-fuzz: directive %%%s: %s\n", directive, what);
  abort();
}

/// True for text that would make a width or precision argument too large
/// to format cheaply.
bool large_number(const std::string &text) {
  char *end;
  long v = strtol(text.c_str(), &end, 10);
  return v > 100000 || v < -100000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> fields = split_fields(data, size);
  const std::string &format = fields[0];

  size_t next_arg = 1;
  for (const char *f = format.c_str(); (f = strchr(f, '%')) != nullptr;) {
    f++;
    if (*f == '%') {
      f++;
      continue;
    }
    format_directive d;
    bool accepted = parse_format_directive(f, &d);
    expected_directive e = read_directive(f);
    if (accepted != e.accepted) disagree(accepted ? "accepted" : "rejected", f);
    if (d.end != f + e.length) disagree("wrong end", f);
    if (accepted) {
      if (d.canonical != e.canonical) disagree(("canonical form " + std::string(d.canonical)).c_str(), f);
      if (d.width_star != e.width_star || d.width != e.width) disagree("wrong width", f);
      if (d.precision_star != e.precision_star || d.precision != e.precision)
        disagree("wrong precision", f);
    }
    // Widths and precisions, written or taken from arguments, stay small
    // so that the formatter's output stays small.
    if (e.width > 100000 || e.precision > 100000) return -1;
    for (int star = 0; star < e.width_star + e.precision_star; star++)
      if (next_arg < fields.size() && large_number(fields[next_arg++])) return -1;
    if (accepted) next_arg++;
    f = d.end;
  }

  std::vector<std::string> args(fields.begin() + 1, fields.end());
  call_args all(format.c_str(), args);
  expansion out;
  expand_format(out.get(), all.argc(), all.argv());
  out.take();
  return 0;
}
