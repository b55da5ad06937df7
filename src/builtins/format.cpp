// Builtins: the formatting family. The format string is scanned once;
// literal text is copied as it stands, and each directive that passes the
// checks is formatted by one call of the C library's allocating formatter.
// The program never sets a locale, so numbers always follow the C locale.
// May use the engine, the ground and the argument conventions.
#include "builtins/format.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "builtins/args.h"
#include "ground/text.h"
#include "xalloc.h"

namespace {

/// The conversions a directive may end in, before its flags, precision and
/// length rule any out.
constexpr char all_conversions[] = "aAcdeEfFgGiosuxX";

/// The flags, in the order in which the canonical directive writes them.
constexpr char flag_chars[] = "'+- 0#";

/// Conversions that each flag of `flag_chars` rules out, in the same order.
constexpr const char *flag_excludes[] = {
    "aAceEosxX",  // ' (grouping)
    "cosuxX",     // +
    "",           // -
    "cosuxX",     // blank
    "cs",         // 0
    "cdisu",      // #
};
constexpr const char precision_excludes[] = "c";
constexpr const char long_excludes[] = "cs";
constexpr const char short_excludes[] = "aAceEfFgGs";  // h and hh

/// The set of accepted conversions: one flag per character code below 128.
struct conversion_set {
  bool ok[128] = {};

  conversion_set() {
    for (const char *c = all_conversions; *c; c++) ok[static_cast<unsigned char>(*c)] = true;
  }
  void remove(const char *conversions) {
    for (const char *c = conversions; *c; c++) ok[static_cast<unsigned char>(*c)] = false;
  }
  bool contains(char c) const {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 128 && ok[u];
  }
};

/// Reads decimal digits at *p. The value saturates at INT_MAX instead of
/// overflowing; the formatter cannot produce a longer result anyway.
int read_digits(const char **p) {
  int n = 0;
  for (; **p >= '0' && **p <= '9'; (*p)++) {
    int digit = **p - '0';
    n = n > (INT_MAX - digit) / 10 ? INT_MAX : n * 10 + digit;
  }
  return n;
}

/// Reports what is wrong with a numeric argument once it is converted: end
/// is where the conversion stopped, overflow whether it was out of range.
void check_number(const char *text, const char *end, bool overflow) {
  if (*end != '\0')
    qd_error(warning_status, 0, "non-numeric argument %s", text);
  else if (isspace(static_cast<unsigned char>(*text)))
    qd_error(warning_status, 0, "leading whitespace ignored");
  else if (overflow)
    qd_error(warning_status, 0, "numeric overflow detected");
}

/// True for an empty argument, after its warning.
bool empty_number(const char *text) {
  if (*text != '\0') return false;
  qd_error(warning_status, 0, "empty string treated as 0");
  return true;
}

}  // namespace

int arg_int(const char *text) {
  if (empty_number(text)) return 0;
  char *end;
  errno = 0;
  long value = strtol(text, &end, 10);
  check_number(text, end, errno == ERANGE || value < INT_MIN || value > INT_MAX);
  return static_cast<int>(value);  // keeps the low bits of an overflowing value
}

long arg_long(const char *text) {
  if (empty_number(text)) return 0;
  char *end;
  errno = 0;
  long value = strtol(text, &end, 10);
  check_number(text, end, errno == ERANGE);
  return value;
}

double arg_double(const char *text) {
  if (empty_number(text)) return 0.0;
  char *end;
  errno = 0;
  double value = strtod(text, &end);
  check_number(text, end, errno == ERANGE);
  return value;
}

