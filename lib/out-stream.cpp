// Buffered output on descriptors with buffers of the program's own, and the
// same interface over a C stream for the destinations that stay C streams.
#include "out-stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xalloc.h"

constinit out_stream std_out = out_stream_on_fd(STDOUT_FILENO);

namespace {

out_stream *newest_open;  // the streams of out_open_fd still open, newest first

constexpr size_t kMaxBufferSize = 8192;  // largest buffer; also the size when fstat fails
constexpr size_t kMinBlock = 128;        // smaller buffers are not kept block-aligned

/// Gives the stream its buffer at the first write: line by line on a
/// terminal, otherwise blocks of the file's preferred size.
void allocate(out_stream *s) {
  size_t size = kMaxBufferSize;
  struct stat st;
  if (s->fd >= 0 && fstat(s->fd, &st) == 0) {
    if (S_ISCHR(st.st_mode)) {
      int saved = errno;  // isatty sets errno for anything but a terminal
      if (isatty(s->fd)) s->line = true;
      errno = saved;
    }
    if (st.st_blksize > 0 && static_cast<size_t>(st.st_blksize) < kMaxBufferSize)
      size = static_cast<size_t>(st.st_blksize);
  }
  s->base = static_cast<char *>(xmalloc(size));
  s->limit = s->base + size;
  s->ptr = s->base;
  s->end = s->line ? s->base : s->limit;
}

/// Writes n bytes to the descriptor, in as many writes as it takes; a
/// failure sets the error flag and drops the rest. The buffer is empty
/// afterwards either way. Returns the bytes written.
size_t write_out(out_stream *s, const char *data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(s->fd, data + done, n - done);
    if (w <= 0) {
      s->error = true;
      break;
    }
    done += static_cast<size_t>(w);
  }
  s->ptr = s->base;
  s->end = (s->line || s->unbuffered) ? s->base : s->limit;
  return done;
}

/// Writes the buffer's bytes; EOF when not all of them went out.
int write_pending(out_stream *s) {
  size_t n = static_cast<size_t>(s->ptr - s->base);
  return n == 0 || write_out(s, s->base, n) == n ? 0 : EOF;
}

/// Writes the buffer out (c is EOF), or stores c after making room.
int overflow(out_stream *s, int c) {
  if (!s->base) allocate(s);
  if (c == EOF) return write_pending(s);
  if (s->ptr == s->limit && write_pending(s) == EOF) return EOF;
  *s->ptr++ = static_cast<char>(c);
  if (s->end < s->ptr) s->end = s->ptr;  // not fully buffered: no room
  if ((s->unbuffered || (s->line && c == '\n')) && write_pending(s) == EOF) return EOF;
  return static_cast<unsigned char>(c);
}

/// Copies bytes into the room of the buffer and the rest byte by byte
/// through the slow path; returns the bytes taken.
size_t write_bytewise(out_stream *s, const char *data, size_t n) {
  size_t more = n;
  for (;;) {
    if (s->ptr < s->end) {
      size_t count = static_cast<size_t>(s->end - s->ptr);
      if (count > more) count = more;
      memcpy(s->ptr, data, count);
      s->ptr += count;
      data += count;
      more -= count;
    }
    if (more == 0 || overflow(s, static_cast<unsigned char>(*data++)) == EOF) break;
    more--;
  }
  return n - more;
}

/// Holds the text of one formatted directive.
struct piece {
  char small[64];
  char *text = small;
  ~piece() {
    if (text != small) free(text);
  }
};

/// Formats one value with a directive of its own; the length, or -1.
template <typename T>
int format_piece(piece *p, const char *spec, T value) {
  int n = snprintf(p->small, sizeof p->small, spec, value);
  if (n < 0 || static_cast<size_t>(n) < sizeof p->small) return n;
  p->text = static_cast<char *>(xmalloc(static_cast<size_t>(n) + 1));
  return snprintf(p->text, static_cast<size_t>(n) + 1, spec, value);
}

}  // namespace

out_stream *out_open_fd(int fd) {
  out_stream *s = new out_stream(out_stream_on_fd(fd));
  s->older = newest_open;
  if (newest_open) newest_open->newer = s;
  newest_open = s;
  return s;
}

int out_overflow(out_stream *s, int c) {
  if (s->file) return putc(c, s->file);
  return overflow(s, c);
}

