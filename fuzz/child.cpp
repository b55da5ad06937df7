// The fork-per-input runner of the processor targets; see child.h.
//
// Forking the fuzzer itself for every input is slow: its address space is
// large, and fork copies its page tables. So LLVMFuzzerInitialize, which
// runs before the fuzzer has set anything up, forks a small run server
// first; the server forks one worker per input, and the worker runs the
// program. The three share one page: the command line of the next run,
// the worker's final state and its coverage counters.
#include "child.h"

#include <fcntl.h>
#include <ftw.h>
#include <getopt.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/macro.h"
#include "sandbox.h"

int qd_driver_main(int argc, char **argv);

// The inline 8-bit coverage counters of the whole program, as the linker
// lays them out; the same addresses in the fuzzer, the server and workers.
extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

// The sanitizers keep the fault signals to themselves, so a fault in the
// processor is reported with its stack instead of through the program's own
// one-line handler. An allocation beyond 512 MiB fails as it would when
// memory runs out, which the program reports as "memory exhausted".
extern "C" const char *__asan_default_options() {
  return "handle_segv=2:handle_sigbus=2:handle_sigfpe=2:handle_sigill=2:handle_abort=2:"
         "allow_user_segv_handler=0:allocator_may_return_null=1:max_allocation_size_mb=512";
}

