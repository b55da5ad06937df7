// Running a child process synchronously.
#ifndef QD_EXECUTE_H
#define QD_EXECUTE_H

/// Runs program_file with args and waits; the exit status, or 127.
int execute(const char *caller_name, const char *program_file, const char *const *args,
            bool sigpipe_ok, bool stdin_null, bool stdout_null, bool stderr_null,
            bool slave, bool die_on_error, int *signal_out);

#endif
