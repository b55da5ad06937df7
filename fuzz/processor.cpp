// Fuzz target: the whole processor on arbitrary input bytes.
//
// The first byte of an input picks command-line options and checks, one bit
// each:
//   1 -G, 2 -P, 4 -s, 8 the reread check (below), 16 -F (below),
//   128 -H 3 --warn-macro-sequence -Q,
//   and the two bits 32 and 64 the debug flags: none, -daeq, -dV, -dV -l 6.
// The rest of the input is standard input. Every run has the nesting limit
// -L 250; syscmd and esyscmd run the fake shell of the fuzz build.
//
// With -F the run ends by freezing its state into a file instead of
// writing out the diversions, and that file must survive a round trip:
// reloaded (with the same options) and frozen again, it comes out the same.
//
// The reread check runs the input a second time as the expansion of
// esyscmd(cat FILE), so that it is read from a text block, where names and
// quoted strings are scanned in place, instead of from a file, character by
// character. Both runs must write the same output and end with the same
// status. As __line__ rightly differs (a text block keeps the line where it
// was pushed), both runs undefine it with -U, and the check is skipped for
// input that could still reach it through the builtin "builtin". It is
// also skipped under -s (sync lines name input lines), under -G (no
// esyscmd) and for input with a NUL byte (a text block ends there).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child.h"

namespace {

bool rereadable(unsigned options, const uint8_t *input, size_t size) {
  if (options & (1 | 4)) return false;
  if (memchr(input, '\0', size) != nullptr) return false;
  return memmem(input, size, "builtin", 7) == nullptr;
}

[[noreturn]] void reread_differs(const char *what, int first, int second) {
  fprintf(stderr, "qd-fuzz: read from an expansion instead of a file, %s (status %d and %d)\n",
          what, first, second);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  unsigned options = size > 0 ? data[0] : 0;
  const uint8_t *input = size > 0 ? data + 1 : data;
  size_t input_size = size > 0 ? size - 1 : 0;
  bool freeze = options & 16;
  bool reread = (options & 8) && rereadable(options, input, input_size);

  const char *args[20];
  int n = 0;
  args[n++] = "qd";
  args[n++] = "-L";
  args[n++] = "250";
  if (options & 1) args[n++] = "-G";
  if (options & 2) args[n++] = "-P";
  if (options & 4) args[n++] = "-s";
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
    args[n++] = "-Q";
  }
  int options_end = n;
  if (reread) {
    args[n++] = "-U";
    args[n++] = options & 2 ? "qd___line__" : "__line__";
  }
  if (freeze) {
    args[n++] = "-F";
    args[n++] = "frozen.qdf";
  }
  args[n] = nullptr;

  child_begin(data, size);
  if (reread) child_write_file("input", input, input_size);
  int status = child_run(args, input, input_size, reread ? "out" : nullptr);
  std::string text;
  if (freeze && status >= 0 && child_read_file("frozen.qdf", &text)) {
    const char *end = args[options_end];
    args[options_end] = nullptr;
    child_refreeze(args + 1, "frozen.qdf");
    args[options_end] = end;
  }
  if (reread && status >= 0) {
    static const char kPlain[] = "esyscmd(cat input)";
    static const char kPrefixed[] = "qd_esyscmd(cat input)";
    const char *call = options & 2 ? kPrefixed : kPlain;
    std::string first, second;
    if (!child_read_file("out", &first)) first = "(none)";
    // A fresh run directory: files the first run made (mkstemp, debugfile)
    // must not change what the second one does.
    child_end();
    child_begin(data, size);
    child_write_file("input", input, input_size);
    int again = child_run(args, reinterpret_cast<const uint8_t *>(call), strlen(call), "out");
    if (again >= 0) {
      if (!child_read_file("out", &second)) second = "(none)";
      if (again != status) reread_differs("the exit status differs", status, again);
      if (first != second) reread_differs("the output differs", status, again);
    }
  }
  child_end();
  return 0;
}
