// Temporary directories, their registered files and descriptors, and the
// fatal-signal clean-up that removes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "clean-temp.h"
#include "fatal-signal.h"
#include "tmpdir.h"

namespace {

// Runs body in a forked child, which ends with body's result as exit status
// (or by a signal); returns the wait status. The facility's state is
// process-wide and signals end the process, so each scenario gets its own.
int run_in_child(const std::function<int()> &body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool write_text(const std::string &path, const char *text) {
  FILE *fp = fopen(path.c_str(), "w");
  if (!fp) return false;
  fputs(text, fp);
  return fclose(fp) == 0;
}

// A scratch directory for one test, with TMPDIR pointing at it.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/clean_temp_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    scratch_ = tmpl;
    const char *old = getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (old) old_tmpdir_ = old;
    setenv("TMPDIR", scratch_.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_)
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::string rm = "rm -rf '" + scratch_ + "'";
    ASSERT_EQ(system(rm.c_str()), 0);
  }
  std::string scratch_;
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
};

std::string system_tmp() {
  struct stat st;
  return stat("/var/tmp/", &st) == 0 && S_ISDIR(st.st_mode) ? "/var/tmp" : "/tmp";
}

TEST_F(TempDirTest, PathSearchChoosesDirectoryAndPrefix) {
  write_text(scratch_ + "/plainfile", "x");
  struct row {
    const char *tmpdir;  // value of TMPDIR, null: unset
    const char *dir;
    const char *prefix;
    bool try_tmpdir;
    std::string want;
  };
  const row rows[] = {
      {"/tmp///", nullptr, "qd-", true, "/tmp/qd-XXXXXX"},
      {"/", nullptr, "qd-", true, "/qd-XXXXXX"},
      {nullptr, nullptr, "qd-", true, system_tmp() + "/qd-XXXXXX"},
      {"PLAIN", nullptr, "qd-", true, system_tmp() + "/qd-XXXXXX"},
      {"/no/such/dir", nullptr, "qd-", true, system_tmp() + "/qd-XXXXXX"},
      {"/no/such/dir", "/tmp/", "qd-", true, "/tmp/qd-XXXXXX"},
      {"/tmp", "SCRATCH", "qd-", true, "/tmp/qd-XXXXXX"},
      {"/tmp", "/no/such/dir//", "qd-", false, "/no/such/dir/qd-XXXXXX"},
      {"/tmp", "SCRATCH", "abcdefgh", false, "SCRATCH/abcdeXXXXXX"},
      {"/tmp", "SCRATCH", "", false, "SCRATCH/fileXXXXXX"},
      {"/tmp", "SCRATCH", nullptr, false, "SCRATCH/fileXXXXXX"},
  };
  auto fill = [&](std::string s) {
    for (const char *key : {"SCRATCH", "PLAIN"}) {
      size_t at = s.find(key);
      if (at != std::string::npos)
        s.replace(at, strlen(key),
                  std::string(key) == "PLAIN" ? scratch_ + "/plainfile" : scratch_);
    }
    return s;
  };
  for (const row &r : rows) {
    if (r.tmpdir)
      setenv("TMPDIR", fill(r.tmpdir).c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::string dir = r.dir ? fill(r.dir) : "";
    char buffer[1024];
    ASSERT_EQ(
        path_search(buffer, sizeof buffer, r.dir ? dir.c_str() : nullptr, r.prefix, r.try_tmpdir),
        0)
        << "TMPDIR " << (r.tmpdir ? r.tmpdir : "unset") << ", dir " << dir;
    EXPECT_EQ(buffer, fill(r.want)) << "TMPDIR " << (r.tmpdir ? r.tmpdir : "unset");
  }
}

TEST_F(TempDirTest, PathSearchNeedsRoomForTheWholeTemplate) {
  // "/tmp" "/" "qd-" "XXXXXX" NUL: 4 + 1 + 3 + 6 + 1 = 15 bytes.
  char buffer[32];
  EXPECT_EQ(path_search(buffer, 15, "/tmp", "qd-", false), 0);
  EXPECT_STREQ(buffer, "/tmp/qd-XXXXXX");
  errno = 0;
  EXPECT_EQ(path_search(buffer, 14, "/tmp", "qd-", false), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(TempDirTest, CreateFailsWhenTemplateExceedsBuffer) {
  // An existing directory whose name alone is longer than 1024 bytes.
  std::string deep = scratch_;
  std::string part(200, 'd');
  for (int i = 0; i < 6; i++) {
    deep += "/" + part;
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  setenv("TMPDIR", deep.c_str(), 1);
  testing::internal::CaptureStderr();
  temp_dir *dir = create_temp_dir("qd-", nullptr, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dir, nullptr);
  EXPECT_EQ(err, std::string("qd: cannot find a temporary directory, try setting $TMPDIR: ") +
                     strerror(EINVAL) + "\n");
}

TEST_F(TempDirTest, CreateReportsMkdtempFailureWithTemplate) {
  testing::internal::CaptureStderr();
  temp_dir *dir = create_temp_dir("qd-", (scratch_ + "/missing").c_str(), true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dir, nullptr);
  EXPECT_EQ(err, "qd: cannot create a temporary directory using template \"" + scratch_ +
                     "/missing/qd-XXXXXX\": " + strerror(ENOENT) + "\n");
}

TEST_F(TempDirTest, DirectoryAndRegisteredFilesAreRemoved) {
  temp_dir *dir = create_temp_dir("qd-", nullptr, true);
  ASSERT_NE(dir, nullptr);
  std::string name = dir->dir_name;
  ASSERT_EQ(name.size(), scratch_.size() + strlen("/qd-XXXXXX"));
  EXPECT_EQ(name.compare(0, scratch_.size() + 4, scratch_ + "/qd-"), 0);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string a = name + "/a", b = name + "/b", gone = name + "/never-created";
  register_temp_file(dir, a.c_str());
  register_temp_file(dir, b.c_str());
  register_temp_file(dir, gone.c_str());
  ASSERT_TRUE(write_text(a, "a"));
  ASSERT_TRUE(write_text(b, "b"));

  testing::internal::CaptureStderr();
  // A registered file that does not exist is no failure.
  EXPECT_EQ(cleanup_temp_file(dir, gone.c_str()), 0);
  EXPECT_EQ(cleanup_temp_file(dir, a.c_str()), 0);
  EXPECT_FALSE(exists(a));
  EXPECT_EQ(cleanup_temp_dir(dir), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(exists(b));
  EXPECT_FALSE(exists(name));
}

TEST_F(TempDirTest, FileNamesAreASetAndUnregisteredFilesStay) {
  temp_dir *dir = create_temp_dir("qd-", nullptr, true);
  ASSERT_NE(dir, nullptr);
  std::string name = dir->dir_name;
  std::string kept = name + "/kept";
  // Registered twice, but a set holds it once: one unregistering forgets it.
  register_temp_file(dir, kept.c_str());
  register_temp_file(dir, kept.c_str());
  unregister_temp_file(dir, kept.c_str());
  unregister_temp_file(dir, (name + "/unknown").c_str());
  ASSERT_TRUE(write_text(kept, "k"));

  testing::internal::CaptureStderr();
  EXPECT_NE(cleanup_temp_dir(dir), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qd: cannot remove temporary directory " + name + ": " + strerror(ENOTEMPTY) + "\n");
  EXPECT_TRUE(exists(kept));
}

TEST_F(TempDirTest, RemovalFailuresAreReportedOnlyWhenVerbose) {
  for (bool verbose : {true, false}) {
    temp_dir *dir = create_temp_dir("qd-", nullptr, verbose);
    ASSERT_NE(dir, nullptr);
    std::string name = dir->dir_name;
    // A directory in place of a registered file cannot be unlinked.
    std::string sub = name + "/sub";
    register_temp_file(dir, sub.c_str());
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    testing::internal::CaptureStderr();
    int result = cleanup_temp_dir(dir);
    std::string err = testing::internal::GetCapturedStderr();
    if (verbose) {
      EXPECT_NE(result, 0);
      EXPECT_EQ(err.rfind("qd: cannot remove temporary file " + sub + ": ", 0), 0u) << err;
      EXPECT_NE(err.find("qd: cannot remove temporary directory " + name + ": "), std::string::npos)
          << err;
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(err, "");
    }
    rmdir(sub.c_str());
    rmdir(name.c_str());
  }
}

TEST_F(TempDirTest, TemporaryStreamsAvoidStandardDescriptors) {
  std::string path = scratch_ + "/stream";
  int status = run_in_child([&] {
    close(0);
    close(1);
    close(2);
    FILE *fp = fopen_temp(path.c_str(), "w+");
    if (!fp) return 10;
    if (fileno(fp) < 3) return 11;
    if (fputs("data", fp) < 0) return 12;
    if (close_stream_temp(fp) != 0) return 13;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  FILE *fp = fopen(path.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  char buf[16] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf - 1, fp), 4u);
  fclose(fp);
  EXPECT_STREQ(buf, "data");

  errno = 0;
  EXPECT_EQ(fopen_temp((scratch_ + "/missing/stream").c_str(), "r+"), nullptr);
  EXPECT_EQ(errno, ENOENT);

  // A write that fails only when the buffer is flushed at the close.
  FILE *full = fopen_temp("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  fputs("lost", full);
  errno = 0;
  EXPECT_EQ(close_stream_temp(full), -1);
  EXPECT_EQ(errno, ENOSPC);
}

// The clean-up on a fatal signal: everything registered is gone and the
// process still ends by the signal.
TEST_F(TempDirTest, FatalSignalRemovesDirectoryAndFiles) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(report[0]);
      temp_dir *dir = create_temp_dir("qd-", nullptr, true);
      if (!dir) _exit(10);
      std::string base = dir->dir_name;
      for (const char *leaf : {"/one", "/two"}) {
        std::string f = base + leaf;
        register_temp_file(dir, f.c_str());
        if (!write_text(f, "x")) _exit(11);
      }
      std::string open_file = base + "/open";
      register_temp_file(dir, open_file.c_str());
      FILE *fp = fopen_temp(open_file.c_str(), "w+");
      if (!fp || fputs("pending", fp) < 0) _exit(12);
      std::string msg = base + "\n";
      if (write(report[1], msg.data(), msg.size()) < 0) _exit(13);
      for (;;) pause();
    }
    close(report[1]);
    char buf[2048];
    ssize_t n = read(report[0], buf, sizeof buf);
    close(report[0]);
    ASSERT_GT(n, 1) << "child gave no directory for signal " << sig;
    std::string name(buf, n - 1);
    ASSERT_TRUE(exists(name + "/one"));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(exists(name)) << "left behind after signal " << sig;
  }
}

// Directories removed in the middle and at the end of the registry free
// their slots; the directories made later and those still in use are all
// removed by a fatal signal.
TEST_F(TempDirTest, FatalSignalRemovesEveryDirectoryStillInUse) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    std::string names;
    auto make = [&](bool keep) {
      temp_dir *dir = create_temp_dir("qd-", nullptr, true);
      if (!dir) _exit(10);
      std::string f = std::string(dir->dir_name) + "/file";
      register_temp_file(dir, f.c_str());
      if (!write_text(f, "x")) _exit(11);
      if (keep) names += std::string(dir->dir_name) + "\n";
      return dir;
    };
    make(true);
    temp_dir *middle = make(false);
    temp_dir *last = make(false);
    if (cleanup_temp_dir(middle) != 0 || cleanup_temp_dir(last) != 0) _exit(12);
    make(true);
    make(true);
    make(true);
    if (write(report[1], names.data(), names.size()) < 0) _exit(13);
    close(report[1]);
    for (;;) pause();
  }
  close(report[1]);
  std::string names;
  char buf[1024];
  ssize_t n;
  while ((n = read(report[0], buf, sizeof buf)) > 0) names.append(buf, n);
  close(report[0]);
  std::vector<std::string> dirs;
  for (size_t at = 0, nl; (nl = names.find('\n', at)) != std::string::npos; at = nl + 1)
    dirs.push_back(names.substr(at, nl - at));
  ASSERT_EQ(dirs.size(), 4u) << names;
  for (const std::string &d : dirs) ASSERT_TRUE(exists(d + "/file")) << d;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  for (const std::string &d : dirs) EXPECT_FALSE(exists(d)) << "left behind: " << d;
}

// Runs in a freshly started process (the death test re-executes the test
// program), so that the facility is first used after SIGPIPE was ignored.
TEST(FatalSignalFreshTest, SignalIgnoredAtStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The parent picks the scratch directory; the re-executed child inherits
  // it through the environment.
  if (!getenv("CLEAN_TEMP_TEST_SCRATCH")) {
    char tmpl[] = "/tmp/clean_temp_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("CLEAN_TEMP_TEST_SCRATCH", tmpl, 1);
  }
  std::string scratch = getenv("CLEAN_TEMP_TEST_SCRATCH");
  std::string name_file = scratch + "/name";
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);
        setenv("TMPDIR", scratch.c_str(), 1);
        temp_dir *dir = create_temp_dir("qd-", nullptr, true);
        if (!dir) _exit(10);
        if (!write_text(name_file, dir->dir_name)) _exit(11);
        // Writing to a pipe nobody reads gives EPIPE instead of running the
        // clean-up and ending the process.
        int fds[2];
        if (pipe(fds) != 0) _exit(12);
        close(fds[0]);
        if (write(fds[1], "x", 1) != -1 || errno != EPIPE) _exit(13);
        struct sigaction sa;
        sigaction(SIGPIPE, nullptr, &sa);
        if (sa.sa_handler != SIG_IGN) _exit(14);
        if (!exists(dir->dir_name)) _exit(15);
        // Blocking the fatal signals leaves the ignored one alone.
        block_fatal_signals();
        sigset_t mask;
        sigprocmask(SIG_SETMASK, nullptr, &mask);
        if (sigismember(&mask, SIGPIPE) || !sigismember(&mask, SIGTERM)) _exit(16);
        unblock_fatal_signals();
        // The other fatal signals still clean up.
        raise(SIGTERM);
        _exit(17);
      },
      testing::KilledBySignal(SIGTERM), "");
  FILE *fp = fopen(name_file.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  char buf[1024] = {};
  ASSERT_NE(fgets(buf, sizeof buf, fp), nullptr);
  fclose(fp);
  EXPECT_EQ(std::string(buf).rfind(scratch + "/qd-", 0), 0u) << buf;
  EXPECT_FALSE(exists(buf));
  std::string rm = "rm -rf '" + scratch + "'";
  EXPECT_EQ(system(rm.c_str()), 0);
  unsetenv("CLEAN_TEMP_TEST_SCRATCH");
}

// Actions write their number to this descriptor.
int action_fd = -1;
template <int N>
void numbered_action() {
  char c = static_cast<char>('A' + N);
  if (write(action_fd, &c, 1) < 0) _exit(20);
}

void reentering_action() {
  if (write(action_fd, "!", 1) < 0) _exit(20);
  // A second fatal signal while the clean-up runs enters the handler again.
  raise(SIGINT);
}

std::string run_actions(const std::function<void()> &register_actions, int *status) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    action_fd = fds[1];
    register_actions();
    raise(SIGTERM);
    _exit(30);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  waitpid(pid, status, 0);
  return out;
}

