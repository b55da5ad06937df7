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
// also skipped under -G (no esyscmd) and for input with a NUL byte (a text
// block ends there).
//
// Under -s the bit asks for the sync-line check instead: the input runs
// once more without -s, and the two outputs must be the same once the sync
// lines are taken out of both (sync lines only ever add whole lines of the
// form #line N or #line N "FILE"; text that happens to look the same is
// taken out of both).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child.h"

namespace {

bool rereadable(unsigned options, const uint8_t *input, size_t size) {
  if (options & 1) return false;
  if (memchr(input, '\0', size) != nullptr) return false;
  return memmem(input, size, "builtin", 7) == nullptr;
}

[[noreturn]] void runs_differ(const char *check, const char *what, int first, int second) {
  fprintf(stderr, "qd-fuzz: %s: %s (status %d and %d)\n", check, what, first, second);
  abort();
}

/// The text without the sync lines "#line N" and "#line N \"FILE\"", each
/// with its newline, wherever they stand.
std::string without_sync_lines(const std::string &text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t at = text.find("#line ", i);
    if (at == std::string::npos) break;
    size_t p = at + 6, digits = p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') p++;
    size_t end = std::string::npos;
    if (p > digits && p < text.size()) {
      if (text[p] == '\n') {
        end = p + 1;
      } else if (text.compare(p, 2, " \"") == 0) {
        size_t q = text.find_first_of("\"\n", p + 2);
        if (q != std::string::npos && text[q] == '"' && q + 1 < text.size() && text[q + 1] == '\n')
          end = q + 2;
      }
    }
    out.append(text, i, at - i);
    if (end == std::string::npos) {
      out.append(text, at, 6);
      i = at + 6;
    } else {
      i = end;
    }
  }
  out.append(text, i, std::string::npos);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  unsigned options = size > 0 ? data[0] : 0;
  const uint8_t *input = size > 0 ? data + 1 : data;
  size_t input_size = size > 0 ? size - 1 : 0;
  bool freeze = options & 16;
  bool sync_check = (options & 8) && (options & 4);
  bool reread = (options & 8) && !(options & 4) && rereadable(options, input, input_size);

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
  int status = child_run(args, input, input_size, reread || sync_check ? "out" : nullptr);
  std::string text;
  if (freeze && status >= 0 && child_read_file("frozen.qdf", &text)) {
    const char *end = args[options_end];
    args[options_end] = nullptr;
    child_refreeze(args + 1, "frozen.qdf");
    args[options_end] = end;
  }
  if (sync_check && status >= 0) {
    std::string first, second;
    if (!child_read_file("out", &first)) first = "(none)";
    child_end();
    child_begin(data, size);
    int i = 1;
    while (strcmp(args[i], "-s") != 0) i++;
    for (; args[i]; i++) args[i] = args[i + 1];
    int again = child_run(args, input, input_size, "out");
    if (again >= 0) {
      if (!child_read_file("out", &second)) second = "(none)";
      if (again != status) runs_differ("without -s", "the exit status differs", status, again);
      if (without_sync_lines(first) != without_sync_lines(second))
        runs_differ("without -s", "the output differs beyond the sync lines", status, again);
    }
  } else if (reread && status >= 0) {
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
      static const char kCheck[] = "read from an expansion instead of a file";
      if (again != status) runs_differ(kCheck, "the exit status differs", status, again);
      if (first != second) runs_differ(kCheck, "the output differs", status, again);
    }
  }
  child_end();
  return 0;
}
