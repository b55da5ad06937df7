// Builtins that reach outside the processor: syscmd, esyscmd and sysval run
// shell commands and report their status; mkstemp and maketemp create files
// with unique names. Processes are started by the subprocess layer of lib/;
// here is only what to run and how the result becomes an expansion. May use
// the engine, the ground and the argument conventions.
#include "builtins/shell.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "builtins/args.h"
#include "config.h"
#include "engine/debug.h"
#include "engine/input.h"
#include "execute.h"
#include "ground/diag.h"
#include "ground/options.h"
#include "ground/sandbox.h"
#include "ground/text.h"
#include "spawn-pipe.h"
#include "wait-process.h"

namespace {

// Status of the last command: its exit status, or the signal that killed
// it times 256.
int sysval = 0;

constexpr const char kCannotRun[] = "cannot run command `%s'";

// Records the outcome of a command in sysval. A status of 127 with errno set
// means the shell could not be run at all, which is worth a message; a
// command that merely fails is no error of ours.
void record_status(const char *cmd, int status, int sig_status) {
  if (sig_status) {
    sysval = sig_status << 8;
    return;
  }
  if (status == 127 && errno != 0) qd_error(warning_status, errno, kCannotRun, cmd);
  sysval = status;
}

}  // namespace

// The command of a syscmd or esyscmd call, or null when there is none
// (sysval 0) or --sandbox refuses it (sysval 127, as for a command that
// could not be run). Everything written so far is flushed first, so that
// it comes out before the command's output.
static const char *command_to_run(int argc, token_data **argv) {
  const char *cmd = arg_text(argc, argv, 1);
  if (bad_argc(argv[0], argc, 2, 2) || !*cmd) {
    sysval = 0;
    return nullptr;
  }
  if (sandbox_refuses(token_text(argv[0]))) {
    sysval = 127;
    return nullptr;
  }
  debug_flush_files();
  return cmd;
}

void qd_syscmd(obstack *, int argc, token_data **argv) {
  const char *cmd = command_to_run(argc, argv);
  if (!cmd) return;
  const char *caller = token_text(argv[0]);
  const char *prog_args[] = {"sh", "-c", cmd, nullptr};
  int sig_status;
  errno = 0;
  int status = execute(caller, SYSCMD_SHELL, prog_args, false, false, false, false, true, false,
                       &sig_status);
  record_status(cmd, status, sig_status);
}

void qd_esyscmd(obstack *obs, int argc, token_data **argv) {
  const char *cmd = command_to_run(argc, argv);
  if (!cmd) return;
  const char *caller = token_text(argv[0]);
  const char *prog_args[] = {"sh", "-c", cmd, nullptr};
  int fd;
  errno = 0;
  pid_t child = create_pipe_in(caller, SYSCMD_SHELL, prog_args, nullptr, false, true, false, &fd);
  if (child == -1) {
    qd_error(warning_status, errno, kCannotRun, cmd);
    sysval = 127;
    return;
  }
  FILE *pin = fdopen(fd, "r");
  if (!pin) {
    // The child is not waited for: it stays registered and is hung up at
    // the end of the run.
    qd_error(warning_status, errno, kCannotRun, cmd);
    sysval = 127;
    close(fd);
    return;
  }

  // Read straight into the expansion buffer: fill the free room of its
  // current block with one read, and let a single appended character move
  // it to a larger block when it is full.
  for (;;) {
    size_t avail = obstack_room(obs);
    if (avail == 0) {
      int ch = getc(pin);
      if (ch == EOF) break;
      obstack_1grow(obs, ch);
    } else {
      size_t len = fread(obstack_next_free(obs), 1, avail, pin);
      if (len == 0) break;
      obstack_blank(obs, static_cast<ptrdiff_t>(len));
    }
  }
  if (ferror(pin) || fclose(pin) != 0) qd_error(1, errno, "cannot read pipe");

  int sig_status;
  errno = 0;
  int status = wait_subprocess(child, caller, false, true, true, false, &sig_status);
  record_status(cmd, status, sig_status);
}

void qd_sysval(obstack *obs, int, token_data **) { shipout_int(obs, sysval); }

void mkstemp_helper(obstack *obs, const char *caller_name, const char *name, size_t len) {
  if (sandbox_refuses(caller_name)) return;
  size_t start = obstack_object_size(obs);
  obstack_grow(obs, lquote.string, lquote.length);
  obstack_grow(obs, name, len);
  size_t xs = 0;
  while (xs < 6 && xs < len && name[len - 1 - xs] == 'X') xs++;
  obstack_grow0(obs, "XXXXXX", 6 - xs);

  // The name starts after the left quote; the buffer may have moved while
  // it grew, so find it only now.
  char *file_name = static_cast<char *>(obstack_base(obs)) + start + lquote.length;
  errno = 0;
  int fd = mkstemp(file_name);
  if (fd < 0) {
    qd_error(0, errno, "%s: cannot create tempfile `%s'", caller_name, name);
    obstack_blank(obs, -static_cast<ptrdiff_t>(obstack_object_size(obs) - start));
    return;
  }
  // The file stays, empty, for the user; the descriptor is of no use here.
  close(fd);
  obstack_blank(obs, -1);
  obstack_grow(obs, rquote.string, rquote.length);
}

void qd_mkstemp(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, 2)) return;
  const char *name = arg_text(argc, argv, 1);
  mkstemp_helper(obs, token_text(argv[0]), name, strlen(name));
}

void qd_maketemp(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, 2)) return;
  const char *name = arg_text(argc, argv, 1);
  size_t len = strlen(name);
  if (!no_zoq_extensions) {
    mkstemp_helper(obs, token_text(argv[0]), name, len);
    return;
  }

  // The traditional behaviour: replace the trailing run of "X" (never the
  // first character) by the process id, padded with zeros or cut to its
  // last digits. No file is created.
  qd_error(warning_status, 0, "recommend using mkstemp instead");
  size_t run_start = len;
  while (run_start > 1 && name[run_start - 1] == 'X') run_start--;
  obstack_grow(obs, name, run_start);
  size_t run = len - run_start;
  const char *pid = ntoa(static_cast<int32_t>(getpid()), 10);
  size_t digits = strlen(pid);
  if (digits > run) {
    obstack_grow(obs, pid + digits - run, run);
  } else {
    for (size_t i = digits; i < run; i++) obstack_1grow(obs, '0');
    obstack_grow(obs, pid, digits);
  }
}

/// The family's rows: name, extension, accepts builtin references, needs
/// parentheses, function, reads markers of argument lists.
constexpr builtin shell_rows[] = {
    {"esyscmd", 1, 0, 1, qd_esyscmd, 0}, {"maketemp", 0, 0, 1, qd_maketemp, 0},
    {"mkstemp", 0, 0, 1, qd_mkstemp, 0}, {"syscmd", 0, 0, 1, qd_syscmd, 0},
    {"sysval", 0, 0, 0, qd_sysval, 0},
};
const builtin_family shell_family = {shell_rows, std::size(shell_rows)};
