// Waiting for child processes, and the registry of slave children that get
// SIGHUP when the program ends.
#ifndef QD_WAIT_PROCESS_H
#define QD_WAIT_PROCESS_H

#include <sys/types.h>

/// Waits for child; its exit status, or 127. *signal_out (when given)
/// receives the terminating signal or 0.
int wait_subprocess(pid_t child, const char *caller_name, bool sigpipe_ok,
                    bool stderr_null, bool slave, bool die_on_error, int *signal_out);
/// Records a child to hang up at exit.
void register_slave_subprocess(pid_t child);
/// Forgets a child.
void unregister_slave_subprocess(pid_t child);
/// Sends SIGHUP to every registered child.
void cleanup_slaves();

#endif
