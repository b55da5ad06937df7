// Fuzz target: the whole processor on arbitrary input bytes.
//
// The first byte of an input picks command-line options, one bit each:
//   1 -G, 2 -P, 4 -s, 8 -Q, 16 -F (below), 128 -H 3 --warn-macro-sequence,
//   and the two bits 32 and 64 the debug flags: none, -daeq, -dV, -dV -l 6.
// The rest of the input is standard input. Every run has the nesting limit
// -L 250; syscmd and esyscmd run the fake shell of the fuzz build.
//
// With -F the run ends by freezing its state into a file instead of
// writing out the diversions, and that file must survive a round trip:
// reloaded (with the same options) and frozen again, it comes out the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "child.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  unsigned options = size > 0 ? data[0] : 0;
  bool freeze = options & 16;
  const char *args[16];
  int n = 0;
  args[n++] = "qd";
  args[n++] = "-L";
  args[n++] = "250";
  if (options & 1) args[n++] = "-G";
  if (options & 2) args[n++] = "-P";
  if (options & 4) args[n++] = "-s";
  if (options & 8) args[n++] = "-Q";
  switch ((options >> 5) & 3) {
    case 1:
      args[n++] = "-daeq";
      break;
    case 2:
      args[n++] = "-dV";
      break;
    case 3:
      args[n++] = "-dV";
      args[n++] = "-l";
      args[n++] = "6";
      break;
  }
  if (options & 128) {
    args[n++] = "-H";
    args[n++] = "3";
    args[n++] = "--warn-macro-sequence";
  }
  args[n] = nullptr;
  int options_end = n;
  if (freeze) {
    args[n++] = "-F";
    args[n++] = "frozen.qdf";
    args[n] = nullptr;
  }

  child_begin();
  int status = child_run(args, size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
  std::string frozen;
  if (freeze && status >= 0 && child_read_file("frozen.qdf", &frozen)) {
    args[options_end] = nullptr;
    child_refreeze(args + 1, "frozen.qdf");
  }
  child_end();
  return 0;
}
