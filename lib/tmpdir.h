// Choice of the directory for temporary files and the directory template.
#ifndef QD_TMPDIR_H
#define QD_TMPDIR_H

#include <cstddef>

/// Writes "DIR/PREFIXXXXXXX" into buffer (size bytes): prefix null or empty
/// reads "file", a longer one is cut to 5 bytes. With try_tmpdir, DIR is
/// $TMPDIR or dir, whichever first names an existing directory; without it,
/// dir as given. Failing those, "/var/tmp" or "/tmp". Trailing slashes of DIR
/// are dropped. Returns 0, or -1 with errno ENOENT (no directory) or EINVAL
/// (the template does not fit).
int path_search(char *buffer, size_t size, const char *dir, const char *prefix, bool try_tmpdir);

#endif