namespace {

// Budgets of one run.
constexpr long kTickMicroseconds = 10000;     // CPU time between two checks
constexpr int kRunawayTicks = 30;             // still calling macros after this: endless
constexpr int kRecentTicks = 5;               // "still calling": a call this recently
int slow_ticks = 200;  // no macro call for this long: slow (QD_FUZZ_PATIENCE seconds)
constexpr size_t kMemoryLimit = 768u << 20;   // bytes allocated beyond the server's own
constexpr rlim_t kFileSizeLimit = 64u << 20;  // largest file: diversions, output
constexpr rlim_t kCpuLimitSeconds = 30;       // last resort; the ticks come first
constexpr rlim_t kStackLimit = 256u << 20;    // room for deep eval nesting under ASan
constexpr unsigned kLeakCheckEvery = 8;       // runs per leak check

/// How the worker ended, as it records it in the shared page.
enum child_state : int {
  STATE_STARTED,    // running, or ended without passing through exit()
  STATE_EXITED,     // the program called exit(); coverage copied
  STATE_RUNAWAY,    // cut off: still expanding after the CPU budget
  STATE_RESOURCE,   // cut off: memory budget exceeded
  STATE_SANITIZER,  // a sanitizer reported an error
  STATE_SLOW,       // cut off: no macro call for slow_ticks
};

/// The page shared by the fuzzer, the server and the workers.
struct shared_page {
  char args[8192];      // the next command line: NUL-terminated arguments
  int argc;             // how many
  char stdout_name[256];  // the file of the run directory for standard output, or ""
  int wait_status;      // the worker's status as waitpid gave it
  bool check_leaks;     // the worker runs the leak check at exit
  volatile int state;   // child_state
  uint8_t counters[1];  // the worker's coverage counters at exit
};

shared_page *shared = nullptr;
size_t counter_count = 0;
int input_fd = -1;     // the memory file that holds standard input
int request_fd = -1;   // fuzzer to server: one byte per run
int reply_fd = -1;     // server to fuzzer: one byte when the worker ended
int report_fd = -1;    // the fuzzer's standard error, for reports
bool discard_stdout = false;  // -close_fd_mask says the program's output is not wanted
pid_t fuzzer_pid = 0;
char artifact_prefix[4096] = "./";  // libFuzzer's -artifact_prefix
const uint8_t *current_unit = nullptr;  // the fuzz input of the current run
size_t current_unit_size = 0;
char base_dir[4096];
char run_dir[4096];
char tmp_dir[4096];

// State of the worker's budget checks.
volatile int ticks = 0;
volatile int last_progress_tick = 0;
volatile int last_call_id = 0;
size_t memory_baseline = 0;
unsigned malloc_count = 0;

[[noreturn]] void die(const char *what) {
  perror(what);
  abort();
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

void remove_tree(const char *dir) {
  if (access(dir, F_OK) == 0 && nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
    die("remove run directory");
}

pid_t server_pid = 0;

/// At the fuzzer's exit: the server, seeing its requests end, exits; it is
/// reaped, so that the fuzzer's CPU time includes the server's and the
/// workers'.
void stop_server() {
  if (getpid() != fuzzer_pid) return;
  close(request_fd);
  while (waitpid(server_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  remove_tree(base_dir);
}

void write_fixture(const char *name, const char *text) {
  child_write_file(name, reinterpret_cast<const uint8_t *>(text), strlen(text));
}

void write_message(const char *text) {
  if (write(report_fd, text, strlen(text)) < 0) return;
}

// ---------------------------------------------------------------------------
// The worker.

/// SIGPROF every kTickMicroseconds of CPU time: cuts off an endless
/// expansion, and a run that has stopped calling macros for long. The
/// latter may be stuck, or may be copying text that grew exponentially
/// (the language allows both), so its input is kept for a look, with the
/// stack of the place where it spends its time.
void on_tick(int) {
  int now = ticks + 1;
  ticks = now;
  int id = macro_call_id;
  if (id != last_call_id) {
    last_call_id = id;
    last_progress_tick = now;
  }
  if (now >= kRunawayTicks && now - last_progress_tick <= kRecentTicks) {
    shared->state = STATE_RUNAWAY;
    _exit(0);
  }
  if (now - last_progress_tick >= slow_ticks) {
    shared->state = STATE_SLOW;
    write_message("qd-fuzz: no macro call for too long (QD_FUZZ_PATIENCE), in:\n");
    __sanitizer_print_stack_trace();
    _exit(0);
  }
}

void on_malloc(const volatile void *, size_t size) {
  if (size < (1u << 20) && ++malloc_count % 64 != 0) return;
  if (size > kMemoryLimit ||
      __sanitizer_get_current_allocated_bytes() > memory_baseline + kMemoryLimit) {
    shared->state = STATE_RESOURCE;
    _exit(0);
  }
}

void on_free(const volatile void *) {}

/// Runs last among the exit handlers of the program (it is registered
/// before them), checks for leaks, and ends the worker, so that the exit
/// handlers inherited from the fuzzer never run in it.
void on_exit_handler(int status, void *) {
  memcpy(shared->counters, __start___sancov_cntrs, counter_count);
  shared->state = STATE_EXITED;
  if (shared->check_leaks && __lsan_do_recoverable_leak_check() != 0)
    shared->state = STATE_SANITIZER;
  _exit(status);
}

void on_death() { shared->state = STATE_SANITIZER; }

void set_limit(int resource, rlim_t soft) {
  struct rlimit rl;
  if (getrlimit(resource, &rl) != 0) return;
  if (rl.rlim_max != RLIM_INFINITY && soft > rl.rlim_max) soft = rl.rlim_max;
  rl.rlim_cur = soft;
  setrlimit(resource, &rl);
}

[[noreturn]] void run_worker(pid_t server) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != server) _exit(0);
  close(request_fd);
  close(reply_fd);

  if (dup2(input_fd, STDIN_FILENO) < 0) _exit(120);
  if (chdir(run_dir) != 0) _exit(121);
  // Output nobody reads goes to a file all the same, so that the file-size
  // budget stops a run whose text grows exponentially.
  const char *out = shared->stdout_name[0] != '\0' ? shared->stdout_name
                    : discard_stdout               ? "stdout"
                                                   : nullptr;
  if (out != nullptr) {
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(122);
    close(fd);
  }
  setenv("TMPDIR", tmp_dir, 1);
  unsetenv("QDPATH");
  sandbox_set_root(run_dir);

  set_limit(RLIMIT_FSIZE, kFileSizeLimit);
  set_limit(RLIMIT_CPU, kCpuLimitSeconds);
  set_limit(RLIMIT_STACK, kStackLimit);
  set_limit(RLIMIT_CORE, 0);

  // Reports go to a file named after the worker, which the server copies
  // to the fuzzer's standard error: the program closes its standard error
  // at exit, before the leak check runs.
  char report_path[4200];
  snprintf(report_path, sizeof report_path, "%s/report", base_dir);
  __sanitizer_set_report_path(report_path);
  memory_baseline = __sanitizer_get_current_allocated_bytes();
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  __sanitizer_set_death_callback(on_death);
  on_exit(on_exit_handler, nullptr);

  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = on_tick;
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  sigaction(SIGPROF, &act, nullptr);
  struct itimerval timer = {{0, kTickMicroseconds}, {0, kTickMicroseconds}};
  setitimer(ITIMER_PROF, &timer, nullptr);

  char **argv = static_cast<char **>(calloc(static_cast<size_t>(shared->argc) + 1, sizeof *argv));
  char *arg = shared->args;
  for (int i = 0; i < shared->argc; i++, arg += strlen(arg) + 1) argv[i] = arg;
  optind = 0;  // a fresh start for getopt
  qd_driver_main(shared->argc, argv);
  exit(0);
}

// ---------------------------------------------------------------------------
// The server: one worker per request, waited for before the reply.

/// Copies the sanitizer report of worker pid, if it wrote one, to the
/// fuzzer's standard error.
void copy_report(pid_t pid) {
  char path[4200];
  snprintf(path, sizeof path, "%s/report.%d", base_dir, static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    if (write(report_fd, buf, static_cast<size_t>(n)) != n) break;
  close(fd);
  unlink(path);
}

[[noreturn]] void serve(int close_fd_mask) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != fuzzer_pid) _exit(0);
  int null_fd = open("/dev/null", O_RDWR);
  discard_stdout = close_fd_mask & 1;
  if (close_fd_mask & 1) dup2(null_fd, STDOUT_FILENO);
  if (close_fd_mask & 2) dup2(null_fd, STDERR_FILENO);
  close(null_fd);

  for (;;) {
    char request;
    ssize_t r = read(request_fd, &request, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) _exit(0);
    shared->state = STATE_STARTED;
    pid_t server = getpid();
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) run_worker(server);
    int status;
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) die("waitpid");
    shared->wait_status = status;
    copy_report(pid);
    if (write(reply_fd, &request, 1) != 1) _exit(0);
  }
}

