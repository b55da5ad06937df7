// Choice of the directory for temporary files and the directory template.
#ifndef QD_TMPDIR_H
#define QD_TMPDIR_H

#include <cstddef>

/// Builds "DIR/PREFIXXXXXXX" into buffer; 0, or -1 with errno set.
int path_search(char *buffer, size_t size, const char *dir, const char *prefix,
                bool try_tmpdir);

#endif