size_t out_write(out_stream *s, const char *data, size_t n) {
  if (s->file) return fwrite(data, 1, n, s->file);
  if (n == 0) return 0;
  size_t to_do = n;
  size_t count = 0;
  bool must_flush = false;
  if (s->line && s->base) {
    // A line-buffered stream takes what fits, and writes through the last
    // newline of a text that fits as a whole.
    count = static_cast<size_t>(s->limit - s->ptr);
    if (count >= n) {
      for (const char *p = data + n; p > data;) {
        if (*--p == '\n') {
          count = static_cast<size_t>(p - data) + 1;
          must_flush = true;
          break;
        }
      }
    }
  } else if (s->end > s->ptr) {
    count = static_cast<size_t>(s->end - s->ptr);
  }

  if (count > 0) {
    if (count > to_do) count = to_do;
    memcpy(s->ptr, data, count);
    s->ptr += count;
    if (s->end < s->ptr) s->end = s->ptr;  // line by line: no room
    data += count;
    to_do -= count;
  }
  if (to_do > 0 || must_flush) {
    // The buffer is full: write it, then whole blocks straight from the
    // text, and keep the rest.
    if (overflow(s, EOF) == EOF) return to_do == 0 ? n : n - to_do;
    size_t block = static_cast<size_t>(s->limit - s->base);
    size_t direct = to_do - (block >= kMinBlock ? to_do % block : 0);
    if (direct > 0) {
      size_t written = write_out(s, data, direct);
      to_do -= written;
      if (written < direct) return n - to_do;
    }
    if (to_do > 0) to_do -= write_bytewise(s, data + direct, to_do);
  }
  return n - to_do;
}

int out_puts(out_stream *s, const char *text) {
  size_t n = strlen(text);
  return out_write(s, text, n) == n ? 0 : EOF;
}

