// Waiting for child processes, and the registry of slave children that get
// SIGHUP when the program exits or is killed by a fatal signal.
#ifndef QD_WAIT_PROCESS_H
#define QD_WAIT_PROCESS_H

#include <sys/types.h>

/// Waits for child; its exit status, or 127 (waiting failed, killed by a
/// signal, or exit status 127). *signal_out (when given) receives the
/// terminating signal or 0. With slave, the child leaves the registry once
/// it has been collected. stderr_null silences the messages unless
/// die_on_error, which makes them end the run.
int wait_subprocess(pid_t child, const char *caller_name, bool sigpipe_ok, bool stderr_null,
                    bool slave, bool die_on_error, int *signal_out);
/// Records a child to hang up at exit or on a fatal signal. The first call
/// installs `cleanup_slaves` as an at-exit handler and a fatal-signal action.
/// Call with the fatal signals blocked, right after the child was started.
void register_slave_subprocess(pid_t child);
/// Forgets a child.
void unregister_slave_subprocess(pid_t child);
/// Sends SIGHUP to every registered child, consuming the registry; safe to
/// run inside a signal handler.
void cleanup_slaves();

#endif
