// Opening streams that never take over a standard descriptor, and marking
// descriptors close-on-exec so that child processes do not inherit them.
#ifndef QD_SAFE_OPEN_H
#define QD_SAFE_OPEN_H

#include <sys/types.h>

#include <cstdio>

/// Like fopen, but never returns a stream on descriptor 0, 1 or 2 (one of
/// them was closed when the program started): such a descriptor is
/// replaced by a duplicate numbered 3 or higher. Null with errno on failure.
FILE *fopen_safer(const char *name, const char *mode);

/// Like open, with the same rule as `fopen_safer`: never descriptor 0, 1
/// or 2. -1 with errno on failure.
int open_safer(const char *name, int flags, mode_t mode);

/// Sets FD_CLOEXEC on fd; false with errno on failure.
bool set_cloexec(int fd);

#endif