int out_vprintf(out_stream *s, const char *format, va_list args) {
  if (s->file) return vfprintf(s->file, format, args);

  if (s->unbuffered) {
    // An unbuffered stream gets each call's text in one write.
    va_list copy;
    va_copy(copy, args);
    piece whole;
    int n = vsnprintf(whole.small, sizeof whole.small, format, copy);
    va_end(copy);
    if (n < 0) return -1;
    if (static_cast<size_t>(n) >= sizeof whole.small) {
      whole.text = static_cast<char *>(xmalloc(static_cast<size_t>(n) + 1));
      vsnprintf(whole.text, static_cast<size_t>(n) + 1, format, args);
    }
    return out_write(s, whole.text, static_cast<size_t>(n)) == static_cast<size_t>(n) ? n : -1;
  }

  // A buffered stream gets the text piece by piece, each run of plain text
  // and each directive's result a write of its own, so that the buffer
  // fills and goes out at the same points as with the C library's printf.
  long long total = 0;
  bool failed = false;
  auto put = [&](const char *text, size_t n) {
    if (n > 0 && out_write(s, text, n) != n) failed = true;
    total += static_cast<long long>(n);
  };
  const char *p = format;
  while (*p != '\0') {
    const char *percent = strchr(p, '%');
    if (!percent) {
      put(p, strlen(p));
      break;
    }
    put(p, static_cast<size_t>(percent - p));

    // The directive, with any '*' replaced by its value: flags, width,
    // precision, length, conversion.
    char spec[64];
    size_t len = 0;
    const char *q = percent;
    spec[len++] = *q++;
    bool plain = true;  // no flag, width or precision
    while (*q && strchr("-+ #0'", *q) && len < 8) {
      spec[len++] = *q++;
      plain = false;
    }
    if (*q == '*') {
      len += static_cast<size_t>(snprintf(spec + len, 16, "%d", va_arg(args, int)));
      q++;
      plain = false;
    } else {
      while (*q >= '0' && *q <= '9' && len < 24) {
        spec[len++] = *q++;
        plain = false;
      }
    }
    if (*q == '.') {
      plain = false;
      q++;
      if (*q == '*') {
        int precision = va_arg(args, int);
        if (precision >= 0) len += static_cast<size_t>(snprintf(spec + len, 16, ".%d", precision));
        q++;
      } else {
        spec[len++] = '.';
        while (*q >= '0' && *q <= '9' && len < 40) spec[len++] = *q++;
      }
    }
    char size = ' ';  // length modifier: ' ', 'H' (hh), 'h', 'l', 'L' (ll), 'j', 'z', 't', 'D' (L)
    if (q[0] == 'h' && q[1] == 'h') {
      size = 'H';
      q += 2;
    } else if (q[0] == 'l' && q[1] == 'l') {
      size = 'L';
      q += 2;
    } else if (*q && strchr("hljzt", *q)) {
      size = *q++;
    } else if (*q == 'L') {
      size = 'D';
      q++;
    }
    if (size != ' ') {
      const char *modifier = size == 'H' ? "hh" : size == 'L' ? "ll" : size == 'D' ? "L" : nullptr;
      if (modifier) {
        memcpy(spec + len, modifier, strlen(modifier));
        len += strlen(modifier);
      } else {
        spec[len++] = size;
      }
    }
    char conversion = *q;
    if (conversion == '\0') {
      errno = EINVAL;
      return -1;
    }
    spec[len++] = conversion;
    spec[len] = '\0';
    p = q + 1;

    piece out;
    int n = 0;
    switch (conversion) {
      case '%':
        put("%", 1);
        continue;
      case 's': {
        const char *text = va_arg(args, const char *);
        if (plain && size == ' ') {
          if (!text) text = "(null)";
          put(text, strlen(text));
          continue;
        }
        n = format_piece(&out, spec, text);
        break;
      }
      case 'c':
        n = format_piece(&out, spec, va_arg(args, int));
        break;
      case 'd':
      case 'i':
        switch (size) {
          case 'l':
            n = format_piece(&out, spec, va_arg(args, long));
            break;
          case 'L':
            n = format_piece(&out, spec, va_arg(args, long long));
            break;
          case 'j':
            n = format_piece(&out, spec, va_arg(args, intmax_t));
            break;
          case 'z':
          case 't':
            n = format_piece(&out, spec, va_arg(args, ptrdiff_t));
            break;
          default:
            n = format_piece(&out, spec, va_arg(args, int));
        }
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        switch (size) {
          case 'l':
            n = format_piece(&out, spec, va_arg(args, unsigned long));
            break;
          case 'L':
            n = format_piece(&out, spec, va_arg(args, unsigned long long));
            break;
          case 'j':
            n = format_piece(&out, spec, va_arg(args, uintmax_t));
            break;
          case 'z':
          case 't':
            n = format_piece(&out, spec, va_arg(args, size_t));
            break;
          default:
            n = format_piece(&out, spec, va_arg(args, unsigned));
        }
        break;
      case 'p':
        n = format_piece(&out, spec, va_arg(args, void *));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (size == 'D')
          n = format_piece(&out, spec, va_arg(args, long double));
        else
          n = format_piece(&out, spec, va_arg(args, double));
        break;
      default:
        // Not a directive this formatter knows.
        errno = EINVAL;
        return -1;
    }
    if (n < 0) return -1;
    put(out.text, static_cast<size_t>(n));
  }
  if (failed) return -1;
  if (total > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<int>(total);
}

int out_flush(out_stream *s) {
  if (s->file) return fflush(s->file);
  return s->ptr > s->base ? write_pending(s) : 0;
}

bool out_error(const out_stream *s) { return s->file ? ferror(s->file) != 0 : s->error; }

void out_set_unbuffered(out_stream *s) {
  if (s->file) {
    setvbuf(s->file, nullptr, _IONBF, 0);
    return;
  }
  bool flushed = out_flush(s) == 0;
  s->line = false;
  s->unbuffered = true;
  if (flushed) {
    free(s->base == s->one_byte ? nullptr : s->base);
    s->base = s->ptr = s->end = s->one_byte;
    s->limit = s->one_byte + 1;
  } else {
    // The bytes that would not go out are dropped; the buffer stays.
    s->end = s->ptr;
  }
}

int out_rewind(out_stream *s) {
  if (s->file) return fseeko(s->file, 0, SEEK_SET);
  if (out_flush(s) != 0) return -1;
  return lseek(s->fd, 0, SEEK_SET) < 0 ? -1 : 0;
}

int out_close(out_stream *s) {
  bool pending;
  bool prev_fail = out_error(s);
  bool close_fail;
  if (s->file) {
    // No look into the C stream's buffer: anything pending is written
    // first, so that a failing close afterwards had nothing pending.
    bool flush_fail = fflush(s->file) != 0;
    int flush_errno = errno;
    close_fail = fclose(s->file) != 0;
    s->file = nullptr;
    if (flush_fail) {
      errno = flush_errno;
      return EOF;
    }
    pending = false;
  } else {
    pending = s->ptr > s->base;
    bool write_fail = pending && write_pending(s) == EOF;
    close_fail = close(s->fd) != 0 || write_fail;
    s->fd = -1;
    if (s->base != s->one_byte) free(s->base);
    s->base = s->ptr = s->end = s->limit = nullptr;
    if (s == newest_open || s->newer) {
      (s->newer ? s->newer->older : newest_open) = s->older;
      if (s->older) s->older->newer = s->newer;
      s->older = s->newer = nullptr;
    }
  }
  if (prev_fail || (close_fail && (pending || errno != EBADF))) {
    if (!close_fail) errno = 0;
    return EOF;
  }
  return 0;
}

void out_flush_all() {
  for (out_stream *s = newest_open; s; s = s->older) out_flush(s);
}
