// Engine: frozen state: writing the delimiters, the definitions and the
// diversions into a frozen file at the end of a run, and reading such a
// file back at start-up. The D records of the diversions are written by the
// output layer. May use the registry, the input and output layers, the
// include path, the symbol table and the ground.
#ifndef QD_ENGINE_FREEZE_H
#define QD_ENGINE_FREEZE_H

#include <cstdio>

#include "engine/symtab.h"
#include "ground/diag.h"
#include "ground/options.h"
#include "ground/types.h"

/// Writes the frozen state file name at the end of the run; afterwards all
/// diversions are empty. Every failure ends the run with status 1.
void produce_frozen_state(const char *name);
/// Reads the frozen state file name (found through the include path) at
/// start-up, instead of builtin_init. Every failure ends the run: status 63
/// for a version above 1, status 1 for everything else.
void reload_frozen_state(const char *name);

/// Reverses one bucket chain in place through `next`; returns its new head.
symbol *reverse_symbol_list(symbol *list);

/// Reports that the character expected is missing from the frozen file and
/// ends the run.
void issue_expect_message(int expected);

/// Reading state of one frozen file. While it is read, `current_file` names
/// it and `current_line` is the line of the character read last.
struct frozen_reader {
  FILE *file;             // the frozen file, open for reading (not owned)
  int character;          // current character; EOF at the end of the file
  bool advance_line;      // the next character read begins a new line
  char *buffer[2];        // the two strings of a record (owned)
  size_t buffer_size[2];  // allocated bytes of each buffer
};

/// Starts reading file: no current character yet, line count at its start.
void frozen_reader_init(frozen_reader *reader, FILE *file);
/// Releases the string buffers; the stream stays open.
void frozen_reader_free(frozen_reader *reader);
/// Reads the next character (EOF at the end) and returns it, counting lines.
int frozen_next_char(frozen_reader *reader);
/// Skips blank lines and comment lines; returns the first character of the
/// next directive, or EOF.
int frozen_next_directive(frozen_reader *reader);
/// Reads a decimal number starting at the current character (no digit gives
/// 0); negative selects the range down to -2147483648 and negates the value.
/// Leaves the first character after the digits current.
int32_t frozen_read_number(frozen_reader *reader, bool negative);
/// Ends the run with the expect message unless the current character is
/// expected.
void frozen_check_char(frozen_reader *reader, int expected);
/// Reads exactly length bytes into buffer which (0 or 1) and returns them
/// NUL-terminated; valid until the next read into the same buffer.
const char *frozen_read_string(frozen_reader *reader, int which, int32_t length);

#endif
