// Stack-overflow detection on an alternate signal stack.
#ifndef QD_C_STACK_H
#define QD_C_STACK_H

/// Installs detection; the action runs with 0 for an overflow or the signal
/// number for another fault. 0 on success.
int c_stack_action(void (*action)(int));

#endif
