// Temporary directories, the file names registered in them and the open
// temporary descriptors, with the clean-up action that removes them all when
// a fatal signal arrives.
//
// The fatal-signal handler may interrupt any update of the registries below
// and read them. Every update is therefore ordered: a new entry is complete
// before the single store that links it in, an entry is unlinked by a single
// store before it is freed, a grown array is filled before it is published
// and its size published after it, and creating a directory or opening a
// stream together with its registration runs with the fatal signals blocked.
#include "clean-temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "closeout.h"
#include "error.h"
#include "fatal-signal.h"
#include "safe-open.h"
#include "tmpdir.h"
#include "xalloc.h"

namespace {

// Orders the stores before it ahead of the stores after it, as seen by a
// signal handler.
inline void publish_fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

/// One registered file name.
struct file_node {
  char *name;                // full path, owned
  file_node *volatile next;  // older entry, or null
};

/// The facility's record of a temporary directory.
struct temp_directory {
  temp_dir pub;               // the public part; must stay first
  file_node *volatile files;  // registered names, newest first
};

temp_directory *record_of(temp_dir *dir) { return reinterpret_cast<temp_directory *>(dir); }

/// One open temporary descriptor.
struct fd_node {
  int fd;                  // the descriptor
  fd_node *volatile next;  // older entry, or null
};

// The directories in use; a null slot is free.
temp_directory *volatile *volatile cleanup_list = nullptr;
volatile size_t cleanup_list_count = 0;
size_t cleanup_list_allocated = 0;

// The open temporary descriptors, newest first.
fd_node *volatile descriptors = nullptr;

// The fatal-signal action: closes the descriptors, removes the files and the
// directories. Runs inside the handler: reads only, allocates nothing.
void cleanup() {
  for (fd_node *p = descriptors; p; p = p->next) close(p->fd);
  size_t count = cleanup_list_count;
  temp_directory *volatile *list = cleanup_list;
  for (size_t i = 0; i < count; i++) {
    temp_directory *dir = list[i];
    if (!dir) continue;
    for (file_node *f = dir->files; f; f = f->next) unlink(f->name);
    rmdir(dir->pub.dir_name);
  }
}

int do_unlink(temp_directory *dir, const char *name) {
  if (unlink(name) < 0 && dir->pub.cleanup_verbose && errno != ENOENT) {
    error(0, errno, "cannot remove temporary file %s", name);
    return -1;
  }
  return 0;
}

int do_rmdir(temp_directory *dir, const char *name) {
  if (rmdir(name) < 0 && dir->pub.cleanup_verbose && errno != ENOENT) {
    error(0, errno, "cannot remove temporary directory %s", name);
    return -1;
  }
  return 0;
}

// Reserves a free slot of cleanup_list and returns its index.
size_t reserve_slot() {
  size_t count = cleanup_list_count;
  for (size_t i = 0; i < count; i++)
    if (cleanup_list[i] == nullptr) return i;
  if (count == cleanup_list_allocated) {
    size_t old_allocated = cleanup_list_allocated;
    size_t new_allocated = 2 * old_allocated + 1;
    temp_directory *volatile *old_list = cleanup_list;
    auto new_list =
        static_cast<temp_directory *volatile *>(xnmalloc(new_allocated, sizeof(temp_directory *)));
    if (old_allocated == 0) at_fatal_signal(cleanup);
    for (size_t i = 0; i < count; i++) new_list[i] = old_list[i];
    publish_fence();
    cleanup_list = new_list;
    cleanup_list_allocated = new_allocated;
    free(const_cast<temp_directory **>(old_list));
  }
  cleanup_list[count] = nullptr;
  publish_fence();
  cleanup_list_count = count + 1;
  return count;
}

}  // namespace

