// Fuzz target: the frozen-file reader, and the writer behind it.
//
// The input is a frozen file. A first run reloads it (-R), reads the text
// "dumpdef" followed by a newline, and freezes its state again (-F). When
// that run ends normally, the file it wrote must survive a round trip:
// reloaded and frozen once more, with no input, it comes out the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "child.h"

namespace {

const uint8_t kScript[] = "dumpdef\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  child_begin(data, size);
  child_write_file("in.qdf", data, size);
  const char *reload[] = {"qd", "-R", "in.qdf", "-F", "out.qdf", nullptr};
  std::string out;
  if (child_run(reload, kScript, sizeof kScript - 1) >= 0 && child_read_file("out.qdf", &out)) {
    const char *no_options[] = {nullptr};
    child_refreeze(no_options, "out.qdf");
  }
  child_end();
  return 0;
}