void start_server(int close_fd_mask) {
  counter_count = static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
  size_t bytes = sizeof(shared_page) + counter_count;
  void *page = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) die("mmap");
  shared = static_cast<shared_page *>(page);

  input_fd = memfd_create("qd-fuzz-input", MFD_CLOEXEC);
  if (input_fd < 0) die("memfd_create");
  report_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
  if (report_fd < 0) die("dup");

  const char *tmp = getenv("TMPDIR");
  snprintf(base_dir, sizeof base_dir, "%s/qd-fuzz-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (mkdtemp(base_dir) == nullptr) die("mkdtemp");
  snprintf(run_dir, sizeof run_dir, "%s/run", base_dir);
  snprintf(tmp_dir, sizeof tmp_dir, "%s/tmp", run_dir);

  int requests[2], replies[2];
  if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) die("pipe");
  fuzzer_pid = getpid();
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    close(requests[1]);
    close(replies[0]);
    request_fd = requests[0];
    reply_fd = replies[1];
    serve(close_fd_mask);
  }
  close(requests[0]);
  close(replies[1]);
  request_fd = requests[1];
  reply_fd = replies[0];
  server_pid = pid;
  atexit(stop_server);
}

/// Keeps the current fuzz input as slow-HASH next to libFuzzer's artifacts.
void save_slow_unit() {
  uint64_t hash = 14695981039346656037u;  // FNV-1a
  for (size_t i = 0; i < current_unit_size; i++) hash = (hash ^ current_unit[i]) * 1099511628211u;
  char path[4200];
  snprintf(path, sizeof path, "%sslow-%016llx", artifact_prefix,
           static_cast<unsigned long long>(hash));
  FILE *fp = fopen(path, "wbe");
  if (fp == nullptr) return;
  fwrite(current_unit, 1, current_unit_size, fp);
  fclose(fp);
  fprintf(stderr, "qd-fuzz: slow input saved as %s\n", path);
}

const char *state_name(int state) {
  switch (state) {
    case STATE_STARTED:
      return "ended without exit()";
    case STATE_SANITIZER:
      return "sanitizer report";
    default:
      return "unexpected state";
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  int close_fd_mask = 0;
  for (int i = 1; i < *argc; i++) {
    const char *arg = (*argv)[i];
    if (strncmp(arg, "-close_fd_mask=", 15) == 0) close_fd_mask = atoi(arg + 15);
    if (strncmp(arg, "-artifact_prefix=", 17) == 0)
      snprintf(artifact_prefix, sizeof artifact_prefix, "%s", arg + 17);
  }
  // To look at a slow input, allow more than 2 s without a macro call.
  if (const char *patience = getenv("QD_FUZZ_PATIENCE"))
    slow_ticks = static_cast<int>(atof(patience) * 1e6 / kTickMicroseconds);
  start_server(close_fd_mask);
  return 0;
}

void child_begin(const uint8_t *unit, size_t size) {
  current_unit = unit;
  current_unit_size = size;
  remove_tree(run_dir);
  if (mkdir(run_dir, 0700) != 0 || mkdir(tmp_dir, 0700) != 0) die("mkdir run directory");
  write_fixture("a", "define(`fx', `[$1]')dnl\nfx(a)\n");
  write_fixture("inc", "`inc' len(inc)");
  write_fixture("x", "");
  char d[4200];
  snprintf(d, sizeof d, "%s/d", run_dir);
  if (mkdir(d, 0700) != 0) die("mkdir d");
  write_fixture("d/x", "divert(1)d/x\ndivert\n");
}

void child_write_file(const char *name, const uint8_t *data, size_t size) {
  char path[8200];
  snprintf(path, sizeof path, "%s/%s", run_dir, name);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) die(path);
  while (size > 0) {
    ssize_t w = write(fd, data, size);
    if (w <= 0) die(path);
    data += w;
    size -= static_cast<size_t>(w);
  }
  close(fd);
}

