// The fatal-signal facility: a handler for the six termination signals that
// runs the registered clean-up actions, then lets the signal take effect.
//
// The handler may interrupt the program at any instruction and reads the
// action array; every update of it is ordered so that the handler never sees
// a slot that is not filled or an array that is not complete.
#include "fatal-signal.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "xalloc.h"

namespace {

typedef void (*action_t)();

// The fatal signals; an entry becomes -1 when its signal was ignored when the
// facility was first used.
int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, SIGXFSZ};
constexpr int num_fatal_signals = sizeof fatal_signals / sizeof fatal_signals[0];

bool fatal_signals_initialized = false;

// The registered actions. The handler reads the pointer and the count, so
// both are volatile and the count is only raised after the slot is filled.
action_t static_actions[32];
action_t *volatile actions = static_actions;
volatile sig_atomic_t actions_count = 0;
size_t actions_allocated = sizeof static_actions / sizeof static_actions[0];

// Previous action of each fatal signal, by signal number; valid for the
// enabled signals once the handlers are installed.
struct sigaction saved_sigactions[64];

bool fatal_signal_set_initialized = false;
sigset_t fatal_signal_set;

// Disables the signals that are being ignored, once.
void init_fatal_signals() {
  if (fatal_signals_initialized) return;
  for (int i = 0; i < num_fatal_signals; i++) {
    struct sigaction action;
    if (sigaction(fatal_signals[i], nullptr, &action) >= 0 && !(action.sa_flags & SA_SIGINFO) &&
        action.sa_handler == SIG_IGN)
      fatal_signals[i] = -1;
  }
  fatal_signals_initialized = true;
}

// Puts back the actions that were in place before the handlers; an ignoring
// action becomes the default, so that re-raising the signal ends the process.
void uninstall_handlers() {
  for (int i = 0; i < num_fatal_signals; i++) {
    int sig = fatal_signals[i];
    if (sig < 0) continue;
    struct sigaction action = saved_sigactions[sig];
    if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN)
      action.sa_handler = SIG_DFL;
    sigaction(sig, &action, nullptr);
  }
}

void fatal_signal_handler(int sig) {
  // Take each action off the array before running it: a nested signal that
  // enters the handler again never repeats an action that has started.
  for (;;) {
    sig_atomic_t n = actions_count;
    if (n <= 0) break;
    n--;
    actions_count = n;
    actions[n]();
  }
  uninstall_handlers();
  // The signal is not blocked while its handler runs (SA_NODEFER), so it is
  // delivered at once with its previous action.
  raise(sig);
}

void install_handlers() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = fatal_signal_handler;
  action.sa_flags = SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < num_fatal_signals; i++) {
    int sig = fatal_signals[i];
    if (sig < 0) continue;
    if (sig >= 64) abort();
    sigaction(sig, &action, &saved_sigactions[sig]);
  }
}

void init_fatal_signal_set() {
  if (fatal_signal_set_initialized) return;
  init_fatal_signals();
  sigemptyset(&fatal_signal_set);
  for (int i = 0; i < num_fatal_signals; i++)
    if (fatal_signals[i] >= 0) sigaddset(&fatal_signal_set, fatal_signals[i]);
  fatal_signal_set_initialized = true;
}

}  // namespace

void at_fatal_signal(action_t action) {
  static bool handlers_installed = false;
  if (!handlers_installed) {
    init_fatal_signals();
    install_handlers();
    handlers_installed = true;
  }
  if (static_cast<size_t>(actions_count) == actions_allocated) {
    // Fill the larger array before publishing it, and publish its size
    // after it; the handler only ever reads slots below the count.
    action_t *old_actions = actions;
    size_t new_allocated = 2 * actions_allocated;
    action_t *new_actions = static_cast<action_t *>(xnmalloc(new_allocated, sizeof *new_actions));
    for (size_t k = 0; k < actions_allocated; k++) new_actions[k] = old_actions[k];
    std::atomic_signal_fence(std::memory_order_seq_cst);
    actions = new_actions;
    actions_allocated = new_allocated;
    if (old_actions != static_actions) free(old_actions);
  }
  actions[actions_count] = action;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  actions_count = actions_count + 1;
}

void block_fatal_signals() {
  init_fatal_signal_set();
  sigprocmask(SIG_BLOCK, &fatal_signal_set, nullptr);
}

void unblock_fatal_signals() {
  init_fatal_signal_set();
  sigprocmask(SIG_UNBLOCK, &fatal_signal_set, nullptr);
}
