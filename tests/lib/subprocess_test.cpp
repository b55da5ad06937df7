// Child processes: synchronous runs, pipes from a child's output, waiting,
// and the slave registry that hangs up children left running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "execute.h"
#include "spawn-pipe.h"
#include "wait-process.h"

namespace {

// Reads fd to end of file and closes it.
std::string read_all(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, n);
  close(fd);
  return out;
}

// Waits until the file has some content. The bound is a full minute, so
// that a loaded machine never fails a test that is only slow.
bool wait_for_file(const std::string &path) {
  struct stat st;
  for (int i = 0; i < 2400; i++) {
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
    usleep(25000);
  }
  return false;
}

struct execute_row {
  const char *command;
  int status;
  int signal;
  const char *message;  // standard error of the call
};

TEST(ExecuteTest, StatusSignalAndMessages) {
  const execute_row rows[] = {
      {"exit 0", 0, 0, ""},
      {"exit 3", 3, 0, ""},
      // The caller asks for the signal, so a killed child gives no message.
      {"kill -9 $$", 127, SIGKILL, ""},
      {"exit 127", 127, 0, "qd: runner subprocess failed\n"},
  };
  for (const execute_row &r : rows) {
    const char *args[] = {"sh", "-c", r.command, nullptr};
    int sig = -1;
    testing::internal::CaptureStderr();
    errno = 0;
    int status = execute("runner", "/bin/sh", args, false, false, false, false, true, false, &sig);
    int saved_errno = errno;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, r.status) << r.command;
    EXPECT_EQ(sig, r.signal) << r.command;
    EXPECT_EQ(err, r.message) << r.command;
    // A command that runs and fails leaves errno alone: only a failed
    // start sets it.
    EXPECT_EQ(saved_errno, 0) << r.command;
  }
}

TEST(ExecuteTest, UnknownProgramFailsWithStatus127) {
  const char *args[] = {"prog", nullptr};
  for (bool silenced : {false, true}) {
    int sig = -1;
    testing::internal::CaptureStderr();
    errno = 0;
    int status = execute("runner", "/nonexistent/prog", args, false, false, false, silenced, true,
                         false, &sig);
    int saved_errno = errno;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 127);
    EXPECT_EQ(sig, 0);
    if (silenced) {
      EXPECT_EQ(err, "");
    } else {
      // Either the spawn reports the error, or the child exits with 127.
      EXPECT_EQ(err.rfind("qd: runner subprocess failed", 0), 0u) << err;
      EXPECT_EQ(err.back(), '\n');
      if (err != "qd: runner subprocess failed\n") {
        EXPECT_EQ(err, std::string("qd: runner subprocess failed: ") + strerror(ENOENT) + "\n");
        EXPECT_EQ(saved_errno, ENOENT);
      }
    }
  }
}

// A child that ends at once: killed by sig when it is nonzero, otherwise by
// exiting with code.
pid_t start_ending_child(int sig, int code) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (sig) {
      signal(sig, SIG_DFL);
      raise(sig);
    }
    _exit(code);
  }
  return pid;
}

struct wait_row {
  int sig;   // signal that kills the child, or 0
  int code;  // exit status otherwise
  bool sigpipe_ok;
  bool stderr_null;
  bool want_signal;  // whether an out-parameter for the signal is given
  int status;        // result of the wait
  const char *message;
};

TEST(WaitTest, StatusAndWhichOutcomesAreReported) {
  const wait_row rows[] = {
      {0, 0, false, false, true, 0, ""},
      {0, 5, false, false, false, 5, ""},
      {0, 127, false, false, true, 127, "qd: runner subprocess failed\n"},
      {0, 127, false, true, true, 127, ""},
      // A killed child is reported only when nobody asks for the signal.
      {SIGKILL, 0, false, false, false, 127, "qd: runner subprocess got fatal signal 9\n"},
      {SIGKILL, 0, false, true, false, 127, ""},
      {SIGKILL, 0, false, false, true, 127, ""},
      {SIGPIPE, 0, false, false, false, 127, "qd: runner subprocess got fatal signal 13\n"},
      {SIGPIPE, 0, true, false, false, 0, ""},
      {SIGPIPE, 0, true, false, true, 0, ""},
      {SIGKILL, 0, true, false, true, 127, ""},
  };
  for (const wait_row &r : rows) {
    pid_t child = start_ending_child(r.sig, r.code);
    ASSERT_GT(child, 0);
    int sig = -1;
    testing::internal::CaptureStderr();
    int status = wait_subprocess(child, "runner", r.sigpipe_ok, r.stderr_null, false, false,
                                 r.want_signal ? &sig : nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    std::string where = "signal " + std::to_string(r.sig) + ", code " + std::to_string(r.code) +
                        ", sigpipe_ok " + std::to_string(r.sigpipe_ok) + ", stderr_null " +
                        std::to_string(r.stderr_null) + ", signal asked " +
                        std::to_string(r.want_signal);
    EXPECT_EQ(status, r.status) << where;
    EXPECT_EQ(err, r.message) << where;
    if (r.want_signal) {
      EXPECT_EQ(sig, r.sig) << where;
    }
  }
}

TEST(WaitTest, FailedWaitIsReportedUnlessSilenced) {
  // The process itself is no child of its own: waiting for it fails.
  for (bool silenced : {false, true}) {
    int sig = -1;
    testing::internal::CaptureStderr();
    int status = wait_subprocess(getpid(), "runner", false, silenced, false, false, &sig);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 127);
    EXPECT_EQ(sig, 0);
    EXPECT_EQ(err,
              silenced ? "" : std::string("qd: runner subprocess: ") + strerror(ECHILD) + "\n");
  }
}

