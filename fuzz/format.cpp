// Fuzz target: the directive parser and the formatter of format, in-process.
//
// The input is a format string; after each NUL byte comes one argument.
// Every directive of the format string is read twice, by
// parse_format_directive and by the table of accepted combinations written
// out again below, and the two must agree on the verdict and, for an
// accepted directive, on every field and the canonical form handed to the
// C library. Then format itself runs on the arguments, and its result must
// be the one the rules below give: literal text copied, "%%" a "%", each
// accepted directive formatted with its arguments taken left to right (a
// missing one 0 or empty), a rejected one dropped, and every formatted
// piece cut at its first NUL byte.
#include "builtins/format.h"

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
  char conversion;      // NUL when cut off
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
  e.conversion = conversion;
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

/// An argument converted as a number is: decimal, what converts of it.
long number(const std::string &text) { return strtol(text.c_str(), nullptr, 10); }

/// The text one accepted directive gives, with the C library's formatter.
std::string format_one(const expected_directive &e, int width, int precision, const std::string *arg) {
  char *result = nullptr;
  const char *canonical = e.canonical.c_str();
  int size;
  switch (e.conversion) {
    case 'c':
      size = asprintf(&result, canonical, width, arg ? static_cast<int>(number(*arg)) : 0);
      break;
    case 's':
      size = asprintf(&result, canonical, width, precision, arg ? arg->c_str() : "");
      break;
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      if (e.canonical.find('l') != std::string::npos)
        size = asprintf(&result, canonical, width, precision, arg ? number(*arg) : 0L);
      else
        size = asprintf(&result, canonical, width, precision, arg ? static_cast<int>(number(*arg)) : 0);
      break;
    default:
      size = asprintf(&result, canonical, width, precision, arg ? strtod(arg->c_str(), nullptr) : 0.0);
      break;
  }
  if (size < 0) return "";
  std::string text = result;
  free(result);
  return text;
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
  auto take = [&]() -> const std::string * {
    return next_arg < fields.size() ? &fields[next_arg++] : nullptr;
  };
  std::string want;
  const char *f = format.c_str();
  for (const char *percent; (percent = strchr(f, '%')) != nullptr;) {
    want.append(f, percent);
    f = percent + 1;
    if (*f == '%') {
      want += '%';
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
    int width = static_cast<int>(e.width), precision = static_cast<int>(e.precision);
    if (e.width_star) {
      const std::string *arg = take();
      if (arg && large_number(*arg)) return -1;
      width = arg ? static_cast<int>(number(*arg)) : 0;
    }
    if (e.precision_star) {
      const std::string *arg = take();
      if (arg && large_number(*arg)) return -1;
      precision = arg ? static_cast<int>(number(*arg)) : 0;
    }
    f += e.length;
    if (e.accepted) want += format_one(e, width, precision, take());
  }
  want += f;

  std::vector<std::string> args(fields.begin() + 1, fields.end());
  call_args all(format.c_str(), args);
  expansion out;
  expand_format(out.get(), all.argc(), all.argv());
  std::string got = out.take();
  if (got != want) {
    fprintf(stderr, "qd-fuzz: format `%s': got `%s', want `%s'\n", format.c_str(), got.c_str(),
            want.c_str());
    abort();
  }
  return 0;
}
