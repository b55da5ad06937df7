// Fuzz target: the expression evaluator, in-process.
//
// The input is an expression; after a NUL byte come the radix and, after
// another, the width argument of eval. The target evaluates the expression,
// then calls eval itself and checks what it wrote: nothing exactly when the
// evaluation failed, otherwise the value in the radix, padded with zeros to
// the width.
#include "builtins/eval.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "unit.h"

namespace {

[[noreturn]] void wrong(const char *what, const std::string &expr, const std::string &out) {
  fprintf(stderr, "qd-fuzz: eval(%s): %s: `%s'\n", expr.c_str(), what, out.c_str());
  abort();
}

/// A numeric argument as eval reads it, or false when it is not plainly a
/// number (eval then warns and writes nothing, or the value is too large
/// to check cheaply).
bool plain_number(const std::string &text, long *value) {
  if (text.empty() || text.size() > 9) return false;
  char *end;
  errno = 0;
  *value = strtol(text.c_str(), &end, 10);
  return *end == '\0' && errno == 0 && text[0] != ' ' && text[0] != '\t' && text[0] != '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> fields = split_fields(data, size);
  if (fields.size() > 3) return -1;
  const std::string &expr = fields[0];

  int32_t value = 0;
  bool failed = expr.empty() ? false : evaluate(expr.c_str(), &value);

  // The radix and width the call will use; a radix or width that is not a
  // plain number only exercises the argument checks.
  long radix = 10, width = 1;
  bool checkable = true;
  if (fields.size() >= 2 && !fields[1].empty()) checkable = plain_number(fields[1], &radix);
  if (fields.size() >= 3) checkable = checkable && plain_number(fields[2], &width);
  if (checkable && (radix < 1 || radix > 36 || width < 0)) checkable = false;
  // Radix 1 writes one digit per unit, and the width pads: keep both small,
  // also when the argument is not plainly a number but converts to one.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  if (fields.size() >= 2 && strtol(fields[1].c_str(), nullptr, 10) == 1 && magnitude > 100000)
    return -1;
  if (fields.size() >= 3) {
    long long w = strtoll(fields[2].c_str(), nullptr, 10);
    if (w > 100000 || w < -100000) return -1;
  }

  std::vector<std::string> args(fields.begin(), fields.end());
  call_args call("eval", args);
  expansion out;
  qd_eval(out.get(), call.argc(), call.argv());
  std::string text = out.take();
  if (!checkable) return 0;

  if (failed) {
    if (!text.empty()) wrong("output after a failed evaluation", expr, text);
    return 0;
  }
  // The sign, zeros up to the width, then the digits of the magnitude
  // (radix 1: one "1" per unit, no digit for zero).
  std::string want = value < 0 ? "-" : "";
  std::string digits;
  if (radix == 1) {
    digits.assign(magnitude, '1');
  } else {
    static const char digit_set[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint32_t m = magnitude;
    do {
      digits.insert(digits.begin(), digit_set[m % static_cast<uint32_t>(radix)]);
      m /= static_cast<uint32_t>(radix);
    } while (m != 0);
  }
  if (static_cast<size_t>(width) > digits.size()) want.append(width - digits.size(), '0');
  want += digits;
  if (text != want) wrong(("not " + want).c_str(), expr, text);
  return 0;
}