// With die_on_error every outcome that is reported ends the run with
// status 1, even when stderr_null would silence it otherwise.
void execute_missing_program_dying() {
  const char *args[] = {"prog", nullptr};
  execute("runner", "/nonexistent/prog", args, false, false, false, true, true, true, nullptr);
}

void pipe_from_missing_program_dying() {
  const char *args[] = {"prog", nullptr};
  int fd = -1;
  pid_t child = create_pipe_in("runner", "/nonexistent/prog", args, nullptr, true, true, true, &fd);
  // Where the spawn cannot see the failure, the child exits with 127.
  if (child > 0) wait_subprocess(child, "runner", false, true, true, true, nullptr);
}

TEST(WaitDeathTest, DieOnErrorEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int sig = 0;
  EXPECT_EXIT(
      {
        wait_subprocess(start_ending_child(SIGKILL, 0), "runner", false, true, false, true, &sig);
        _exit(0);
      },
      testing::ExitedWithCode(1), "^qd: runner subprocess got fatal signal 9\n$");
  EXPECT_EXIT(
      {
        wait_subprocess(start_ending_child(0, 127), "runner", false, true, false, true, nullptr);
        _exit(0);
      },
      testing::ExitedWithCode(1), "^qd: runner subprocess failed\n$");
  EXPECT_EXIT(
      {
        execute_missing_program_dying();
        _exit(0);
      },
      testing::ExitedWithCode(1), "^qd: runner subprocess failed(: No such file or directory)?\n$");
  EXPECT_EXIT(
      {
        pipe_from_missing_program_dying();
        _exit(0);
      },
      testing::ExitedWithCode(1), "^qd: runner subprocess failed(: No such file or directory)?\n$");
}

