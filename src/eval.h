// Arithmetic: the integer expression evaluator behind eval, incr and decr.
#ifndef QD_EVAL_H
#define QD_EVAL_H

#include "qd.h"

/// Evaluates text; stores the value and returns false, or reports the
/// error and returns true.
bool evaluate(const char *text, int32_t *value);

builtin_func qd_eval, qd_incr, qd_decr;

#endif
