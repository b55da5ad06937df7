// Fatal signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, SIGXFSZ): clean-up
// actions run before the signal takes its usual effect.
#ifndef QD_FATAL_SIGNAL_H
#define QD_FATAL_SIGNAL_H

/// Registers a clean-up action; the first call installs the handlers.
void at_fatal_signal(void (*action)());
/// Adds the enabled fatal signals to the blocked set.
void block_fatal_signals();
/// Removes them from the blocked set again.
void unblock_fatal_signals();

#endif