TEST(ExecuteTest, NullStreamsAndSearchInPath) {
  // "sh" has no slash, so it is found through PATH; with stdin_null the
  // child reads nothing, with stdout_null its output goes nowhere.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string check =
      "test \"$(cat)\" = '' && echo out && echo visible >&" + std::to_string(fds[1]);
  const char *args[] = {"sh", "-c", check.c_str(), nullptr};
  int sig = -1;
  testing::internal::CaptureStdout();
  int status = execute("runner", "sh", args, false, true, true, false, false, false, &sig);
  std::string out = testing::internal::GetCapturedStdout();
  close(fds[1]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(read_all(fds[0]), "visible\n");
}

// The signal mask of the caller at entry, as the kernel reports it.
std::string blocked_mask_of(const std::string &pid) {
  FILE *fp = fopen(("/proc/" + pid + "/status").c_str(), "r");
  if (!fp) return "";
  char line[256];
  std::string mask;
  while (fgets(line, sizeof line, fp))
    if (strncmp(line, "SigBlk:", 7) == 0) mask = line;
  fclose(fp);
  return mask;
}

TEST(PipeTest, ReadsChildOutputAndKeepsSignalMask) {
  std::string before = blocked_mask_of("self");
  ASSERT_NE(before, "");
  // Only shell builtins, so that the shell reports its own mask and not one
  // it sets up briefly around starting a command.
  const char *args[] = {"sh", "-c",
                        "while IFS= read -r l; do case $l in SigBlk:*) printf '%s\\n' \"$l\";; "
                        "esac; done < /proc/$$/status; printf tail",
                        nullptr};
  int fd = -1;
  pid_t child = create_pipe_in("reader", "/bin/sh", args, nullptr, false, true, false, &fd);
  ASSERT_GT(child, 0);
  ASSERT_GE(fd, 3);
  // The fatal signals were blocked only around the spawn.
  EXPECT_EQ(blocked_mask_of("self"), before);
  std::string out = read_all(fd);
  int sig = -1;
  EXPECT_EQ(wait_subprocess(child, "reader", false, true, true, false, &sig), 0);
  EXPECT_EQ(sig, 0);
  // The child starts with the mask the caller had, not with the blocked set.
  EXPECT_EQ(out, before + "tail");
}

TEST(PipeTest, StandardInputFromFile) {
  char path[] = "/tmp/subprocess_test.XXXXXX";
  int tmp = mkstemp(path);
  ASSERT_GE(tmp, 0);
  ASSERT_EQ(write(tmp, "from file\n", 10), 10);
  close(tmp);
  const char *args[] = {"cat", nullptr};
  int fd = -1;
  pid_t child = create_pipe_in("reader", "cat", args, path, false, false, false, &fd);
  ASSERT_GT(child, 0);
  EXPECT_EQ(read_all(fd), "from file\n");
  EXPECT_EQ(wait_subprocess(child, "reader", false, false, false, false, nullptr), 0);
  unlink(path);
}

TEST(PipeTest, FailedSpawnReportsAndSetsErrno) {
  const char *args[] = {"prog", nullptr};
  int fd = 12345;
  testing::internal::CaptureStderr();
  errno = 0;
  pid_t child =
      create_pipe_in("reader", "/nonexistent/prog", args, nullptr, false, true, false, &fd);
  int saved_errno = errno;
  std::string err = testing::internal::GetCapturedStderr();
  if (child == -1) {
    EXPECT_EQ(saved_errno, ENOENT);
    EXPECT_EQ(err, std::string("qd: reader subprocess failed: ") + strerror(ENOENT) + "\n");
    EXPECT_EQ(fd, 12345);
  } else {
    // The spawn did not see the failure; the child exits with 127, which a
    // silenced wait turns into status 127 without a message.
    EXPECT_EQ(read_all(fd), "");
    EXPECT_EQ(wait_subprocess(child, "reader", false, true, true, false, nullptr), 127);
  }
}

TEST(PipeTest, DescriptorsAvoidClosedStandardStreams) {
  fflush(nullptr);
  pid_t tester = fork();
  if (tester == 0) {
    close(0);
    close(1);
    close(2);
    const char *args[] = {"sh", "-c", "echo through-pipe", nullptr};
    int fd = -1;
    pid_t child = create_pipe_in("reader", "/bin/sh", args, nullptr, false, true, false, &fd);
    if (child < 0) _exit(10);
    if (fd < 3) _exit(11);
    // The pipe's write end must not have taken a standard descriptor.
    for (int low = 0; low < 3; low++)
      if (fcntl(low, F_GETFD) != -1) _exit(12);
    if (read_all(fd) != "through-pipe\n") _exit(13);
    int sig = 0;
    if (wait_subprocess(child, "reader", false, true, true, false, &sig) != 0) _exit(14);
    _exit(0);
  }
  int status = 0;
  waitpid(tester, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A child that prints one line and then waits to be hung up.
pid_t start_waiting_child(int *fd) {
  const char *args[] = {"sh", "-c", "echo ready; exec sleep 30", nullptr};
  pid_t child = create_pipe_in("slave", "/bin/sh", args, nullptr, false, true, false, fd);
  if (child > 0) {
    char c;
    while (read(*fd, &c, 1) == 1 && c != '\n') {
    }
  }
  return child;
}

TEST(SlaveRegistryTest, GrowsPastInitialSizeAndHangsUpEveryChild) {
  std::vector<pid_t> children;
  std::vector<int> fds;
  for (int i = 0; i < 40; i++) {
    int fd = -1;
    pid_t child = start_waiting_child(&fd);
    ASSERT_GT(child, 0);
    children.push_back(child);
    fds.push_back(fd);
  }
  // Free some entries, so that registration reuses them.
  for (int i = 0; i < 3; i++) {
    kill(children[i], SIGKILL);
    close(fds[i]);
    int sig = 0;
    wait_subprocess(children[i], "slave", false, true, true, false, &sig);
    EXPECT_EQ(sig, SIGKILL);
    int fd = -1;
    children[i] = start_waiting_child(&fd);
    ASSERT_GT(children[i], 0);
    fds[i] = fd;
  }
  cleanup_slaves();
  // Give the children time to end (a minute in all, for a loaded machine);
  // one that does not is killed, so that a fault shows as a wrong signal
  // instead of a hang.
  int tries_left = 2400;
  for (size_t i = 0; i < children.size(); i++) {
    siginfo_t info;
    bool ended = false;
    while (!ended) {
      info.si_pid = 0;
      ended = waitid(P_PID, children[i], &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid == children[i];
      if (ended || tries_left-- <= 0) break;
      usleep(25000);
    }
    if (!ended) kill(children[i], SIGKILL);
  }
  for (size_t i = 0; i < children.size(); i++) {
    close(fds[i]);
    int sig = 0;
    EXPECT_EQ(wait_subprocess(children[i], "slave", false, true, true, false, &sig), 127);
    EXPECT_EQ(sig, SIGHUP) << "child " << i;
  }
}

TEST(SlaveRegistryTest, ChildStaysRegisteredWhenWaitingFails) {
  // A grandchild is no child of this process, so waiting for it fails. It
  // holds the write end of a pipe until it dies.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int ids[2];
  ASSERT_EQ(pipe(ids), 0);
  fflush(nullptr);
  pid_t middle = fork();
  if (middle == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      close(fds[0]);
      close(ids[0]);
      close(ids[1]);
      pause();
      _exit(0);
    }
    _exit(write(ids[1], &grandchild, sizeof grandchild) == sizeof grandchild ? 0 : 1);
  }
  close(fds[1]);
  close(ids[1]);
  pid_t grandchild = 0;
  ASSERT_EQ(read(ids[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  close(ids[0]);
  int status = 0;
  waitpid(middle, &status, 0);

  register_slave_subprocess(grandchild);
  int sig = -1;
  EXPECT_EQ(wait_subprocess(grandchild, "slave", false, true, true, false, &sig), 127);
  cleanup_slaves();
  // The hang-up ends the grandchild, which closes the pipe; a minute's
  // bound keeps a fault from hanging the test.
  struct pollfd p = {fds[0], POLLIN, 0};
  int ready = poll(&p, 1, 60000);
  EXPECT_EQ(ready, 1) << "the grandchild was not hung up";
  if (ready != 1) kill(grandchild, SIGKILL);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0);
  close(fds[0]);
}

TEST(SlaveRegistryTest, UnregisteredChildIsLeftAlone) {
  fflush(nullptr);
  pid_t kept = fork();
  if (kept == 0) {
    pause();
    _exit(0);
  }
  pid_t hung = fork();
  if (hung == 0) {
    pause();
    _exit(0);
  }
  register_slave_subprocess(kept);
  register_slave_subprocess(hung);
  unregister_slave_subprocess(kept);
  cleanup_slaves();
  int status = 0;
  ASSERT_EQ(waitpid(hung, &status, 0), hung);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  usleep(50000);
  EXPECT_EQ(waitpid(kept, &status, WNOHANG), 0) << "unregistered child was signalled";
  kill(kept, SIGKILL);
  waitpid(kept, &status, 0);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// A child that records a SIGHUP in a file, started by a forked process
// that then ends by a fatal signal or by exit; the child must be hung up
// either way.
class HangupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/subprocess_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // A child that was not hung up would run forever: end it here.
    struct stat st;
    FILE *fp = fopen((dir_ + "/ready").c_str(), "r");
    long pid = 0;
    if (fp) {
      if (fscanf(fp, "%ld", &pid) != 1) pid = 0;
      fclose(fp);
    }
    if (pid > 0 && stat((dir_ + "/hup").c_str(), &st) != 0) kill(static_cast<pid_t>(pid), SIGKILL);
    std::string rm = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
  }
  // Forks a process that starts the child, waits until it runs and then
  // calls finish; with terminate, SIGTERM is sent to the process once the
  // child runs. Returns the process's wait status.
  int run(void (*finish)(int fd), bool terminate) {
    std::string ready = dir_ + "/ready";
    std::string script = "trap 'echo hup > " + dir_ + "/hup; exit 0' HUP; echo $$ > " + ready +
                         "; while :; do sleep 0.05; done";
    fflush(nullptr);
    pid_t parent = fork();
    if (parent == 0) {
      const char *args[] = {"sh", "-c", script.c_str(), nullptr};
      int fd = -1;
      if (create_pipe_in("slave", "/bin/sh", args, nullptr, false, true, false, &fd) < 0) _exit(10);
      if (!wait_for_file(ready)) _exit(12);
      finish(fd);
      _exit(11);
    }
    int status = 0;
    if (terminate) {
      if (!wait_for_file(ready)) ADD_FAILURE() << "child never started";
      kill(parent, SIGTERM);
    }
    waitpid(parent, &status, 0);
    return status;
  }
  std::string dir_;
};

TEST_F(HangupTest, FatalSignalHangsUpRunningChild) {
  int status = run([](int fd) { read_all(fd); }, true);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(wait_for_file(dir_ + "/hup")) << "child got no SIGHUP";
}

TEST_F(HangupTest, ExitHangsUpRunningChild) {
  int status = run([](int) { exit(0); }, false);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(wait_for_file(dir_ + "/hup")) << "child got no SIGHUP";
}

}  // namespace
