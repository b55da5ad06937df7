// Stack-overflow detection: SIGSEGV is handled on an alternate signal stack,
// and a fault at an address in or just beyond the stack counts as overflow.
#include "c-stack.h"

#include <signal.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "error.h"
#include "xalloc.h"

namespace {

alignas(16) char alternate_signal_stack[8192];
void (*segv_action)(int);
const char *stack_overflow_message;
void (*overflow_report)();

// Address of the main stack near its start (seen at installation), and
// its size limit.
uintptr_t stack_base;
uintptr_t stack_size;
bool stack_grows_down;

__attribute__((noinline)) bool find_direction(const volatile char *outer) {
  volatile char inner = 0;
  return &inner < outer;
}

[[noreturn]] void die(int signo) {
  segv_action(signo);
  write_stderr_raw(program_name);
  write_stderr_raw(": ");
  write_stderr_raw(stack_overflow_message);
  write_stderr_raw("\n");
  if (overflow_report) overflow_report();
  _exit(exit_failure);
}

void segv_handler(int signo, siginfo_t *info, void *context) {
  (void)context;
  if (info->si_code > 0) {
    uintptr_t fault = reinterpret_cast<uintptr_t>(info->si_addr);
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Distance from the lowest address of the stack, with one page of slack
    // beyond the end the stack grows toward: the page just past a full
    // stack is where an overflowing call faults.
    uintptr_t lowest = stack_grows_down ? stack_base - stack_size : stack_base;
    uintptr_t distance = fault - lowest;
    if (stack_grows_down) distance += page;
    if (distance < stack_size + page) signo = 0;
  }
  die(signo);
}

}  // namespace

void c_stack_set_report(void (*report)()) { overflow_report = report; }

int c_stack_action(void (*action)(int)) {
  stack_t st;
  st.ss_sp = alternate_signal_stack;
  st.ss_size = sizeof alternate_signal_stack;
  st.ss_flags = 0;
  if (sigaltstack(&st, nullptr) != 0) return -1;

  volatile char here = 0;
  stack_grows_down = find_direction(&here);
  stack_base = reinterpret_cast<uintptr_t>(&here);
  struct rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    stack_size = rl.rlim_cur;
  else
    stack_size = static_cast<uintptr_t>(1) << 30;

  segv_action = action;
  stack_overflow_message = "stack overflow";

  struct sigaction act;
  memset(&act, 0, sizeof act);
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_NODEFER | SA_ONSTACK | SA_RESETHAND | SA_SIGINFO;
  act.sa_sigaction = segv_handler;
  return sigaction(SIGSEGV, &act, nullptr);
}
