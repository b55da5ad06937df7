// Stands in for lib/safe-open.cpp in the fuzz build. fopen_safer and
// open_safer are the ways the processor opens a file by name (input files,
// include, undivert, the debug file, frozen files, diversion files), so
// refusing names there keeps a fuzz input from reading /dev/zero or writing
// over the user's files. mkstemp is replaced for the whole fuzz program for the same reason.
#include "sandbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "safe-open.h"

namespace {

const char *sandbox_root = nullptr;
size_t sandbox_root_len = 0;

/// True when name has ".." as one of its components.
bool has_parent_step(const char *name) {
  for (const char *p = name; (p = strstr(p, "..")) != nullptr; p += 2) {
    bool starts = p == name || p[-1] == '/';
    bool ends = p[2] == '\0' || p[2] == '/';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

void sandbox_set_root(const char *root) {
  sandbox_root = root;
  sandbox_root_len = strlen(root);
}

bool sandbox_allows(const char *name) {
  if (sandbox_root == nullptr || has_parent_step(name)) return false;
  if (name[0] != '/') return true;
  return strncmp(name, sandbox_root, sandbox_root_len) == 0 && name[sandbox_root_len] == '/';
}

FILE *fopen_safer(const char *name, const char *mode) {
  if (!sandbox_allows(name)) {
    errno = EACCES;
    return nullptr;
  }
  FILE *fp = fopen(name, mode);
  if (fp == nullptr) return nullptr;
  int fd = fileno(fp);
  if (fd < 0 || fd > STDERR_FILENO) return fp;
  int high = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
  if (high < 0) {
    int saved = errno;
    fclose(fp);
    errno = saved;
    return nullptr;
  }
  FILE *moved = fdopen(high, mode);
  int saved = errno;
  if (moved == nullptr) close(high);
  fclose(fp);
  errno = saved;
  return moved;
}

int open_safer(const char *name, int flags, mode_t mode) {
  if (!sandbox_allows(name)) {
    errno = EACCES;
    return -1;
  }
  int fd = open(name, flags, mode);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int high = fcntl(fd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, STDERR_FILENO + 1);
  int saved = errno;
  close(fd);
  errno = saved;
  return high;
}

bool set_cloexec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) >= 0;
}

// The C library's mkstemp, confined like fopen_safer: the template must end
// in six "X", which become a new name of the run directory.
extern "C" int mkstemp(char *name) {
  size_t len = strlen(name);
  if (len < 6 || strcmp(name + len - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  if (!sandbox_allows(name)) {
    errno = EACCES;
    return -1;
  }
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; attempt++) {
    unsigned n = counter++;
    for (size_t i = len - 6; i < len; i++) {
      name[i] = letters[n % 36];
      n /= 36;
    }
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}
