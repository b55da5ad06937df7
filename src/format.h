// Formatting: the format builtin.
#ifndef QD_FORMAT_H
#define QD_FORMAT_H

#include "qd.h"

/// Appends the formatted text of argv[0] (the format) and its arguments.
void expand_format(obstack *obs, int argc, token_data **argv);

builtin_func qd_format;

#endif
