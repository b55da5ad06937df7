// Running a child process synchronously.
#ifndef QD_EXECUTE_H
#define QD_EXECUTE_H

#include <spawn.h>
#include <sys/types.h>

/// Runs program_file (searched in PATH when it has no slash) with args (a
/// null-terminated vector, element 0 included) and waits for it. The *_null
/// flags connect the child's standard streams to /dev/null; otherwise it
/// inherits them. With slave, the child is registered to be hung up should
/// the program end first, and starts with the signal mask the caller had.
/// Returns the exit status, or 127 when the child could not be started, was
/// killed or exited with 127; *signal_out (may be null) receives the
/// terminating signal or 0. After a failed start errno holds its error code;
/// otherwise errno is left as it was on entry.
int execute(const char *caller_name, const char *program_file, const char *const *args,
            bool sigpipe_ok, bool stdin_null, bool stdout_null, bool stderr_null, bool slave,
            bool die_on_error, int *signal_out);

/// Starts program_file with args and the given file actions; the common
/// step of `execute` and `create_pipe_in`. A nonzero setup_err (building
/// the file actions failed) is reported like a failed spawn. With slave, the fatal signals
/// stay blocked until the child is registered, so a signal handled in
/// between still hangs it up, and the child starts with the caller's mask.
/// Returns 0 with *child set, or the spawn's error code after reporting
/// "%s subprocess failed" (unless stderr_null; ending the run with
/// die_on_error).
int spawn_child(const char *caller_name, const char *program_file, const char *const *args,
                posix_spawn_file_actions_t *actions, int setup_err, bool stderr_null,
                bool slave, bool die_on_error, pid_t *child);

#endif