bool parse_format_directive(const char *p, format_directive *d) {
  conversion_set accepted;

  bool seen[sizeof flag_chars - 1] = {};
  for (;;) {
    const char *flag = *p != '\0' ? strchr(flag_chars, *p) : nullptr;
    if (flag == nullptr) break;
    size_t i = static_cast<size_t>(flag - flag_chars);
    seen[i] = true;
    accepted.remove(flag_excludes[i]);
    p++;
  }

  d->width_star = *p == '*';
  if (d->width_star) {
    p++;
    d->width = 0;
  } else {
    d->width = read_digits(&p);
  }

  d->precision_star = false;
  d->precision = -1;
  if (*p == '.') {
    p++;
    accepted.remove(precision_excludes);
    d->precision_star = *p == '*';
    if (d->precision_star) {
      p++;
      d->precision = 0;
    } else {
      d->precision = read_digits(&p);
    }
  }

  // Only l, h and hh exist; a second l, or j, t, z, L, q, is read as the
  // conversion and rejected there.
  const char *length = p;
  d->length = 0;
  if (*p == 'l') {
    d->length = 'l';
    p++;
    accepted.remove(long_excludes);
  } else if (*p == 'h') {
    d->length = 'h';
    p++;
    if (*p == 'h') p++;
    accepted.remove(short_excludes);
  }
  size_t length_size = static_cast<size_t>(p - length);

  d->conversion = *p;
  if (*p != '\0') p++;
  d->end = p;

  char *out = d->canonical;
  *out++ = '%';
  for (size_t i = 0; i < sizeof seen; i++)
    if (seen[i]) *out++ = flag_chars[i];
  *out++ = '*';
  if (d->conversion != 'c') {
    *out++ = '.';
    *out++ = '*';
  }
  memcpy(out, length, length_size);
  out += length_size;
  *out++ = d->conversion;
  *out = '\0';

  return accepted.contains(d->conversion);
}

void expand_format(obstack *obs, int argc, token_data **argv) {
  const char *format = argc > 0 ? token_text(argv[0]) : "";

  // Arguments are taken left to right; once they run out, numbers are 0 and
  // texts empty, silently.
  int next = 1;
  auto take = [&](const char **text) {
    if (next >= argc) return false;
    *text = token_text(argv[next++]);
    return true;
  };
  const char *text;

  const char *f = format;
  for (;;) {
    const char *percent = strchr(f, '%');
    if (percent == nullptr) {
      obstack_grow(obs, f, strlen(f));
      return;
    }
    obstack_grow(obs, f, static_cast<size_t>(percent - f));
    f = percent + 1;
    if (*f == '%') {
      obstack_1grow(obs, '%');
      f++;
      continue;
    }

    format_directive d;
    bool accepted = parse_format_directive(f, &d);
    f = d.end;
    int width = d.width;
    int precision = d.precision;
    if (d.width_star) width = take(&text) ? arg_int(text) : 0;
    if (d.precision_star) precision = take(&text) ? arg_int(text) : 0;
    if (!accepted) {
      qd_error(warning_status, 0, "Warning: unrecognized specifier in `%s'", format);
      continue;
    }

    // The canonical directive has exactly the "*", ".*", length and
    // conversion that the arguments below match.
    char *result = nullptr;
    int size;
    errno = 0;
    switch (d.conversion) {
      case 'c':
        size = asprintf(&result, d.canonical, width, take(&text) ? arg_int(text) : 0);
        break;
      case 's':
        size = asprintf(&result, d.canonical, width, precision, take(&text) ? text : "");
        break;
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        if (d.length == 'l')
          size =
              asprintf(&result, d.canonical, width, precision, take(&text) ? arg_long(text) : 0L);
        else
          size = asprintf(&result, d.canonical, width, precision, take(&text) ? arg_int(text) : 0);
        break;
      default:
        size =
            asprintf(&result, d.canonical, width, precision, take(&text) ? arg_double(text) : 0.0);
        break;
    }
    if (size < 0) {
      // A result the formatter cannot produce (longer than INT_MAX)
      // contributes nothing; running out of memory ends the run.
      if (errno == ENOMEM) xalloc_die();
      continue;
    }
    // Up to the first NUL: a %c of 0 leaves only the padding.
    obstack_grow(obs, result, strlen(result));
    free(result);
  }
}

void qd_format(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, -1)) return;
  expand_format(obs, argc - 1, argv + 1);
}

/// The family's rows: name, extension, accepts builtin references, needs
/// parentheses, function, reads markers of argument lists.
constexpr builtin format_rows[] = {
    {"format", 1, 0, 1, qd_format, 0},
};
const builtin_family format_family = {format_rows, std::size(format_rows)};
