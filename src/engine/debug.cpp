// Engine: decoding of the debug flags, the debug stream and its
// redirection, and the trace lines written around traced macro calls.
// Which calls are traced, and when the hooks run, is the expansion layer's
// business; the input layer and the include path write their own debug
// lines after `debug_message_prefix`. May use the registry, the symbol
// table and the ground.
#include "engine/debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "closeout.h"
#include "engine/reader.h"
#include "engine/registry.h"
#include "ground/text.h"
#include "safe-open.h"

int debug_level = 0;
out_stream *debug = nullptr;
trace_quote_pair trace_quotes;

namespace {

/// One row of the flag-letter table.
struct debug_flag {
  char letter;  // the letter given to -d or debugmode
  int bits;     // its bits in `debug_level`
};

constexpr debug_flag debug_flags[] = {
    {'a', DEBUG_TRACE_ARGS},   {'e', DEBUG_TRACE_EXPANSION}, {'q', DEBUG_TRACE_QUOTE},
    {'t', DEBUG_TRACE_ALL},    {'l', DEBUG_TRACE_LINE},      {'f', DEBUG_TRACE_FILE},
    {'p', DEBUG_TRACE_PATH},   {'c', DEBUG_TRACE_CALL},      {'i', DEBUG_TRACE_INPUT},
    {'x', DEBUG_TRACE_CALLID}, {'V', DEBUG_TRACE_VERBOSE},
};

// The trace line being built, the growing object of this arena. Between
// `trace_pre` and `trace_post` it holds the unfinished line of a call when
// the flag c is off.
obstack trace;
bool trace_ready = false;  // `trace` has been initialised

// Drops whatever the trace line holds.
void trace_discard() {
  obstack_blank(&trace, -static_cast<ptrdiff_t>(obstack_object_size(&trace)));
}

void trace_append(const char *text, size_t len) { obstack_grow(&trace, text, len); }
void trace_append(const char *text) { trace_append(text, strlen(text)); }
// A piece of the trace line whose length is known, a literal most often.
void trace_text(std::string_view text) { trace_append(text.data(), text.size()); }
void trace_number(int n) { trace_text(ntoa_text(n, 10)); }

// The streams that `debug` points to besides standard output: standard
// error, and the debug file while there is one.
out_stream debug_stderr = out_stream_on_file(stderr);
out_stream debug_file = out_stream_on_file(nullptr);

// Closes the debug file, which is no longer the debug stream; a failure (an
// earlier write failed, or the close itself) makes the run fail.
void close_debug_file() {
  if (out_close(&debug_file) != 0) {
    qd_error(warning_status, errno, "error writing to debug stream");
    retcode = 1;
  }
}

// Appends text, cut to `max_debug_argument_length` bytes followed by "..."
// when it reaches that limit.
void append_limited(const char *text) {
  size_t len = strlen(text);
  size_t limit = max_debug_argument_length > 0 ? static_cast<size_t>(max_debug_argument_length) : 0;
  if (limit != 0 && len >= limit) {
    trace_append(text, limit);
    trace_append("...");
  } else {
    trace_append(text, len);
  }
}

void trace_vformat(const char *format, va_list args) {
  const char *p = format;
  while (*p != '\0') {
    const char *percent = strchr(p, '%');
    if (percent == nullptr) {
      trace_append(p);
      break;
    }
    trace_append(p, static_cast<size_t>(percent - p));
    p = percent + 1;
    switch (*p) {
      case 's':
        trace_append(va_arg(args, const char *));
        break;
      case 'S':
        append_limited(va_arg(args, const char *));
        break;
      case 'd': {
        std::string_view digits = ntoa_text(va_arg(args, int), 10);
        trace_append(digits.data(), digits.size());
        break;
      }
      case 'l':
        if ((debug_level & DEBUG_TRACE_QUOTE) && trace_quotes.left)
          trace_append(trace_quotes.left->string, trace_quotes.left->length);
        break;
      case 'r':
        if ((debug_level & DEBUG_TRACE_QUOTE) && trace_quotes.left)
          trace_append(trace_quotes.right->string, trace_quotes.right->length);
        break;
      case '\0':
        return;
      default:
        break;
    }
    p++;
  }
}

// Appends a text in the current quotes (under the flag q), limited as %S.
void trace_quoted(const char *text) {
  bool quoted = (debug_level & DEBUG_TRACE_QUOTE) && trace_quotes.left;
  if (quoted) trace_append(trace_quotes.left->string, trace_quotes.left->length);
  append_limited(text);
  if (quoted) trace_append(trace_quotes.right->string, trace_quotes.right->length);
}

}  // namespace

void debug_init() {
  debug_set_file(stderr);
  if (!trace_ready) {
    obstack_init(&trace);
    trace_ready = true;
  }
  trace_discard();
}

int debug_decode(const char *text) {
  if (text == nullptr || *text == '\0') return DEBUG_TRACE_DEFAULT;
  int level = 0;
  for (const char *p = text; *p != '\0'; p++) {
    int bits = -1;
    for (const debug_flag &flag : debug_flags) {
      if (flag.letter == *p) {
        bits = flag.bits;
        break;
      }
    }
    if (bits < 0) return -1;
    level |= bits;
  }
  // The flags a line was started under no longer hold.
  if (trace_ready) trace_discard();
  return level;
}

