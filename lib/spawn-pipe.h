// Child processes whose standard output is read through a pipe.
#ifndef QD_SPAWN_PIPE_H
#define QD_SPAWN_PIPE_H

#include <sys/types.h>

/// Starts program_file with args; *read_fd_out receives the read end of its
/// standard output. Returns the pid, or -1 with errno set.
pid_t create_pipe_in(const char *caller_name, const char *program_file,
                     const char *const *args, const char *stdin_file, bool stderr_null,
                     bool slave, bool die_on_error, int *read_fd_out);

#endif
