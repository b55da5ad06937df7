// Ground: the settings chosen on the command line. The driver sets them
// before any input is read; the layers above only read them.
#ifndef QD_GROUND_OPTIONS_H
#define QD_GROUND_OPTIONS_H

#include <cstdint>

extern int nesting_limit;              // -L; 0 or below: no limit
extern uint64_t hash_table_size;       // -H
extern int no_zoq_extensions;          // -G sets 1, -g sets 0
extern int prefix_all_builtins;        // -P
extern int suppress_warnings;          // -Q
extern int max_debug_argument_length;  // -l; 0: no limit
extern int sync_output;                // -s: write sync lines
extern int sandbox_mode;               // --sandbox: input may not run, write or read outside

#endif
