// Builtins: the argument conventions shared by every family. May use the
// engine and the ground.
#include "builtins/args.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "engine/input.h"
#include "ground/diag.h"
#include "ground/options.h"
#include "ground/text.h"

// Holds the uncommon side of the inline argument checks, and the helpers that append results. The
// inline bad_argc and numeric_arg call in here only for a count out of range or a text that is not
// a plain short number. The appending helpers leave the obstack object unfinished, so successive
// results join up.
bool argc_out_of_range(token_data *name, int argc, int min, int max) {
  if (min > 0 && argc < min) {
    if (!suppress_warnings)
      qd_error(warning_status, 0, "Warning: too few arguments to builtin `%s'", token_text(name));
    return true;
  }
  if (max > 0 && argc > max && !suppress_warnings)
    qd_error(warning_status, 0, "Warning: excess arguments to builtin `%s' ignored",
             token_text(name));
  return false;
}

bool numeric_arg_general(token_data *name, const char *text, int *value) {
  if (*text == '\0') {
    *value = 0;
    qd_error(warning_status, 0, "empty string treated as 0 in builtin `%s'", token_text(name));
    return true;
  }
  errno = 0;
  char *end;
  long v = strtol(text, &end, 10);
  // Also catches a text of blanks alone, where strtol leaves end at the start; value stays
  // unwritten.
  if (*end != '\0') {
    qd_error(warning_status, 0, "non-numeric argument to builtin `%s'", token_text(name));
    return false;
  }
  // Where long is wider than int, 3000000000 sets no ERANGE, so the bounds are tested too; it then
  // becomes INT_MAX.
  bool overflow = errno == ERANGE || v < INT_MIN || v > INT_MAX;
  if (overflow) v = v < 0 ? INT_MIN : INT_MAX;
  *value = static_cast<int>(v);
  unsigned char c = static_cast<unsigned char>(*text);
  if (c == ' ' || (c >= '\t' && c <= '\r'))
    qd_error(warning_status, 0, "leading whitespace ignored in builtin `%s'", token_text(name));
  else if (overflow)
    qd_error(warning_status, 0, "numeric overflow detected in builtin `%s'", token_text(name));
  return true;
}

void shipout_int(obstack *obs, int value) {
  std::string_view s = ntoa_text(value, 10);
  obstack_grow(obs, s.data(), s.size());
}

void dump_args(obstack *obs, int argc, token_data **argv, const char *sep, bool quoted) {
  size_t seplen = strlen(sep);
  for (int i = 1; i < argc; i++) {
    // Going by the index keeps empty arguments visible: "a", "" and "b" with sep "," give "a,,b".
    if (i > 1) obstack_grow(obs, sep, seplen);
    if (quoted) obstack_grow(obs, lquote.string, lquote.length);
    const char *text = token_text(argv[i]);
    obstack_grow(obs, text, strlen(text));
    if (quoted) obstack_grow(obs, rquote.string, rquote.length);
  }
}
