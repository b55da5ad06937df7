// Engine: the current destination of expanded text, the write paths and
// sync lines, the numbered diversions with their memory buffers and
// temporary files. Reading input and expanding macros belong to the layers
// above; this one only receives finished text. Standard output and the
// diversion files are streams of lib/out-stream, whose buffers the fast
// paths here fill directly. May use the ground and lib/.
#include "engine/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "clean-temp.h"
#include "ground/text.h"
#include "out-stream.h"
#include "safe-open.h"

int output_current_line = 0;
int current_diversion = 0;

namespace {

constexpr int INITIAL_BUFFER_SIZE = 512;        // first buffer of a diversion
constexpr int MAXIMUM_TOTAL_SIZE = 512 * 1024;  // largest sum of all buffers
constexpr size_t COPY_BUFFER_SIZE = 16384;      // chunk of file copies

// Messages used at several places.
constexpr char kCannotCreate[] = "cannot create temporary file for diversion";
constexpr char kCannotSeek[] = "cannot seek within diversion";
constexpr char kCannotClose[] = "cannot close temporary file for diversion";
constexpr char kCannotClean[] = "cannot clean temporary file for diversion";

/// One diversion. Its storage is nothing (empty), a memory buffer, or a
/// temporary file whose stream is either held here or released (closed, or
/// kept by the stream cache).
struct diversion {
  union {
    out_stream *file;  // temporary file's stream, while held by the record
    char *buffer;      // memory buffer, while in memory
    diversion *next;   // next record of the free list, while free
  };
  int divnum;  // diversion number
  int size;    // allocated size of the memory buffer; 0 when not in memory
  int used;    // bytes in the buffer; 1 for a diversion held in a file
};

// Diversion 0, standard output. Never in the set, never changes state.
diversion div0;

// Every diversion numbered 1 and up that exists, by number; null once the
// output layer has been released (the exit-time clean-up looks at this).
std::map<int, diversion *> *diversion_table;
diversion *free_list;       // released records, reused last-in first-out
obstack diversion_storage;  // records and the temporary-name buffer
bool storage_ready;         // diversion_storage is initialised
int total_buffer_size;      // sum of `size` over the diversions in memory

// The current destination. Between calls it is discarding (all null), a
// stream (output_file set), a memory buffer (output_cursor inside
// output_diversion's buffer), or an empty diversion (record set, the rest
// null), whose first write makes room for itself.
diversion *output_diversion;  // receives output; null while discarding
out_stream *output_file;      // stream receiving output, or null
char *output_cursor;          // next free byte of the memory buffer, or null
int output_unused;            // free bytes after output_cursor

// The next byte shipped begins an output line; one flag for all diversions.
bool output_at_line_start = true;

// Two open temporary-file streams are kept, so that switching among a few
// large diversions does not reopen their files. Owner 0: slot empty.
out_stream *tmp_file1;
int tmp_file1_owner;
out_stream *tmp_file2;
int tmp_file2_owner;
bool tmp_file2_recent;  // tmp_file2 was handed out after tmp_file1

char copy_buffer[COPY_BUFFER_SIZE];  // chunk of a file being copied

temp_dir *output_temp_dir;  // directory of the diversion files, once needed
char *tmp_name_buffer;      // full name of a diversion file (qd_tmpname)
char *tmp_name_number;      // where the number goes in tmp_name_buffer

void cleanup_tmpfile();

/// A stream record of its own on descriptor fd of a diversion file.
out_stream *new_tmp_stream(int fd) { return out_open_fd(fd); }

/// Closes a diversion file's stream and frees its record; nonzero when the
/// close failed, with errno.
int close_tmp_stream(out_stream *stream) {
  int result = close_out_stream_temp(stream);
  delete stream;
  return result;
}

// The destination is in one of its states: discard, a stream, a memory
// buffer with the cursor inside it, or an empty diversion awaiting its
// first write.
[[maybe_unused]] bool destination_is_consistent() {
  if (!output_diversion) return !output_file && !output_cursor && output_unused == 0;
  if (output_file) return !output_cursor && output_unused == 0;
  diversion *d = output_diversion;
  if (d->size == 0) return !output_cursor && output_unused == 0 && !d->buffer;
  return output_cursor >= d->buffer && output_cursor + output_unused == d->buffer + d->size;
}

/// Full name of the temporary file of diversion divnum, in a buffer that
/// the next call overwrites.
const char *qd_tmpname(int divnum) {
  assert(divnum > 0 && "only positive diversions have files");
  if (!tmp_name_buffer) {
    // Sized for the largest number, so every later name fits.
    int length = snprintf(nullptr, 0, "%s/qd-%d", output_temp_dir->dir_name, INT_MAX);
    tmp_name_buffer = static_cast<char *>(obstack_alloc(&diversion_storage, length + 1));
    snprintf(tmp_name_buffer, length + 1, "%s/qd-%d", output_temp_dir->dir_name, INT_MAX);
    tmp_name_number = strrchr(tmp_name_buffer, '-') + 1;
  }
  snprintf(tmp_name_number, 11, "%d", divnum);
  return tmp_name_buffer;
}

/// Creates (or truncates) the temporary file of diversion divnum, making
/// the directory on first need; returns its read-write stream.
out_stream *qd_tmpfile(int divnum) {
  if (!output_temp_dir) {
    output_temp_dir = create_temp_dir("qd-", nullptr, true);
    if (!output_temp_dir) qd_error(1, errno, "%s", kCannotCreate);
    atexit(cleanup_tmpfile);
  }
  const char *name = qd_tmpname(divnum);
  // Registered before it exists, so that a fatal signal removes it.
  register_temp_file(output_temp_dir, name);
  int fd = open_temp(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    int err = errno;
    unregister_temp_file(output_temp_dir, name);
    qd_error(1, err, "%s", kCannotCreate);
  }
  if (!set_cloexec(fd))
    qd_error(warning_status, errno, "Warning: cannot protect diversion across forks");
  return new_tmp_stream(fd);
}

/// A stream on the existing file of diversion divnum, at its start for
/// reading (reread) or at its end for appending.
out_stream *qd_tmpopen(int divnum, bool reread) {
  // A cached stream to be read again first writes what it holds.
  if (tmp_file1_owner == divnum) {
    if (reread && out_rewind(tmp_file1) != 0) qd_error(1, errno, "%s", kCannotSeek);
    tmp_file2_recent = false;
    return tmp_file1;
  }
  if (tmp_file2_owner == divnum) {
    if (reread && out_rewind(tmp_file2) != 0) qd_error(1, errno, "%s", kCannotSeek);
    tmp_file2_recent = true;
    return tmp_file2;
  }
  // Opened close-on-exec at once, so that no child started meanwhile
  // inherits it; the check below then costs one system call.
  int fd = open_temp(qd_tmpname(divnum), O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) qd_error(1, errno, "%s", kCannotCreate);
  if (!set_cloexec(fd)) qd_error(0, errno, "cannot protect diversion across forks");
  if (!reread && lseek(fd, 0, SEEK_END) < 0) qd_error(1, errno, "%s", kCannotSeek);
  return new_tmp_stream(fd);
}

/// Releases the stream of diversion divnum into the cache, closing the
/// stream it evicts; nonzero when that close failed.
int qd_tmpclose(out_stream *file, int divnum) {
  if (tmp_file1_owner == divnum || tmp_file2_owner == divnum) return 0;
  // Evict the slot handed out less recently, but never the stream that
  // receives output right now: the current diversion keeps writing to it.
  bool evict_first = tmp_file2_recent;
  if (evict_first ? (tmp_file1_owner && tmp_file1 == output_file)
                  : (tmp_file2_owner && tmp_file2 == output_file))
    evict_first = !evict_first;
  out_stream *&slot = evict_first ? tmp_file1 : tmp_file2;
  int &owner = evict_first ? tmp_file1_owner : tmp_file2_owner;
  int result = 0;
  if (owner) result = close_tmp_stream(slot);
  slot = file;
  owner = divnum;
  return result;
}

/// Closes any cached stream of diversion divnum and deletes its file;
/// nonzero on failure.
int qd_tmpremove(int divnum) {
  if (tmp_file1_owner == divnum || tmp_file2_owner == divnum) {
    out_stream *&slot = tmp_file1_owner == divnum ? tmp_file1 : tmp_file2;
    int &owner = tmp_file1_owner == divnum ? tmp_file1_owner : tmp_file2_owner;
    owner = 0;
    int result = close_tmp_stream(slot);
    slot = nullptr;
    // A file whose stream would not close is left to the directory clean-up.
    if (result != 0) return result;
  }
  return cleanup_temp_file(output_temp_dir, qd_tmpname(divnum));
}

/// Gives the file of diversion oldnum to diversion newnum; returns a stream
/// on it positioned at its end.
out_stream *qd_tmprename(int oldnum, int newnum) {
  char *oldname = xstrdup(qd_tmpname(oldnum));
  const char *newname = qd_tmpname(newnum);
  register_temp_file(output_temp_dir, newname);
  if (tmp_file1_owner == oldnum)
    tmp_file1_owner = newnum;
  else if (tmp_file2_owner == oldnum)
    tmp_file2_owner = newnum;
  if (rename(oldname, newname) != 0) qd_error(1, errno, "%s", kCannotCreate);
  unregister_temp_file(output_temp_dir, oldname);
  free(oldname);
  return qd_tmpopen(newnum, false);
}

/// At exit: closes the streams still held by records and removes the
/// directory with every file in it. A failure ends the process at once.
void cleanup_tmpfile() {
  bool failed = false;
  // The set still exists when the run ends early (qdexit, a fatal error).
  if (diversion_table) {
    for (const auto &entry : *diversion_table) {
      diversion *d = entry.second;
      if (d->size == 0 && d->file && close_tmp_stream(d->file) != 0) {
        qd_error(0, errno, "%s", kCannotClean);
        failed = true;
      }
    }
  }
  if (cleanup_temp_dir(output_temp_dir) != 0) failed = true;
  output_temp_dir = nullptr;
  if (failed) _exit(exit_failure);
}

/// Makes room for length more bytes in the current diversion, which is in
/// memory or empty: grows its buffer, or moves the diversion with the most
/// bytes to a temporary file when the buffers would pass their limit.
void make_room_for(int length) {
  diversion *current = output_diversion;
  assert(current && current != &div0 && !output_file);
  current->used = current->size - output_unused;

  // Computed wide: a size beyond int is far above the limit anyway.
  long long wanted = current->size;
  long long needed = static_cast<long long>(current->used) + length;
  while (wanted < needed) wanted = wanted == 0 ? INITIAL_BUFFER_SIZE : wanted * 2;

  if (total_buffer_size - current->size + wanted > MAXIMUM_TOTAL_SIZE) {
    // The diversion with the most bytes goes; on a tie the current one, then
    // the lowest number. Diversions in files (used 1) never win.
    diversion *selected = current;
    long long selected_used = needed;
    for (const auto &entry : *diversion_table) {
      if (entry.second->used > selected_used) {
        selected = entry.second;
        selected_used = entry.second->used;
      }
    }

    char *old_buffer = selected->buffer;
    out_stream *file = qd_tmpfile(selected->divnum);
    total_buffer_size -= selected->size;
    selected->size = 0;
    selected->file = file;
    size_t used = static_cast<size_t>(selected->used);
    if (used > 0 && out_write(file, old_buffer, used) != used)
      qd_error(1, errno, "ERROR: cannot flush diversion to temporary file");
    free(old_buffer);
    selected->used = 1;

    if (selected == current) {
      output_file = file;
      output_cursor = nullptr;
      output_unused = 0;
      return;
    }
    selected->file = nullptr;
    if (qd_tmpclose(file, selected->divnum) != 0) qd_error(0, errno, "%s", kCannotClose);
  }

  // Grown even if the total stays above the limit: one move per call.
  assert(wanted <= INT_MAX);
  char *buffer = static_cast<char *>(xmalloc(wanted));
  if (current->used > 0) memcpy(buffer, current->buffer, current->used);
  free(current->buffer);
  total_buffer_size += static_cast<int>(wanted) - current->size;
  current->buffer = buffer;
  current->size = static_cast<int>(wanted);
  output_cursor = buffer + current->used;
  output_unused = current->size - current->used;
}

// Slow path of the single-byte write: the memory buffer is full.
void output_character_helper(int c) {
  make_room_for(1);
  if (output_file) {
    out_putc(output_file, c);
  } else {
    *output_cursor++ = static_cast<char>(c);
    output_unused--;
  }
}

// Single-byte write, on the hot path of all output: a test and a store.
// Only valid while output is not discarded.
inline void output_character(int c) {
  if (output_file)
    out_putc(output_file, c);
  else if (output_unused == 0)
    output_character_helper(c);
  else {
    *output_cursor++ = static_cast<char>(c);
    output_unused--;
  }
}

inline void output_string(const char *s) {
  for (; *s; s++) output_character(static_cast<unsigned char>(*s));
}

/// Reads the next chunk of a diversion file into buffer: full unless the
/// file ends; 0 at its end. A read error ends the run.
size_t read_chunk(out_stream *file, char *buffer, size_t size) {
  size_t length = 0;
  while (length < size) {
    ssize_t n = read(file->fd, buffer + length, size - length);
    if (n < 0) qd_error(1, errno, "error reading inserted file");
    if (n == 0) break;
    length += static_cast<size_t>(n);
  }
  return length;
}

/// Copies a diversion file, positioned at its start, to the current output.
void insert_diversion_file(out_stream *file) {
  while (size_t length = read_chunk(file, copy_buffer, sizeof copy_buffer))
    output_text(copy_buffer, static_cast<int>(length));
}

/// Empties diversion d, whose contents were copied or dropped, and returns
/// its record to the free list. A buffer of d is freed (its size already
/// taken off `total_buffer_size`), a file of d is deleted.
void release_diversion(diversion *d) {
  if (d->size != 0) {
    free(d->buffer);
    d->buffer = nullptr;
    d->size = 0;
  } else {
    if (d->file) {
      out_stream *file = d->file;
      d->file = nullptr;
      if (qd_tmpclose(file, d->divnum) != 0) qd_error(0, errno, "%s", kCannotClean);
    }
    if (qd_tmpremove(d->divnum) != 0) qd_error(0, errno, "%s", kCannotClean);
  }
  d->used = 0;
  diversion_table->erase(d->divnum);
  d->next = free_list;
  free_list = d;
}

// Copies diversion d (in the set, not current) to the current output, then
// empties it and returns its record to the free list.
void insert_diversion_helper(diversion *d) {
  assert(d != output_diversion && d != &div0 && destination_is_consistent());
  if (!output_diversion) {
    // Discarded: the contents go with the storage.
    if (d->size != 0) total_buffer_size -= d->size;
    release_diversion(d);
    return;
  }

  diversion *to = output_diversion;
  bool to_has_storage = to->size != 0 || to->file != nullptr;
  if (d->size != 0) {
    if (!to_has_storage) {
      // An empty destination takes the buffer over: nothing is copied.
      assert(to != &div0 && to->used == 0);
      to->buffer = d->buffer;
      to->size = d->size;
      output_cursor = d->buffer + d->used;
      output_unused = d->size - d->used;
      d->buffer = nullptr;
    } else {
      // Freed first, so that the destination may grow into this room.
      total_buffer_size -= d->size;
      output_text(d->buffer, d->used);
    }
  } else if (!to_has_storage) {
    // An empty destination takes the file over by renaming it.
    assert(to != &div0 && to->used == 0);
    to->file = qd_tmprename(d->divnum, to->divnum);
    to->used = 1;
    output_file = to->file;
    d->file = nullptr;
    d->size = 1;  // the file is gone from d; only its null buffer is freed
  } else {
    if (!d->file) d->file = qd_tmpopen(d->divnum, true);
    insert_diversion_file(d->file);
  }
  output_current_line = -1;
  release_diversion(d);
}

/// Writes bytes into the frozen file; a failed write ends the run.
void write_frozen(FILE *file, const char *text, size_t length) {
  if (length > 0 && fwrite(text, length, 1, file) != 1)
    qd_error(1, errno, "ERROR: copying inserted file");
}

}  // namespace

