// Output: the current destination of expanded text, the write paths and
// sync lines. Diversions, their memory buffers and temporary files are
// still to come; until then the destination is always standard output.
#include "output.h"

#include <cerrno>
#include <cstring>

#include "builtin.h"
#include "input.h"

int sync_output = 0;
int output_current_line = 0;
int current_diversion = 0;

namespace {

/// One diversion; diversion 0 is standard output.
struct diversion {
  FILE *file;  // stream of the diversion
  int divnum;  // diversion number
  int size;    // allocated size of the memory buffer
  int used;    // bytes held
};

diversion div0;
diversion *output_diversion;  // receives output; null while discarding
FILE *output_file;            // stream receiving output, or null
char *output_cursor;          // next free byte of the memory buffer, or null
int output_unused;            // free bytes after output_cursor

bool output_at_line_start = true;

void output_character_helper(int c);

// Single-byte write, on the hot path of all output: a test and a store.
inline void output_character(int c) {
  if (output_file)
    putc(c, output_file);
  else if (output_unused == 0)
    output_character_helper(c);
  else {
    *output_cursor++ = static_cast<char>(c);
    output_unused--;
  }
}

void output_character_helper(int c) {
  // Memory diversions arrive with the diversion layer.
  putc(c, stdout);
}

}  // namespace

void output_init() {
  div0.file = stdout;
  div0.divnum = 0;
  output_diversion = &div0;
  output_file = stdout;
  output_cursor = nullptr;
  output_unused = 0;
}

void output_exit() {}

void output_text(const char *text, int length) {
  if (!output_diversion || length == 0) return;
  if (output_file) {
    if (fwrite(text, length, 1, output_file) != 1)
      qd_error(1, errno, "ERROR: copying inserted file");
  } else {
    memcpy(output_cursor, text, length);
    output_cursor += length;
    output_unused -= length;
  }
}

void shipout_text(obstack *obs, const char *text, int length, int line) {
  if (obs) {
    obstack_grow(obs, text, length);
    return;
  }
  if (!output_diversion) return;
  if (!sync_output) {
    if (length > 8) {
      output_text(text, length);
    } else {
      for (int i = 0; i < length; i++) output_character(static_cast<unsigned char>(text[i]));
    }
    return;
  }
  if (output_at_line_start) {
    output_at_line_start = false;
    output_current_line++;
    if (output_current_line != line) {
      for (const char *p = "#line "; *p; p++) output_character(*p);
      for (const char *p = ntoa(line, 10); *p; p++) output_character(*p);
      if (output_current_line < 1 && current_file[0] != '\0') {
        output_character(' ');
        output_character('"');
        for (const char *p = current_file; *p; p++)
          output_character(static_cast<unsigned char>(*p));
        output_character('"');
      }
      output_character('\n');
      output_current_line = line;
    }
  }
  for (int i = 0; i < length; i++) {
    if (output_at_line_start) {
      output_at_line_start = false;
      output_current_line++;
    }
    output_character(static_cast<unsigned char>(text[i]));
    if (text[i] == '\n') output_at_line_start = true;
  }
}

void make_diversion(int) {}
void insert_diversion(int) {}
void undivert_all() {}
void insert_file(FILE *) {}
void freeze_diversions(FILE *) {}
void qd_divert(obstack *, int, token_data **) { qd_error(1, 0, "divert: not built yet"); }
void qd_divnum(obstack *, int, token_data **) { qd_error(1, 0, "divnum: not built yet"); }
void qd_undivert(obstack *, int, token_data **) { qd_error(1, 0, "undivert: not built yet"); }
