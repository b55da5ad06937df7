// Running the whole processor on one fuzz input in a child process.
//
// The processor keeps its state in globals and ends every run with exit(),
// so each input runs in a child process forked for it: the child calls the
// driver's main() on a command line, with the input as standard input,
// inside a fresh run directory (the only place the sandbox lets it touch).
// The child's coverage counters are copied back into the fuzzer when it
// exits, so the fuzzing stays coverage-guided. The targets that use this
// runner get their LLVMFuzzerInitialize from it.
//
// The parent judges how the child ended. A normal end of the program (any
// exit status) is fine. A run that is still calling macros after a short
// CPU budget is an endless expansion, which the language allows: it is cut
// off and earns no coverage. So is one that exceeds the memory or file-size
// budget. A run that has called no macro for seconds of CPU time is cut off
// too, and its input saved as slow-HASH with the artifacts, for a person to
// tell a hang from text that grew exponentially. Everything else is a
// finding and aborts the fuzzer, which then saves the input: a sanitizer
// report (including leaks found at exit) or a fault.
#ifndef QD_FUZZ_CHILD_H
#define QD_FUZZ_CHILD_H

#include <cstddef>
#include <cstdint>
#include <string>

/// Makes an empty run directory holding the fixture files that fuzz inputs
/// may include: "a" (definitions and a call), "inc" (text without a final
/// newline), "x" (empty) and the directory "d" with a file "d/x". unit is
/// the fuzz input, kept should a run of it turn out slow.
void child_begin(const uint8_t *unit, size_t size);
/// Adds a file to the run directory.
void child_write_file(const char *name, const uint8_t *data, size_t size);
/// Reads a file of the run directory; false when it does not exist.
bool child_read_file(const char *name, std::string *contents);
/// Removes the run directory and everything in it.
void child_end();

/// Runs the program with the null-terminated argument vector args (args[0]
/// included) and the given standard input, in the run directory, with its
/// standard output in the file stdout_name there, or where the fuzzer's
/// goes when that is null. Returns the exit status of a normal end, or -1
/// when the run was cut off for running away; aborts on a finding.
int child_run(const char *const *args, const uint8_t *input, size_t size,
              const char *stdout_name = nullptr);

/// The round trip of frozen files: runs the program with options (a
/// null-terminated list, without args[0]) followed by -R frozen -F and no
/// input, and aborts unless that run ends with status 0 and writes exactly
/// the file frozen, which must exist in the run directory. Reloading a
/// frozen file rebuilds the state that was saved, so saving it again gives
/// the same file.
void child_refreeze(const char *const *options, const char *frozen);

#endif
