// Temporary directories and files that are removed at exit and when a
// fatal signal arrives.
#ifndef QD_CLEAN_TEMP_H
#define QD_CLEAN_TEMP_H

#include <cstdio>

/// A temporary directory created by `create_temp_dir`. Only `dir_name` is
/// public; the registered file names are private to the facility.
struct temp_dir {
  const char *dir_name;  // absolute name of the directory (owned)
  bool cleanup_verbose;  // report failures to remove files and directories
};

/// Creates a new directory "PREFIX" + 6 random characters under parentdir
/// (or the system's temporary directory); null after a message on failure.
temp_dir *create_temp_dir(const char *prefix, const char *parentdir, bool cleanup_verbose);
/// Records that file name (a full path) is to be removed with the directory.
void register_temp_file(temp_dir *dir, const char *absolute_file_name);
/// Forgets a registered name; no effect when it was not registered.
void unregister_temp_file(temp_dir *dir, const char *absolute_file_name);
/// Removes the file and forgets it; -1 when a removal failure was reported.
int cleanup_temp_file(temp_dir *dir, const char *absolute_file_name);
/// Removes every registered file and the directory, and frees the record.
int cleanup_temp_dir(temp_dir *dir);
/// Opens a temporary stream and records its descriptor.
FILE *fopen_temp(const char *file_name, const char *mode);
/// Closes a stream of `fopen_temp`; -1 when the close or an earlier write failed.
int close_stream_temp(FILE *fp);

#endif