TEST(FatalSignalTest, ActionsRunNewestFirstAndOnlyOnce) {
  int status = 0;
  std::string out = run_actions(
      [] {
        at_fatal_signal(numbered_action<0>);
        at_fatal_signal(numbered_action<1>);
        at_fatal_signal(reentering_action);
        at_fatal_signal(numbered_action<2>);
      },
      &status);
  // The nested SIGINT finishes the remaining actions and ends the process.
  EXPECT_EQ(out, "C!BA");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

// The handler that was in place before the facility: it records its call
// and ends the process with a status of its own.
void previous_handler(int) {
  if (write(action_fd, "P", 1) < 0) _exit(20);
  _exit(42);
}

TEST(FatalSignalTest, SignalIsRaisedAgainWithThePreviousAction) {
  int status = 0;
  std::string out = run_actions(
      [] {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = previous_handler;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        at_fatal_signal(numbered_action<0>);
      },
      &status);
  EXPECT_EQ(out, "AP");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(FatalSignalTest, IgnoringPreviousActionBecomesTheDefault) {
  int status = 0;
  std::string out = run_actions(
      [] {
        // The facility is first used while SIGTERM is still handled by
        // default; it is ignored only when the handlers are installed, so
        // the action saved for it ignores the signal.
        block_fatal_signals();
        unblock_fatal_signals();
        signal(SIGTERM, SIG_IGN);
        at_fatal_signal(numbered_action<0>);
      },
      &status);
  EXPECT_EQ(out, "A");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

template <int... N>
void register_many(std::integer_sequence<int, N...>) {
  (at_fatal_signal(numbered_action<N>), ...);
}

TEST(FatalSignalTest, ActionArrayGrowsPastItsInitialSize) {
  int status = 0;
  std::string out =
      run_actions([] { register_many(std::make_integer_sequence<int, 40>()); }, &status);
  std::string want;
  for (int i = 39; i >= 0; i--) want += static_cast<char>('A' + i);
  EXPECT_EQ(out, want);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
