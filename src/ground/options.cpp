// Ground: the command-line settings and their values before any option.
// Uses nothing.
#include "ground/options.h"

int nesting_limit = 1024;
uint64_t hash_table_size = 509;
int no_zoq_extensions = 0;
int prefix_all_builtins = 0;
int suppress_warnings = 0;
int max_debug_argument_length = 0;
int sync_output = 0;
int sandbox_mode = 0;
