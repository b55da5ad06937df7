// Temporary directories and files that are removed at exit and when a
// fatal signal arrives.
//
// Every directory made by `create_temp_dir`, every file name registered in
// it and every descriptor opened by `fopen_temp` or `open_temp` is known to a clean-up
// action that the fatal-signal handler runs: it closes the descriptors and
// removes the files and directories, so nothing is left behind when the
// process is killed. Register a file name before creating the file.
#ifndef QD_CLEAN_TEMP_H
#define QD_CLEAN_TEMP_H

#include <sys/types.h>

#include <cstdio>

#include "out-stream.h"

/// A temporary directory created by `create_temp_dir`. Only these fields are
/// public; the registered file names are private to the facility. The record
/// and its name are owned by the facility and live until `cleanup_temp_dir`.
struct temp_dir {
  const char *volatile dir_name;  // absolute name of the directory
  bool cleanup_verbose;           // report failures to remove files and directories
};

/// Creates a new directory "PREFIX" + 6 random characters under parentdir
/// (or, when parentdir is null, $TMPDIR or the system's temporary
/// directory); null after a message on failure.
temp_dir *create_temp_dir(const char *prefix, const char *parentdir, bool cleanup_verbose);
/// Records that file name (a full path, copied) is to be removed with the
/// directory. No effect when it is registered already.
void register_temp_file(temp_dir *dir, const char *absolute_file_name);
/// Forgets a registered name; no effect when it was not registered.
void unregister_temp_file(temp_dir *dir, const char *absolute_file_name);
/// Removes the file and forgets it; -1 when a removal failure was reported.
int cleanup_temp_file(temp_dir *dir, const char *absolute_file_name);
/// Removes every registered file and the directory, and frees the record;
/// nonzero when a removal failure was reported.
int cleanup_temp_dir(temp_dir *dir);
/// Opens a temporary stream (never on descriptor 0, 1 or 2) and records its
/// descriptor; null with errno of the open on failure.
FILE *fopen_temp(const char *file_name, const char *mode);
/// Closes a stream of `fopen_temp` and forgets its descriptor; -1 when the
/// close or an earlier write failed, with errno of the close.
int close_stream_temp(FILE *fp);
/// Opens a descriptor on a temporary file with open's flags and mode
/// (never descriptor 0, 1 or 2) and records it; -1 with errno of the open
/// on failure.
int open_temp(const char *file_name, int flags, mode_t mode);
/// Closes a stream on a descriptor of `open_temp` (`out_close`) and forgets
/// the descriptor; -1 when the close counts as failed, with its errno. The
/// stream record stays the caller's.
int close_out_stream_temp(out_stream *stream);

#endif
