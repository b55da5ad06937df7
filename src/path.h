// Include path: the search of user-named files through the current
// directory, -I directories and QDPATH.
#ifndef QD_PATH_H
#define QD_PATH_H

#include "qd.h"

/// Empties the include path.
void include_init();
/// Appends dir to the include path.
void add_include_directory(const char *dir);
/// Appends the directories of QDPATH.
void include_env_init();
/// Opens one file for reading (close-on-exec); null with errno on failure.
FILE *qd_fopen(const char *name);
/// Opens name directly or through the include path; *result (when given)
/// receives a malloc'ed copy of the name used, owned by the caller.
FILE *qd_path_search(const char *name, char **result);

#endif
