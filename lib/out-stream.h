// Buffered output streams that the program owns: standard output and the
// diversion files write through a buffer of this module on a descriptor.
// A stream may instead hand its bytes to a C stream (standard error, the
// debug file), so that one type serves every destination of debug text.
//
// An own buffer is chosen at the first write: a terminal is written line by
// line, anything else in blocks of the file's preferred size (at most
// 8192 bytes). A block write that meets an empty buffer writes whole
// blocks straight from the caller's text and keeps only the rest. A failed
// write drops the bytes it carried and sets the stream's error flag; the
// flag stays until the stream is closed, where it makes the close fail.
#ifndef QD_OUT_STREAM_H
#define QD_OUT_STREAM_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "copy-bytes.h"

/// An output stream; its fields belong to this module (the inline fast
/// paths below read them). A record may be copied only while it has never
/// been written to: an unbuffered stream points into itself.
struct out_stream {
  FILE *file;         // C stream the bytes are handed to, or null for an own buffer
  int fd;             // descriptor of an own buffer; -1 once closed
  char *base;         // start of the buffer; null until the first write
  char *ptr;          // next free byte of the buffer
  char *end;          // the fast path fills up to here; ptr unless fully buffered
  char *limit;        // end of the buffer
  bool line;          // written line by line (a terminal)
  bool unbuffered;    // every write goes out at once
  bool error;         // a write failed since the stream was opened
  char one_byte[1];   // the buffer of an unbuffered stream
  out_stream *older;  // next stream of `out_open_fd` still open, or null
  out_stream *newer;  // previous one, or null
};

/// Standard output of the process, an own buffer on descriptor 1. It is
/// closed at exit (lib/closeout); `error` writes it out before a message.
extern out_stream std_out;

/// A stream with an own buffer on fd, in the state of a stream never
/// written to; `out_close` closes the descriptor.
constexpr out_stream out_stream_on_fd(int fd) {
  return out_stream{nullptr, fd,    nullptr, nullptr, nullptr, nullptr,
                    false,   false, false,   {0},     nullptr, nullptr};
}
/// A stream that hands its bytes to file; `out_close` closes the file.
constexpr out_stream out_stream_on_file(FILE *file) {
  return out_stream{file,  -1,    nullptr, nullptr, nullptr, nullptr,
                    false, false, false,   {0},     nullptr, nullptr};
}
/// A stream record of its own on fd, known to `out_flush_all` until
/// `out_close`; the caller frees it with delete after the close.
out_stream *out_open_fd(int fd);

/// Slow path of `out_putc`: the buffer is full, or the stream is not fully
/// buffered. Returns c, or EOF when a write failed.
int out_overflow(out_stream *s, int c);

/// Writes one byte; EOF when a write failed. The common case is a test and
/// a store, on the hot path of all output.
inline int out_putc(out_stream *s, int c) {
  if (s->ptr < s->end) {
    *s->ptr++ = static_cast<char>(c);
    return static_cast<unsigned char>(c);
  }
  return out_overflow(s, c);
}

/// Bytes that the buffer takes as they are, without any write to the file
/// (none unless the stream is fully buffered).
inline size_t out_room(const out_stream *s) { return static_cast<size_t>(s->end - s->ptr); }

/// Copies bytes that fit in `out_room` into the buffer.
inline void out_within_room(out_stream *s, const char *text, size_t length) {
  copy_bytes(s->ptr, text, length);
  s->ptr += length;
}

/// Writes length bytes; returns how many were taken (fewer when a write
/// failed).
size_t out_write(out_stream *s, const char *text, size_t length);
/// Writes a NUL-terminated text; EOF when a write failed.
int out_puts(out_stream *s, const char *text);
/// Formatted output, printf conventions; the number of bytes, or -1 when
/// the formatting or a write failed (`out_error` tells which).
int out_vprintf(out_stream *s, const char *format, va_list args);

/// Writes the bytes still in the buffer; EOF when that failed.
int out_flush(out_stream *s);
/// True when a write has failed since the stream was opened.
bool out_error(const out_stream *s);
/// Makes the stream unbuffered, after writing what it holds.
void out_set_unbuffered(out_stream *s);
/// Writes what is pending and moves the descriptor to the start of the
/// file, for reading it back; -1 with errno on failure.
int out_rewind(out_stream *s);
/// Writes what is pending, closes the descriptor (or the C stream) and
/// frees the buffer. Returns -1 when the close counts as failed: the error
/// flag was set (errno then 0 unless the close itself failed), or the
/// close failed other than with EBADF on an empty buffer (errno set).
int out_close(out_stream *s);
/// Writes what the open streams of `out_open_fd` hold, newest first: the
/// last act of the exit, so that no byte written is dropped silently.
void out_flush_all();

#endif
