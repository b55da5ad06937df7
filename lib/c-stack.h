// Stack-overflow detection on an alternate signal stack.
#ifndef QD_C_STACK_H
#define QD_C_STACK_H

/// Installs detection; the action runs with 0 for an overflow or the signal
/// number for another fault. 0 on success.
int c_stack_action(void (*action)(int));
/// Sets a routine to run after the stack-overflow message, before the run
/// ends; it runs in the signal handler, on the alternate stack, and may
/// use only async-signal-safe calls. Null (the default): none.
void c_stack_set_report(void (*report)());

#endif
