// Ground: the refusals of --sandbox: the one decision whether a builtin
// that runs commands or writes files may act, and the one message for every
// refusal. What counts as a read outside the allowed directories is decided
// by the include path; the builtin that asked reports it here. Uses the
// options and the diagnostics.
#ifndef QD_GROUND_SANDBOX_H
#define QD_GROUND_SANDBOX_H

/// Reports that the builtin called as `caller` was refused by --sandbox,
/// at the current input location, and makes the exit status 1.
void sandbox_report(const char *caller);
/// Under --sandbox: reports the refusal of `caller` and returns true.
/// Without it: returns false and says nothing.
bool sandbox_refuses(const char *caller);

#endif
