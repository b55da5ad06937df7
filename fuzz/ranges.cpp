// Fuzz target: range expansion and translit, in-process.
//
// The input holds up to three fields separated by NUL bytes: the string,
// the from-list and the to-list of a translit call (as many arguments as
// there are fields). expand_ranges of every list, and the translit call,
// are compared with the rules for ranges and for pairing written out again
// below.
#include <cstdio>
#include <cstdlib>

#include "builtins/strings.h"
#include "unit.h"

namespace {

/// A "-" between two bytes stands for the bytes from the one before it to
/// the one after it, in either direction; a leading or trailing "-" is
/// itself.
std::string expected_ranges(const std::string &list) {
  std::string out;
  int prev = -1;
  for (size_t i = 0; i < list.size(); i++) {
    unsigned char c = static_cast<unsigned char>(list[i]);
    if (c == '-' && prev >= 0 && i + 1 < list.size()) {
      int to = static_cast<unsigned char>(list[++i]);
      int step = prev < to ? 1 : -1;
      for (int b = prev; b != to;) out += static_cast<char>(b += step);
      prev = to;
    } else {
      out += static_cast<char>(c);
      prev = c;
    }
  }
  return out;
}

/// translit(string, from [, to]) by its pairing rule: the n-th byte of the
/// from-list pairs with the n-th byte of the to-list, or deletes when the
/// to-list is shorter; a repeated from-byte keeps its first pairing.
std::string expected_translit(const std::vector<std::string> &args) {
  std::string data = args.size() > 0 ? args[0] : "";
  if (args.size() < 2 || data.empty() || args[1].empty()) return data;
  std::string from = args[1];
  std::string to = args.size() > 2 ? args[2] : "";
  if (to.find('-') != std::string::npos) to = expected_ranges(to);
  if (from.size() >= 3 && from.find('-') != std::string::npos) from = expected_ranges(from);
  int map[256];
  for (int &m : map) m = -1;  // not in the from-list
  for (size_t i = 0; i < from.size(); i++) {
    unsigned char f = static_cast<unsigned char>(from[i]);
    if (map[f] == -1) map[f] = i < to.size() ? static_cast<unsigned char>(to[i]) : 0;
  }
  std::string out;
  for (char c : data) {
    int m = map[static_cast<unsigned char>(c)];
    if (m == -1)
      out += c;
    else if (m != 0)
      out += static_cast<char>(m);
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
  if (fields.size() > 3) return -1;

  for (const std::string &list : fields) {
    expansion buffer;
    std::string got = expand_ranges(list.c_str(), buffer.get());
    std::string want = expected_ranges(list);
    if (got != want) wrong("expand_ranges", got, want);
  }

  call_args call("translit", fields);
  expansion out;
  qd_translit(out.get(), call.argc(), call.argv());
  std::string got = out.take();
  std::string want = expected_translit(fields);
  if (got != want) wrong("translit", got, want);
  return 0;
}
