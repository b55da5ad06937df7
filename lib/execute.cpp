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

// Carries one error code, err, from setup_err through to the spawn: each step runs only while it
// is 0, so the first failure skips the rest and reaches the single report below. The posix_spawn
// calls return their error code, so err rather than errno is what gets reported.
int spawn_child(const char *caller_name, const char *program_file, const char *const *args,
                posix_spawn_file_actions_t *actions, int setup_err, bool stderr_null,
                bool slave, bool die_on_error, pid_t *child) {
  int err = setup_err;
  sigset_t caller_mask;
  bool blocked = false;
  if (err == 0 && slave) {
    // Read the mask before blocking: taken afterwards, it would hand the child a mask with the
    // fatal signals blocked.
    sigprocmask(SIG_SETMASK, nullptr, &caller_mask);
    block_fatal_signals();
    blocked = true;
  }

  posix_spawnattr_t attrs;
  bool attrs_built = false;
  if (err == 0 && slave) {
    err = posix_spawnattr_init(&attrs);
    if (err == 0) {
      attrs_built = true;
      err = posix_spawnattr_setsigmask(&attrs, &caller_mask);
      if (err == 0) err = posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGMASK);
    }
  }
  if (err == 0)
    err = posix_spawnp(child, program_file, actions, attrs_built ? &attrs : nullptr,
                       const_cast<char *const *>(args), environ);
  if (attrs_built) posix_spawnattr_destroy(&attrs);

  if (err != 0) {
    // Unblock before reporting, since error does not return when die_on_error is set.
    if (blocked) unblock_fatal_signals();
    // With stderr_null and no die_on_error the failure stays silent and only the returned code
    // tells of it.
    if (!stderr_null || die_on_error)
      error(die_on_error ? 1 : 0, err, "%s subprocess failed", caller_name);
    return err;
  }
  if (slave) {
    register_slave_subprocess(*child);
    unblock_fatal_signals();
  }
  return 0;
}

int execute(const char *caller_name, const char *program_file, const char *const *args,
            bool sigpipe_ok, bool stdin_null, bool stdout_null, bool stderr_null, bool slave,
            bool die_on_error, int *signal_out) {
  int entry_errno = errno;

  posix_spawn_file_actions_t actions;
  bool actions_built = false;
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
  // Called even when err is already nonzero, so that a failed setup is reported in the same place
  // as a failed spawn; nothing is started then.
  err = spawn_child(caller_name, program_file, args, &actions, err, stderr_null, slave,
                    die_on_error, &child);
  // Destroyed only if init succeeded; the spawn has finished with the actions by now.
  if (actions_built) posix_spawn_file_actions_destroy(&actions);

  if (err != 0) {
    if (signal_out) *signal_out = 0;
    // Set after the clean-up calls, which could otherwise overwrite it.
    errno = err;
    return 127;
  }
  errno = entry_errno;
  return wait_subprocess(child, caller_name, sigpipe_ok, stderr_null, slave, die_on_error,
                         signal_out);
}
