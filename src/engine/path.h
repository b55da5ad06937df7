// Engine: the include path: the search of user-named files through the
// working directory, the -I directories and the QDPATH directories, and
// the confinement of the input's reads to those directories under
// --sandbox. Every file the processor opens by a name the user gave goes
// through `qd_path_search` or `qd_path_search_input`. May use the tracing
// hooks and the ground.
#ifndef QD_ENGINE_PATH_H
#define QD_ENGINE_PATH_H

#include <cstdio>

#include "ground/diag.h"
#include "ground/options.h"
#include "ground/types.h"

/// Empties the include path (start-up, before the options are read).
void include_init();
/// Appends dir to the include path; an empty dir stands for ".". Does
/// nothing in traditional mode (`no_zoq_extensions` at the moment of call).
void add_include_directory(const char *dir);
/// Appends the directories of QDPATH, split at ":" (empty parts mean ".").
void include_env_init();
/// Opens one file for reading, close-on-exec; a directory fails with
/// EISDIR. Null with errno on failure.
FILE *qd_fopen(const char *name);
/// Opens name unchanged, or (relative names, outside traditional mode)
/// through the include path. When result is given it receives a malloc'ed
/// copy of the name the file was opened under (the caller frees it), or
/// null on failure. Null with the errno of the unchanged-name attempt when
/// nothing is found.
FILE *qd_path_search(const char *name, char **result);
/// The same search for a file that the input names (include, sinclude,
/// undivert). Under --sandbox a candidate is opened only when the file it
/// resolves to (symbolic links and ".." followed) lies below the working
/// directory or a directory of the include path; the others are passed over
/// as if absent. *refused tells whether a null result is the sandbox's
/// doing: true when the unchanged name lies outside, whether or not such a
/// file exists; false when the errno of its attempt stands.
FILE *qd_path_search_input(const char *name, char **result, bool *refused);

#endif
