// Streams kept off the standard descriptors, and close-on-exec.
#include "safe-open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

FILE *fopen_safer(const char *name, const char *mode) {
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
  // The file is open already, so opening the duplicate with the same mode
  // neither creates nor truncates anything.
  FILE *moved = fdopen(high, mode);
  int saved = errno;
  if (moved == nullptr) close(high);
  fclose(fp);
  errno = saved;
  return moved;
}

int open_safer(const char *name, int flags, mode_t mode) {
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
  return flags >= 0 && ((flags & FD_CLOEXEC) || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) >= 0);
}
