// Engine: input files read through buffers of qd's own: one reader per
// open input file, refilled with read(2), and the one reader of standard
// input, which lives for the whole run so that standard input named again
// goes on where it stopped. The bottom of the input side: may use only the
// ground.
#ifndef QD_ENGINE_READER_H
#define QD_ENGINE_READER_H

#include <cstddef>

/// A file read through a buffer that qd owns. The unread bytes are
/// [ptr, end); the caller consumes them by moving ptr.
struct file_reader {
  int fd;           // descriptor read from
  char *buffer;     // owned buffer of `capacity` bytes
  size_t capacity;  // size of the buffer
  char *ptr;        // next unread byte
  char *end;        // end of the bytes read so far
  bool eof;         // end of file seen; sticky until `reader_rewind_eof`
  bool error;       // a read failed
};

/// Bytes read by one refill of a file's buffer.
inline constexpr size_t reader_buffer_size = 128 * 1024;

/// A reader of fd with a buffer of its own; released by `reader_free`.
file_reader *reader_new(int fd);
/// Releases a reader made by `reader_new` (the descriptor stays open).
void reader_free(file_reader *reader);
/// The reader of standard input, made on first use and kept to the end.
file_reader *stdin_reader();
/// Refills the buffer once it is empty; false at end of file or after an
/// error, which are sticky: a reader at its end or in error reads no more.
bool reader_fill(file_reader *reader);
/// Standard input named again: its end of file is forgotten (a terminal
/// delivers more after its end-of-file key) unless a read error is
/// recorded.
void reader_rewind_eof(file_reader *reader);
/// Puts the offset of a seekable standard input just after the last byte
/// consumed, dropping what was read ahead, so that a process sharing the
/// descriptor goes on from there. Nothing happens to a pipe or terminal.
/// False when the offset could not be set back.
bool reader_sync_stdin();
/// At exit: synchronises standard input as above; false when that failed
/// or a read error on standard input was recorded.
bool reader_close_stdin();

#endif