void debug_set_file(FILE *stream) {
  if (debug == &debug_file) {
    debug = nullptr;
    close_debug_file();
  }
  if (stream == nullptr) {
    debug = nullptr;
    return;
  }
  if (stream == stderr) {
    debug = &debug_stderr;
  } else {
    debug_file = out_stream_on_file(stream);
    debug = &debug_file;
  }

  // Debug output that lands in the file standard output writes to goes
  // through standard output's own buffer, so that both stay in order.
  struct stat out_stat, debug_stat;
  if (fstat(STDOUT_FILENO, &out_stat) != 0) return;
  if (fstat(fileno(stream), &debug_stat) != 0) return;
  if (out_stat.st_ino == debug_stat.st_ino && out_stat.st_dev == debug_stat.st_dev &&
      out_stat.st_ino != 0) {
    bool was_file = debug == &debug_file;
    debug = &std_out;
    if (was_file) close_debug_file();
  }
}

bool debug_set_output(const char *name) {
  FILE *fp;
  if (name == nullptr) {
    fp = stderr;
  } else if (*name == '\0') {
    fp = nullptr;
  } else {
    fp = fopen_safer(name, "a");
    if (fp == nullptr) return false;
    if (!set_cloexec(fileno(fp)))
      qd_error(warning_status, errno, "Warning: cannot protect debug file across forks");
  }
  debug_set_file(fp);
  return true;
}

void debug_flush_files() {
  out_flush(&std_out);
  fflush(stderr);
  if (debug == &debug_file) out_flush(debug);
  // A command run next may read standard input: leave its offset just past
  // what has been consumed here.
  reader_sync_stdin();
}

void debug_message_prefix() {
  assert(debug != nullptr);
  xfprintf(debug, "qddebug:");
  if (current_line != 0) {
    if (debug_level & DEBUG_TRACE_FILE) xfprintf(debug, "%s:", current_file);
    if (debug_level & DEBUG_TRACE_LINE) xfprintf(debug, "%d:", current_line);
  }
  xfprintf(debug, " ");
}

void trace_format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  trace_vformat(format, args);
  va_end(args);
}

// The trace lines of traced calls are built piece by piece rather than
// through trace_format: a traced library writes one or two of them per call.
void trace_header(int level, int id) {
  trace_text("qdtrace:");
  if (current_line != 0) {
    if (debug_level & DEBUG_TRACE_FILE) {
      trace_append(current_file);
      trace_text(":");
    }
    if (debug_level & DEBUG_TRACE_LINE) {
      trace_number(current_line);
      trace_text(":");
    }
  }
  trace_text(" -");
  trace_number(level);
  trace_text("- ");
  if (debug_level & DEBUG_TRACE_CALLID) {
    trace_text("id ");
    trace_number(id);
    trace_text(": ");
  }
}

void trace_flush() {
  size_t length = obstack_object_size(&trace);
  obstack_1grow(&trace, '\0');
  char *line = static_cast<char *>(obstack_finish(&trace));
  if (debug != nullptr) {
    if (debug->unbuffered || debug->file == stderr) {
      // One write for the line and its newline, as printf gives it.
      xfprintf(debug, "%s\n", line);
    } else {
      // A buffered stream takes the same two pieces that printf hands it.
      out_write(debug, line, length);
      out_write(debug, "\n", 1);
    }
  }
  obstack_free(&trace, line);
}

void trace_prepre(const char *name, int level, int id) {
  trace_header(level, id);
  trace_append(name);
  trace_text(" ...");
  trace_flush();
}

void trace_pre(const char *name, int level, int id, int argc, token_data **argv) {
  trace_header(level, id);
  trace_append(name);

  if (argc > 1 && (debug_level & DEBUG_TRACE_ARGS)) {
    trace_text("(");
    for (int i = 1; i < argc; i++) {
      if (i != 1) trace_text(", ");
      switch (argv[i]->type) {
        case TOKEN_TEXT:
          trace_quoted(argv[i]->text);
          break;
        case TOKEN_FUNC: {
          const builtin *bp = find_builtin_by_addr(argv[i]->func);
          if (bp == nullptr) {
            qd_error(warning_status, 0,
                     "INTERNAL ERROR: builtin not found in builtin table! (trace_pre ())");
            abort();
          }
          trace_text("<");
          trace_append(bp->name);
          trace_text(">");
          break;
        }
        default:
          qd_error(warning_status, 0, "INTERNAL ERROR: bad token data type (trace_pre ())");
          abort();
      }
    }
    trace_text(")");
  }

  // Without the flag c the line is finished by trace_post.
  if (debug_level & DEBUG_TRACE_CALL) {
    trace_text(" -> ???");
    trace_flush();
  }
}

void trace_post(const char *name, int level, int id, int argc, const char *expansion) {
  if (debug_level & DEBUG_TRACE_CALL) {
    trace_header(level, id);
    trace_append(name);
    if (argc > 1) trace_text("(...)");
  }
  if (expansion != nullptr && (debug_level & DEBUG_TRACE_EXPANSION)) {
    trace_text(" -> ");
    trace_quoted(expansion);
  }
  trace_flush();
}