void output_init() {
  div0.file = &std_out;
  div0.divnum = 0;
  div0.size = 0;
  div0.used = 0;
  output_diversion = &div0;
  output_file = &std_out;
  output_cursor = nullptr;
  output_unused = 0;
  output_at_line_start = true;
  current_diversion = 0;
  diversion_table = new std::map<int, diversion *>;
  free_list = nullptr;
  obstack_init(&diversion_storage);
  storage_ready = true;
  total_buffer_size = 0;
  tmp_file1 = tmp_file2 = nullptr;
  tmp_file1_owner = tmp_file2_owner = 0;
  tmp_file2_recent = false;
  tmp_name_buffer = tmp_name_number = nullptr;
}

void output_exit() {
  if (tmp_file1_owner) qd_tmpremove(tmp_file1_owner);
  if (tmp_file2_owner) qd_tmpremove(tmp_file2_owner);
  // Cleared before it is freed: the exit-time clean-up tests it.
  std::map<int, diversion *> *table = diversion_table;
  diversion_table = nullptr;
  delete table;
  free_list = nullptr;
  tmp_name_buffer = tmp_name_number = nullptr;
  if (storage_ready) {
    obstack_free(&diversion_storage, nullptr);
    storage_ready = false;
  }
}

void output_text(const char *text, int length) {
  if (!output_diversion || length == 0) return;
  if (!output_file && length > output_unused) make_room_for(length);
  if (output_file) {
    size_t n = static_cast<size_t>(length);
    if (out_room(output_file) >= n)
      out_within_room(output_file, text, n);
    else if (out_write(output_file, text, n) != n)
      qd_error(1, errno, "ERROR: copying inserted file");
  } else {
    memcpy(output_cursor, text, length);
    output_cursor += length;
    output_unused -= length;
  }
}

