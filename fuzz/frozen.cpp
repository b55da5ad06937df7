// Fuzz target: the frozen-file reader, and the writer behind it.
//
// The input is a frozen file. A first run reloads it (-R), reads the text
// "dumpdef" followed by a newline, and freezes its state again (-F). When
// that run succeeds, a second run reloads the file it wrote and freezes
// once more, with no input: the two written files must be identical, since
// the reader rebuilds exactly the state that the writer saved.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "child.h"

namespace {

const uint8_t kScript[] = "dumpdef\n";

[[noreturn]] void round_trip_failed(const char *what, const std::string &first,
                                    const std::string &second) {
  size_t at = 0;
  while (at < first.size() && at < second.size() && first[at] == second[at]) at++;
  fprintf(stderr, "qd-fuzz: frozen round trip: %s (sizes %zu and %zu, first difference at %zu)\n",
          what, first.size(), second.size(), at);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  child_begin();
  child_write_file("in.qdf", data, size);
  const char *reload[] = {"qd", "-R", "in.qdf", "-F", "one.qdf", nullptr};
  std::string one, two;
  if (child_run(reload, kScript, sizeof kScript - 1) == 0 && child_read_file("one.qdf", &one)) {
    const char *again[] = {"qd", "-R", "one.qdf", "-F", "two.qdf", nullptr};
    int status = child_run(again, nullptr, 0);
    if (status > 0) round_trip_failed("reloading the written file failed", one, two);
    if (status == 0) {
      if (!child_read_file("two.qdf", &two)) round_trip_failed("no second file", one, two);
      if (one != two) round_trip_failed("the written files differ", one, two);
    }
  }
  child_end();
  return 0;
}
