// Child processes whose standard output is read through a pipe.
#ifndef QD_SPAWN_PIPE_H
#define QD_SPAWN_PIPE_H

#include <sys/types.h>

/// Starts program_file with args; its standard output is a pipe whose read
/// end, numbered 3 or above, is stored in *read_fd_out for the caller to
/// read to end of file before calling `wait_subprocess`. stdin_file, when
/// not null, is opened as the child's standard input; with stderr_null its
/// standard error is /dev/null. slave and die_on_error as for `execute`.
/// Returns the pid, or -1 with errno set. A pipe that cannot be created
/// ends the run.
pid_t create_pipe_in(const char *caller_name, const char *program_file, const char *const *args,
                     const char *stdin_file, bool stderr_null, bool slave, bool die_on_error,
                     int *read_fd_out);

#endif