bool child_read_file(const char *name, std::string *contents) {
  char path[8200];
  snprintf(path, sizeof path, "%s/%s", run_dir, name);
  FILE *fp = fopen(path, "rbe");
  if (fp == nullptr) return false;
  contents->clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) contents->append(buf, n);
  fclose(fp);
  return true;
}

void child_end() { remove_tree(run_dir); }

int child_run(const char *const *args, const uint8_t *input, size_t size,
              const char *stdout_name) {
  snprintf(shared->stdout_name, sizeof shared->stdout_name, "%s", stdout_name ? stdout_name : "");
  size_t used = 0;
  int argc = 0;
  for (; args[argc]; argc++) {
    size_t n = strlen(args[argc]) + 1;
    if (used + n > sizeof shared->args) die("command line too long");
    memcpy(shared->args + used, args[argc], n);
    used += n;
  }
  shared->argc = argc;
  // The leak check costs more than the rest of a run: it is made for one run
  // in kLeakCheckEvery, and for every run when QD_FUZZ_LEAKS is set (to go
  // through a whole corpus).
  static unsigned runs = 0;
  static const bool every_run = getenv("QD_FUZZ_LEAKS") != nullptr;
  shared->check_leaks = every_run || runs++ % kLeakCheckEvery == 0;
  if (ftruncate(input_fd, 0) != 0) die("ftruncate");
  if (size > 0 && pwrite(input_fd, input, size, 0) != static_cast<ssize_t>(size)) die("pwrite");
  if (lseek(input_fd, 0, SEEK_SET) != 0) die("lseek");

  char request = 'r';
  if (write(request_fd, &request, 1) != 1) die("run server gone");
  ssize_t r;
  while ((r = read(reply_fd, &request, 1)) < 0 && errno == EINTR) {
  }
  if (r != 1) die("run server gone");

  int status = shared->wait_status;
  int state = shared->state;
  if (state == STATE_EXITED && WIFEXITED(status)) {
    for (size_t i = 0; i < counter_count; i++) {
      unsigned sum = __start___sancov_cntrs[i] + shared->counters[i];
      __start___sancov_cntrs[i] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
    }
    return WEXITSTATUS(status);
  }
  if (state == STATE_RUNAWAY || state == STATE_RESOURCE) return -1;
  if (state == STATE_SLOW) {
    save_slow_unit();
    return -1;
  }
  // A diversion file or the debug file grew past the file-size budget.
  if (state == STATE_STARTED && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return -1;

  if (WIFSIGNALED(status))
    fprintf(stderr, "qd-fuzz: worker: %s, killed by signal %d\n", state_name(state),
            WTERMSIG(status));
  else
    fprintf(stderr, "qd-fuzz: worker: %s, exit status %d\n", state_name(state),
            WEXITSTATUS(status));
  stop_server();
  abort();
}

void child_refreeze(const char *const *options, const char *frozen) {
  const char *args[64];
  int n = 0;
  args[n++] = "qd";
  for (; *options && n < 58; options++) args[n++] = *options;
  args[n++] = "-R";
  args[n++] = frozen;
  args[n++] = "-F";
  args[n++] = "refrozen.qdf";
  args[n] = nullptr;
  std::string first, second;
  if (!child_read_file(frozen, &first)) die(frozen);
  int status = child_run(args, nullptr, 0);
  if (status < 0) return;  // cut off for its resources
  const char *what = nullptr;
  if (status != 0)
    what = "reloading the frozen file fails";
  else if (!child_read_file("refrozen.qdf", &second))
    what = "no frozen file after reloading";
  else if (first != second)
    what = "the frozen file written after reloading differs";
  if (what == nullptr) return;
  size_t at = 0;
  while (at < first.size() && at < second.size() && first[at] == second[at]) at++;
  fprintf(stderr, "qd-fuzz: %s (exit status %d, sizes %zu and %zu, first difference at %zu)\n",
          what, status, first.size(), second.size(), at);
  stop_server();
  abort();
}
