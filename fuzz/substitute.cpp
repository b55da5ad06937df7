// Fuzz target: replacement templates, with the regexp and patsubst
// builtins around them, in-process.
//
// The input is a subject, a pattern and a template, separated by NUL bytes.
// When the pattern compiles and matches, the template is expanded by
// substitute and by the template rules written out again below, from the
// same registers, and the two must agree. regexp and patsubst then run on
// the three arguments; patsubst with the template \& must give back its
// subject unchanged, whatever the pattern.
#include <regex.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/regex.h"
#include "unit.h"

namespace {

/// The template rules: \& and \0 the match, \1 to \9 a group (nothing for
/// a group beyond the pattern's or one that did not take part), \ at the
/// end stops, any other escaped character stands for itself.
std::string expected_substitution(const std::string &victim, const std::string &repl,
                                  const re_registers &regs, size_t groups) {
  std::string out;
  for (size_t i = 0; i < repl.size(); i++) {
    if (repl[i] != '\\') {
      out += repl[i];
      continue;
    }
    if (++i == repl.size()) break;
    char c = repl[i];
    size_t n;
    if (c == '&' || c == '0')
      n = 0;
    else if (c >= '1' && c <= '9')
      n = static_cast<size_t>(c - '0');
    else {
      out += c;
      continue;
    }
    if (n > groups || regs.end[n] < 0) continue;
    out.append(victim, static_cast<size_t>(regs.start[n]),
               static_cast<size_t>(regs.end[n] - regs.start[n]));
  }
  return out;
}

[[noreturn]] void wrong(const char *what, const std::string &got, const std::string &want) {
  fprintf(stderr, "qd-fuzz: %s: got `%s', want `%s'\n", what, got.c_str(), want.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> fields = split_fields(data, size);
  if (fields.size() != 3) return -1;
  const std::string &victim = fields[0], &pattern = fields[1], &repl = fields[2];
  // Back-references make the C library's matcher exponential in the
  // subject's length, and its compiler copies the operand of every "+" and
  // closes over every "?" and "*", so that nested ones cost it exponential
  // time and memory: keep the subject, the pattern and its repetitions few.
  if (victim.size() > 256 || pattern.size() > 128) return -1;
  if (std::count_if(pattern.begin(), pattern.end(),
                    [](char c) { return c == '+' || c == '?' || c == '*'; }) > 8)
    return -1;

  re_pattern_buffer buf;
  re_registers regs;
  init_pattern_buffer(&buf, &regs);
  bool compiled = re_compile_pattern(pattern.data(), pattern.size(), &buf) == nullptr;
  if (compiled) {
    regoff_t length = static_cast<regoff_t>(victim.size());
    if (re_search(&buf, victim.c_str(), length, 0, length, &regs) >= 0) {
      expansion out;
      substitute(out.get(), victim.c_str(), repl.c_str(), &regs, buf.re_nsub);
      std::string got = out.take();
      std::string want = expected_substitution(victim, repl, regs, buf.re_nsub);
      if (got != want) wrong("substitute", got, want);
    }
  }
  free_pattern_buffer(&buf, &regs);

  {
    call_args call("regexp", fields);
    expansion out;
    qd_regexp(out.get(), call.argc(), call.argv());
  }
  {
    call_args call("patsubst", fields);
    expansion out;
    qd_patsubst(out.get(), call.argc(), call.argv());
  }
  {
    std::vector<std::string> identity = {victim, pattern, "\\&"};
    call_args call("patsubst", identity);
    expansion out;
    qd_patsubst(out.get(), call.argc(), call.argv());
    std::string got = out.take();
    if (compiled && got != victim) wrong("patsubst with \\&", got, victim);
  }
  return 0;
}
