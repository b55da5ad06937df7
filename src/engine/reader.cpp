// Engine: buffered reading of input files through read(2) into buffers of
// qd's own. May use only the ground.
#include "engine/reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "xalloc.h"

namespace {

file_reader *the_stdin_reader;

void reader_init(file_reader *reader, int fd) {
  reader->fd = fd;
  reader->capacity = reader_buffer_size;
  reader->buffer = static_cast<char *>(xmalloc(reader->capacity));
  // ptr == end is the state "nothing unread", so the first `reader_fill` goes straight to read(2).
  reader->ptr = reader->end = reader->buffer;
  reader->eof = false;
  reader->error = false;
}

}  // namespace

file_reader *reader_new(int fd) {
  auto *reader = static_cast<file_reader *>(xmalloc(sizeof(file_reader)));
  reader_init(reader, fd);
  return reader;
}

void reader_free(file_reader *reader) {
  // The standard input reader is shared by every use of it and may hold bytes read ahead, so
  // releasing it here would lose them and leave a dangling pointer.
  if (reader == the_stdin_reader) return;
  free(reader->buffer);
  free(reader);
}

file_reader *stdin_reader() {
  if (!the_stdin_reader) the_stdin_reader = reader_new(STDIN_FILENO);
  return the_stdin_reader;
}

bool reader_fill(file_reader *reader) {
  // A refill overwrites the buffer from its start, so it must wait until every byte is consumed.
  if (reader->ptr < reader->end) return true;
  if (reader->eof || reader->error) return false;
  ssize_t n;
  do {
    n = read(reader->fd, reader->buffer, reader->capacity);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    reader->error = true;
    return false;
  }
  if (n == 0) {
    reader->eof = true;
    return false;
  }
  reader->ptr = reader->buffer;
  reader->end = reader->buffer + n;
  return true;
}

void reader_rewind_eof(file_reader *reader) {
  if (!reader->error) reader->eof = false;
}

bool reader_sync_stdin() {
  file_reader *reader = the_stdin_reader;
  if (!reader || reader->ptr == reader->end) return true;
  // After a read of 100 bytes of which 30 are consumed, ahead is 70 and the offset goes back from
  // 100 to 30.
  off_t ahead = reader->end - reader->ptr;
  if (lseek(reader->fd, 0, SEEK_CUR) < 0) return true;
  if (lseek(reader->fd, -ahead, SEEK_CUR) < 0) return false;
  // Emptied only once the offset is back; keeping these bytes would deliver them twice.
  reader->ptr = reader->end = reader->buffer;
  return true;
}

bool reader_close_stdin() {
  bool ok = reader_sync_stdin();
  if (the_stdin_reader && the_stdin_reader->error) ok = false;
  return ok;
}