size_t output_room() {
  if (!output_diversion) return SIZE_MAX;
  if (output_file) return out_room(output_file);
  return static_cast<size_t>(output_unused);
}

void output_within_room(const char *text, size_t length) {
  if (!output_diversion || length == 0) return;
  assert(length <= output_room());
  if (output_file) {
    out_within_room(output_file, text, length);
  } else {
    memcpy(output_cursor, text, length);
    output_cursor += length;
    output_unused -= static_cast<int>(length);
  }
}

void shipout_text(obstack *obs, const char *text, int length, int line) {
  if (obs) {
    obstack_grow(obs, text, length);
    return;
  }
  if (!output_diversion || length == 0) return;
  if (!sync_output) {
    if (length > 8) {
      output_text(text, length);
    } else {
      for (int i = 0; i < length; i++) output_character(static_cast<unsigned char>(text[i]));
    }
    return;
  }

  // A sync line is considered only where a token begins an output line.
  if (output_at_line_start) {
    output_at_line_start = false;
    output_current_line++;
    if (output_current_line != line) {
      output_string("#line ");
      output_string(ntoa(line, 10));
      // A lost position (-1 before the increment) names the file again.
      if (output_current_line < 1 && current_file[0] != '\0') {
        output_string(" \"");
        output_string(current_file);
        output_character('"');
      }
      output_character('\n');
      output_current_line = line;
    }
  }
  for (int i = 0; i < length; i++) {
    if (output_at_line_start) {
      output_at_line_start = false;
      output_current_line++;
    }
    output_character(static_cast<unsigned char>(text[i]));
    if (text[i] == '\n') output_at_line_start = true;
  }
}

