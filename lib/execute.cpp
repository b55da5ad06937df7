// Running a child process synchronously through the POSIX spawn interface.
#include "execute.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>

#include "error.h"
#include "fatal-signal.h"
#include "wait-process.h"

extern char **environ;

int execute(const char *caller_name, const char *program_file, const char *const *args,
            bool sigpipe_ok, bool stdin_null, bool stdout_null, bool stderr_null, bool slave,
            bool die_on_error, int *signal_out) {
  int entry_errno = errno;

  // The fatal signals stay blocked from before the spawn until the child is
  // registered, so a signal handled in between still hangs it up; the child
  // itself starts with the mask the caller had.
  sigset_t caller_mask;
  if (slave) {
    sigprocmask(SIG_SETMASK, nullptr, &caller_mask);
    block_fatal_signals();
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attrs;
  bool actions_built = false, attrs_built = false;
  pid_t child = 0;
  int err = posix_spawn_file_actions_init(&actions);
  if (err == 0) {
    actions_built = true;
    if (stdin_null) err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (err == 0 && stdout_null)
    err = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_RDWR, 0);
  if (err == 0 && stderr_null)
    err = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_RDWR, 0);
  if (err == 0 && slave) {
    err = posix_spawnattr_init(&attrs);
    if (err == 0) {
      attrs_built = true;
      err = posix_spawnattr_setsigmask(&attrs, &caller_mask);
      if (err == 0) err = posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGMASK);
    }
  }
  if (err == 0)
    err = posix_spawnp(&child, program_file, &actions, attrs_built ? &attrs : nullptr,
                       const_cast<char *const *>(args), environ);

  if (attrs_built) posix_spawnattr_destroy(&attrs);
  if (actions_built) posix_spawn_file_actions_destroy(&actions);

  if (err != 0) {
    if (slave) unblock_fatal_signals();
    if (signal_out) *signal_out = 0;
    if (!stderr_null || die_on_error)
      error(die_on_error ? 1 : 0, err, "%s subprocess failed", caller_name);
    errno = err;
    return 127;
  }

  if (slave) {
    register_slave_subprocess(child);
    unblock_fatal_signals();
  }
  errno = entry_errno;
  return wait_subprocess(child, caller_name, sigpipe_ok, stderr_null, slave, die_on_error,
                         signal_out);
}
