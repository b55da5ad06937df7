// Fatal signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, SIGXFSZ): clean-up
// actions run before the signal takes its usual effect.
//
// A signal that is ignored when the facility is first used is left alone for
// the whole run: it keeps being ignored and never runs the actions. The
// handler runs the registered actions newest first, each at most once, then
// restores each signal's previous action and raises the signal again, so the
// process ends as it would have without the facility.
#ifndef QD_FATAL_SIGNAL_H
#define QD_FATAL_SIGNAL_H

/// Registers a clean-up action; the first call installs the handlers. An
/// action runs inside a signal handler: it may only read data that the
/// program updates in signal-safe order, and call async-signal-safe routines.
void at_fatal_signal(void (*action)());
/// Adds the enabled fatal signals to the blocked set of the process.
void block_fatal_signals();
/// Removes them from the blocked set again.
void unblock_fatal_signals();

#endif