void make_diversion(int divnum) {
  assert(destination_is_consistent());
  if (divnum == current_diversion) return;

  if (output_diversion) {
    diversion *d = output_diversion;
    if (d == &div0) {
      // Standard output needs nothing.
    } else if (d->size == 0 && !d->file) {
      // Left while still empty: the diversion stops existing.
      assert(d->used == 0 && diversion_table->count(d->divnum));
      diversion_table->erase(d->divnum);
      d->next = free_list;
      free_list = d;
    } else if (d->size != 0) {
      d->used = d->size - output_unused;
    } else {
      out_stream *file = d->file;
      d->file = nullptr;
      if (qd_tmpclose(file, d->divnum) != 0) qd_error(0, errno, "%s", kCannotClose);
    }
    output_diversion = nullptr;
    output_file = nullptr;
    output_cursor = nullptr;
    output_unused = 0;
  }

  current_diversion = divnum;
  if (divnum < 0) return;

  diversion *d;
  if (divnum == 0) {
    d = &div0;
  } else {
    auto found = diversion_table->lower_bound(divnum);
    if (found != diversion_table->end() && found->first == divnum) {
      d = found->second;
    } else {
      if (free_list) {
        d = free_list;
        free_list = d->next;
      } else {
        d = static_cast<diversion *>(obstack_alloc(&diversion_storage, sizeof(diversion)));
        d->size = 0;
        d->used = 0;
      }
      d->file = nullptr;
      d->divnum = divnum;
      diversion_table->emplace(divnum, d);
    }
  }

  output_diversion = d;
  if (d->size != 0) {
    output_cursor = d->buffer + d->used;
    output_unused = d->size - d->used;
  } else {
    if (d->used != 0 && !d->file) d->file = qd_tmpopen(divnum, false);
    output_file = d->file;
  }
  output_current_line = -1;
}

