// Builtins: the formatting family, the format builtin. Its directives are
// parsed here, checked against a fixed set of conversions and of flags,
// precision and length allowed with each, and handed to the C library's
// formatter rebuilt in one canonical form, so the library never sees a
// directive it could misread. May use the engine, the ground and the
// argument conventions.
#ifndef QD_BUILTINS_FORMAT_H
#define QD_BUILTINS_FORMAT_H

#include "engine/registry.h"
#include "ground/types.h"

/// One directive of a format string, as read by `parse_format_directive`.
struct format_directive {
  const char *end;      // first character after the directive (never past the NUL)
  bool width_star;      // width given by "*" (takes an argument)
  int width;            // written width; 0 when none (saturates at INT_MAX)
  bool precision_star;  // precision given by ".*" (takes an argument)
  int precision;        // written precision; -1 without "."; 0 for a lone "."
  char length;          // 'l' for long, 'h' for h or hh, 0 for none
  char conversion;      // the conversion character (NUL when cut off)
  char canonical[14];   // "%", flags in fixed order, "*", ".*" (not for %c),
                        // length as written, conversion, NUL
};

/// Reads the directive whose text starts at p, just after its "%" (p must
/// not point at a second "%"). Fills *d; returns true when the conversion
/// is accepted together with the flags, precision and length found.
bool parse_format_directive(const char *p, format_directive *d);

/// Converts a width, precision or integer argument (decimal, as strtol
/// does); warns about empty, trailing, leading-blank or overflowing text
/// and returns the value converted so far, truncated to int.
int arg_int(const char *text);
/// The same for a long; out-of-range text gives the long limit.
long arg_long(const char *text);
/// The same for a double (strtod: also hexadecimal, infinity and NaN).
double arg_double(const char *text);

/// Appends to obs the text of the format argv[0] applied to argv[1] to
/// argv[argc-1]; argc counts the format and its arguments (0: no format).
void expand_format(obstack *obs, int argc, token_data **argv);

/// The builtin format(format-string, arguments...).
/// The family's table.
extern const builtin_family format_family;

builtin_func qd_format;

#endif
