// Waiting for child processes, and the registry of slave children that are
// hung up when the program ends.
//
// `cleanup_slaves` may run inside a fatal-signal handler that interrupts a
// registration. Its entries are therefore written in an order that such a
// reader can rely on: a pid before the used flag that makes it visible, an
// appended entry before the count that covers it, and a grown array before
// the pointer that publishes it.
#include "wait-process.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "error.h"
#include "fatal-signal.h"
#include "xalloc.h"

namespace {

/// One entry of the slave registry; both fields are whole words.
struct slave_entry {
  volatile sig_atomic_t used;  // nonzero while child is registered
  volatile pid_t child;        // the child's process id
};

inline void publish_fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

slave_entry static_slaves[32];
slave_entry *volatile slaves = static_slaves;
// Entries in use or once used; `cleanup_slaves` consumes them from the top.
volatile sig_atomic_t slaves_count = 0;
size_t slaves_allocated = sizeof static_slaves / sizeof static_slaves[0];

// A child whose entry is being made while the registry grows: should the
// allocation end the run, the at-exit clean-up still hangs it up.
volatile pid_t slave_being_registered = 0;

}  // namespace

void cleanup_slaves() {
  for (;;) {
    sig_atomic_t n = slaves_count;
    if (n <= 0) break;
    n--;
    slaves_count = n;
    slave_entry *s = &slaves[n];
    if (s->used) kill(s->child, SIGHUP);
  }
  pid_t pending = slave_being_registered;
  if (pending > 0) {
    slave_being_registered = 0;
    kill(pending, SIGHUP);
  }
}

void register_slave_subprocess(pid_t child) {
  static bool cleanup_slaves_registered = false;
  if (!cleanup_slaves_registered) {
    atexit(cleanup_slaves);
    at_fatal_signal(cleanup_slaves);
    cleanup_slaves_registered = true;
  }

  // Reuse the first free entry.
  sig_atomic_t count = slaves_count;
  for (sig_atomic_t i = 0; i < count; i++) {
    slave_entry *s = &slaves[i];
    if (!s->used) {
      s->child = child;
      publish_fence();
      s->used = 1;
      return;
    }
  }

  if (static_cast<size_t>(count) == slaves_allocated) {
    slave_being_registered = child;
    slave_entry *old_slaves = slaves;
    size_t new_allocated = 2 * slaves_allocated;
    auto new_slaves = static_cast<slave_entry *>(xnmalloc(new_allocated, sizeof(slave_entry)));
    for (size_t k = 0; k < slaves_allocated; k++) {
      new_slaves[k].used = old_slaves[k].used;
      new_slaves[k].child = old_slaves[k].child;
    }
    publish_fence();
    slaves = new_slaves;
    slaves_allocated = new_allocated;
    if (old_slaves != static_slaves) free(old_slaves);
  }
  slave_entry *s = &slaves[count];
  s->child = child;
  s->used = 1;
  publish_fence();
  slaves_count = count + 1;
  slave_being_registered = 0;
}

void unregister_slave_subprocess(pid_t child) {
  sig_atomic_t count = slaves_count;
  for (sig_atomic_t i = 0; i < count; i++) {
    slave_entry *s = &slaves[i];
    if (s->used && s->child == child) s->used = 0;
  }
}

int wait_subprocess(pid_t child, const char *caller_name, bool sigpipe_ok, bool stderr_null,
                    bool slave, bool die_on_error, int *signal_out) {
  // Messages are printed unless silenced; with die_on_error they end the run.
  bool report = !stderr_null || die_on_error;
  int message_status = die_on_error ? 1 : 0;

  if (signal_out) *signal_out = 0;

  int status = 0;
  for (;;) {
    if (waitpid(child, &status, 0) < 0) {
      if (errno == EINTR) continue;
      if (report) {
        int saved_errno = errno;
        error(message_status, saved_errno, "%s subprocess", caller_name);
        errno = saved_errno;
      }
      return 127;
    }
    if (!WIFSTOPPED(status)) break;
  }

  if (slave) unregister_slave_subprocess(child);

  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (signal_out) *signal_out = sig;
    if (sig == SIGPIPE && sigpipe_ok) return 0;
    if (die_on_error || (!stderr_null && !signal_out))
      error(message_status, 0, "%s subprocess got fatal signal %d", caller_name, sig);
    return 127;
  }
  int exit_status = WEXITSTATUS(status);
  if (exit_status == 127) {
    if (report) {
      // The caller tells a failed spawn from a failing command by errno.
      int saved_errno = errno;
      error(message_status, 0, "%s subprocess failed", caller_name);
      errno = saved_errno;
    }
    return 127;
  }
  return exit_status;
}
