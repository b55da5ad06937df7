// Child processes whose standard output is read through a pipe.
#include "spawn-pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "error.h"
#include "execute.h"

// Creates a pipe whose two descriptors are 3 or above, even when standard
// streams are closed: the child's descriptor 1 must be the pipe's write end,
// not a stray standard stream. 0, or -1 with errno set.
static int pipe_safer(int fd[2]) {
  if (pipe(fd) < 0) return -1;
  for (int i = 0; i < 2; i++) {
    if (fd[i] > 2) continue;
    int high = fcntl(fd[i], F_DUPFD, 3);
    if (high < 0) {
      int saved_errno = errno;
      close(fd[0]);
      close(fd[1]);
      errno = saved_errno;
      return -1;
    }
    close(fd[i]);
    fd[i] = high;
  }
  return 0;
}

pid_t create_pipe_in(const char *caller_name, const char *program_file, const char *const *args,
                     const char *stdin_file, bool stderr_null, bool slave, bool die_on_error,
                     int *read_fd_out) {
  int fd[2];
  if (pipe_safer(fd) < 0) error(1, errno, "cannot create pipe");

  posix_spawn_file_actions_t actions;
  bool actions_built = false;
  pid_t child = 0;
  int err = posix_spawn_file_actions_init(&actions);
  if (err == 0) {
    actions_built = true;
    err = posix_spawn_file_actions_adddup2(&actions, fd[1], 1);
  }
  if (err == 0) err = posix_spawn_file_actions_addclose(&actions, fd[0]);
  if (err == 0) err = posix_spawn_file_actions_addclose(&actions, fd[1]);
  if (err == 0 && stderr_null)
    err = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_RDWR, 0);
  if (err == 0 && stdin_file)
    err = posix_spawn_file_actions_addopen(&actions, 0, stdin_file, O_RDONLY, 0);
  err = spawn_child(caller_name, program_file, args, &actions, err, stderr_null, slave,
                    die_on_error, &child);
  if (actions_built) posix_spawn_file_actions_destroy(&actions);

  if (err != 0) {
    close(fd[0]);
    close(fd[1]);
    errno = err;
    return -1;
  }
  while (close(fd[1]) < 0 && errno == EINTR) {
  }
  *read_fd_out = fd[0];
  return child;
}