void insert_file(FILE *file) {
  if (!output_diversion) return;
  for (;;) {
    size_t length = fread(copy_buffer, 1, sizeof copy_buffer, file);
    if (ferror(file)) qd_error(1, errno, "error reading inserted file");
    if (length == 0) break;
    output_text(copy_buffer, static_cast<int>(length));
  }
}

void insert_diversion(int divnum) {
  if (divnum <= 0 || divnum == current_diversion) return;
  auto found = diversion_table->find(divnum);
  if (found != diversion_table->end()) insert_diversion_helper(found->second);
}

void undivert_all() {
  for (auto next = diversion_table->begin(); next != diversion_table->end();) {
    diversion *d = next->second;
    ++next;  // d leaves the set below
    if (d->divnum != current_diversion) insert_diversion_helper(d);
  }
}

void freeze_diversions(FILE *file) {
  int saved_number = current_diversion;
  int last_inserted = 0;
  make_diversion(0);

  // Each diversion's contents are copied into the frozen file, and the
  // diversion is emptied.
  for (auto next = diversion_table->begin(); next != diversion_table->end();) {
    diversion *d = next->second;
    ++next;  // d leaves the set below
    if (d->size == 0 && d->used == 0) continue;
    int number = d->divnum;
    if (d->size != 0) {
      xfprintf(file, "D%d,%d\n", number, d->used);
      total_buffer_size -= d->size;
      write_frozen(file, d->buffer, static_cast<size_t>(d->used));
    } else {
      d->file = qd_tmpopen(number, true);
      struct stat file_stat;
      if (fstat(d->file->fd, &file_stat) < 0) qd_error(1, errno, "cannot stat diversion");
      if (file_stat.st_size < 0) qd_error(1, 0, "diversion too large");
      xfprintf(file, "D%d,%lu\n", number, static_cast<unsigned long>(file_stat.st_size));
      while (size_t length = read_chunk(d->file, copy_buffer, sizeof copy_buffer))
        write_frozen(file, copy_buffer, length);
    }
    output_current_line = -1;
    release_diversion(d);
    putc('\n', file);
    last_inserted = number;
  }

  // A reload must end in the diversion that was current.
  if (saved_number != last_inserted) xfprintf(file, "D%d,0\n\n", saved_number);
}