temp_dir *create_temp_dir(const char *prefix, const char *parentdir, bool cleanup_verbose) {
  size_t slot = reserve_slot();

  temp_directory *dir = new temp_directory;
  dir->pub.dir_name = nullptr;
  dir->pub.cleanup_verbose = cleanup_verbose;
  dir->files = nullptr;

  char buffer[1024];
  if (path_search(buffer, sizeof buffer, parentdir, prefix, parentdir == nullptr) < 0) {
    error(0, errno, "cannot find a temporary directory, try setting $TMPDIR");
    delete dir;
    return nullptr;
  }

  block_fatal_signals();
  bool created = mkdtemp(buffer) != nullptr;
  int saved_errno = errno;
  if (created) {
    dir->pub.dir_name = buffer;
    publish_fence();
    cleanup_list[slot] = dir;
  }
  unblock_fatal_signals();

  if (!created) {
    // mkdtemp may have replaced the "X" before failing; the message shows
    // the template as it was.
    memcpy(buffer + strlen(buffer) - 6, "XXXXXX", 6);
    error(0, saved_errno, "cannot create a temporary directory using template \"%s\"", buffer);
    delete dir;
    return nullptr;
  }

  // The name so far lives in this frame; give the record its own copy,
  // complete before the handler can see it.
  char *name = xstrdup(buffer);
  publish_fence();
  dir->pub.dir_name = name;
  return &dir->pub;
}

void register_temp_file(temp_dir *dir, const char *absolute_file_name) {
  temp_directory *d = record_of(dir);
  for (file_node *f = d->files; f; f = f->next)
    if (strcmp(f->name, absolute_file_name) == 0) return;
  file_node *node = new file_node;
  node->name = xstrdup(absolute_file_name);
  node->next = d->files;
  publish_fence();
  d->files = node;
}

void unregister_temp_file(temp_dir *dir, const char *absolute_file_name) {
  temp_directory *d = record_of(dir);
  file_node *volatile *link = &d->files;
  for (file_node *f = *link; f; link = &f->next, f = *link) {
    if (strcmp(f->name, absolute_file_name) == 0) {
      *link = f->next;
      publish_fence();
      free(f->name);
      delete f;
      return;
    }
  }
}

int cleanup_temp_file(temp_dir *dir, const char *absolute_file_name) {
  int result = do_unlink(record_of(dir), absolute_file_name);
  unregister_temp_file(dir, absolute_file_name);
  return result;
}

int cleanup_temp_dir(temp_dir *dir) {
  temp_directory *d = record_of(dir);
  int err = 0;
  while (file_node *f = d->files) {
    err |= do_unlink(d, f->name);
    d->files = f->next;
    publish_fence();
    free(f->name);
    delete f;
  }
  err |= do_rmdir(d, d->pub.dir_name);

  size_t count = cleanup_list_count;
  size_t slot = 0;
  while (slot < count && cleanup_list[slot] != d) slot++;
  if (slot == count) abort();
  if (slot + 1 == count) {
    while (slot > 0 && cleanup_list[slot - 1] == nullptr) slot--;
    cleanup_list_count = slot;
  } else {
    cleanup_list[slot] = nullptr;
  }
  publish_fence();

  free(const_cast<char *>(d->pub.dir_name));
  delete d;
  return err;
}

namespace {

// Records descriptor fd of a temporary file, before the caller can lose it.
void remember_descriptor(int fd) {
  fd_node *node = new fd_node;
  node->fd = fd;
  node->next = descriptors;
  publish_fence();
  descriptors = node;
}

// Forgets descriptor fd, which was recorded; its close is the caller's.
void forget_descriptor(int fd) {
  fd_node *volatile *link = &descriptors;
  fd_node *p = *link;
  while (p && p->fd != fd) {
    link = &p->next;
    p = *link;
  }
  if (!p) abort();
  *link = p->next;
  publish_fence();
  delete p;
}

}  // namespace

FILE *fopen_temp(const char *file_name, const char *mode) {
  block_fatal_signals();
  FILE *fp = fopen_safer(file_name, mode);
  int saved_errno = errno;
  if (fp) remember_descriptor(fileno(fp));
  unblock_fatal_signals();
  errno = saved_errno;
  return fp;
}

int close_stream_temp(FILE *fp) {
  int fd = fileno(fp);
  int result = close_stream(fp);
  int saved_errno = errno;
  forget_descriptor(fd);
  errno = saved_errno;
  return result;
}

int open_temp(const char *file_name, int flags, mode_t mode) {
  block_fatal_signals();
  int fd = open_safer(file_name, flags, mode);
  int saved_errno = errno;
  if (fd >= 0) remember_descriptor(fd);
  unblock_fatal_signals();
  errno = saved_errno;
  return fd;
}

int close_out_stream_temp(out_stream *stream) {
  int fd = stream->fd;
  int result = out_close(stream);
  int saved_errno = errno;
  forget_descriptor(fd);
  errno = saved_errno;
  return result;
}
