// Fuzz target: the regular-expression engine and the replacement
// templates, with the regexp and patsubst builtins around them, in-process.
//
// The input is a subject, a pattern and a template, separated by NUL bytes.
// When the pattern compiles, every search along the subject must give a
// match inside the subject at or after its start, with registers that lie
// within the match and never end before they start, and the search without
// registers must find the same start. When it matches, the template is
// expanded by substitute and by the template rules written out again below,
// from the same registers, and the two must agree. regexp and patsubst then
// run on the three arguments; patsubst with the template \& must give back
// its subject unchanged, whatever the pattern.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/regex.h"
#include "unit.h"

namespace {

/// The template rules: \& and \0 the match, \1 to \9 a group (nothing for
/// a group beyond the pattern's or one that did not take part), \ at the
/// end stops, any other escaped character stands for itself.
std::string expected_substitution(const std::string &victim, const std::string &repl,
                                  const regex_registers &regs, size_t groups) {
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
  // Back-references make a search exponential in the subject's length up
  // to the engine's work limit: keep the subject and the pattern short.
  if (victim.size() > 256 || pattern.size() > 128) return -1;

  const char *msg = nullptr;
  regex *re = regex_compile(pattern, &msg);
  bool compiled = re != nullptr;
  if (compiled) {
    const size_t length = victim.size();
    const size_t groups = regex_groups(re);
    regex_registers regs;
    // The searches from the first 32 offsets (a search with back-references
    // may run up to the work limit).
    for (size_t from = 0; from <= length && from < 32; from++) {
      long pos = regex_search(re, victim.c_str(), length, from, &regs);
      long bare = regex_search(re, victim.c_str(), length, from, nullptr);
      if (pos == REGEX_TOO_HARD || bare == REGEX_TOO_HARD) break;
      if (pos != bare) wrong("start without registers", std::to_string(bare), std::to_string(pos));
      if (pos < 0) break;
      if (pos < static_cast<long>(from) || regs.start[0] != pos || regs.end[0] < pos ||
          regs.end[0] > static_cast<long>(length))
        wrong("whole match", std::to_string(regs.start[0]) + "," + std::to_string(regs.end[0]),
              "within the subject from " + std::to_string(from));
      for (int g = 1; g < regex_registers::kCount; g++) {
        bool unset = regs.start[g] == -1 && regs.end[g] == -1;
        bool inside = regs.start[g] >= regs.start[0] && regs.end[g] >= regs.start[g] &&
                      regs.end[g] <= regs.end[0];
        if (!(unset || (static_cast<size_t>(g) <= groups && inside)))
          wrong("register", std::to_string(regs.start[g]) + "," + std::to_string(regs.end[g]),
                "within the match, or unset");
      }
      if (from == 0) {
        expansion out;
        substitute(out.get(), victim.c_str(), repl.c_str(), &regs, groups);
        std::string got = out.take();
        std::string want = expected_substitution(victim, repl, regs, groups);
        if (got != want) wrong("substitute", got, want);
      }
    }
  }
  regex_free(re);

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
