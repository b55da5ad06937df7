// Unit tests of the format builtin's pieces: which directives the parser
// accepts, how it rewrites them into the canonical form handed to the C
// library, and the conversions of numeric arguments with their warnings.
#include "builtins/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

// Checks how the text after a "%" is parsed and how argument strings become numbers. The parser
// fills a format_directive: a rebuilt directive in which width and precision have become stars,
// their values in separate fields, and a pointer to where the scan stopped. The later tests pass
// strings to arg_int, arg_long and arg_double and compare both the number and the exact warning on
// stderr.
struct directive_case {
  const char *text;  // what follows the "%"
  bool accepted;
  const char *canonical;  // checked when accepted
  const char *rest;       // text after the directive
};

// Written widths and precisions turn into stars, so 5.3f becomes %*.*f and the numbers 5 and 3
// have to be passed as arguments. The c conversion has no precision and gets one star. Flags come
// out in the order ' + - space 0 #, which makes "--++5G" into %+-*.*G.
TEST(FormatDirective, AcceptedDirectivesAreRewrittenCanonically) {
  const directive_case cases[] = {
      {"d", true, "%*.*d", ""},
      {"i", true, "%*.*i", ""},
      {"s|", true, "%*.*s", "|"},
      {"c", true, "%*c", ""},
      {"-3c", true, "%-*c", ""},
      {"5.3f", true, "%*.*f", ""},
      {"ld", true, "%*.*ld", ""},
      {"lx", true, "%*.*lx", ""},
      {"lf", true, "%*.*lf", ""},
      {"hd", true, "%*.*hd", ""},
      {"hhd", true, "%*.*hhd", ""},
      {"hhx", true, "%*.*hhx", ""},
      {"*.*hhu", true, "%*.*hhu", ""},
      {"'d", true, "%'*.*d", ""},
      {"'f", true, "%'*.*f", ""},
      {"#x", true, "%#*.*x", ""},
      {"#o", true, "%#*.*o", ""},
      {"#a", true, "%#*.*a", ""},
      {"#g", true, "%#*.*g", ""},
      {" d", true, "% *.*d", ""},
      {"+e", true, "%+*.*e", ""},
      {"05d", true, "%0*.*d", ""},
      {"0X", true, "%0*.*X", ""},
      {"-s", true, "%-*.*s", ""},
      // every flag, in any order and repeated, comes out once in fixed order
      {"#0- +'f", true, "%'+- 0#*.*f", ""},
      {"--++5G", true, "%+-*.*G", ""},
      {"0-d", true, "%-0*.*d", ""},
      {"#'#f", true, "%'#*.*f", ""},
      {"A", true, "%*.*A", ""},
      {"E", true, "%*.*E", ""},
      {"F", true, "%*.*F", ""},
      {"u", true, "%*.*u", ""},
  };
  for (const directive_case &c : cases) {
    SCOPED_TRACE(c.text);
    format_directive d;
    // A rejected directive ends the test here, as its canonical text would mean nothing.
    ASSERT_TRUE(parse_format_directive(c.text, &d));
    EXPECT_STREQ(d.canonical, c.canonical);
    // The end pointer stands just after the conversion letter, so for "s|" it points at the bar.
    EXPECT_STREQ(d.end, c.rest);
  }
}

// A refused directive still sets the end pointer, so the place where the scan stopped is known.
// The character taken as the conversion is consumed: in lld the second l is that character and d
// is left over, and in hhhd it is the third h. At the end of the string the pointer stays on the
// NUL and does not pass it.
TEST(FormatDirective, DisallowedCombinationsAreRejected) {
  const directive_case cases[] = {
      // flags
      {"'a", false, nullptr, ""},
      {"'c", false, nullptr, ""},
      {"'e", false, nullptr, ""},
      {"'o", false, nullptr, ""},
      {"'s", false, nullptr, ""},
      {"'x", false, nullptr, ""},
      {"'X", false, nullptr, ""},
      {"+c", false, nullptr, ""},
      {"+o", false, nullptr, ""},
      {"+s", false, nullptr, ""},
      {"+u", false, nullptr, ""},
      {"+x", false, nullptr, ""},
      {" X", false, nullptr, ""},
      {" u", false, nullptr, ""},
      {"0c", false, nullptr, ""},
      {"05s", false, nullptr, ""},
      {"#c", false, nullptr, ""},
      {"#d", false, nullptr, ""},
      {"#i", false, nullptr, ""},
      {"#s", false, nullptr, ""},
      {"#u", false, nullptr, ""},
      // precision
      {".3c", false, nullptr, ""},
      {".c", false, nullptr, ""},
      // length
      {"lc", false, nullptr, ""},
      {"ls", false, nullptr, ""},
      {"hf", false, nullptr, ""},
      {"hhs", false, nullptr, ""},
      {"ha", false, nullptr, ""},
      {"hE", false, nullptr, ""},
      {"hG", false, nullptr, ""},
      {"hc", false, nullptr, ""},
      // no such length modifier or conversion: the letter is the conversion
      {"lld", false, nullptr, "d"},
      {"hhhd", false, nullptr, "d"},
      {"zd", false, nullptr, "d"},
      {"jd", false, nullptr, "d"},
      {"td", false, nullptr, "d"},
      {"Lf", false, nullptr, "f"},
      {"qd", false, nullptr, "d"},
      {"n", false, nullptr, ""},
      {"p", false, nullptr, ""},
      {"%", false, nullptr, ""},
      {"\xe9", false, nullptr, ""},
      {"5\xe9x", false, nullptr, "x"},
      // cut off by the end of the string: the scan stops at the NUL
      {"", false, nullptr, ""},
      {"-5.", false, nullptr, ""},
      {"l", false, nullptr, ""},
  };
  for (const directive_case &c : cases) {
    SCOPED_TRACE(c.text);
    format_directive d;
    EXPECT_FALSE(parse_format_directive(c.text, &d));
    EXPECT_STREQ(d.end, c.rest);
  }
}

// A missing precision is -1, which printf treats as not given, while a lone dot means 0. A star
// sets its flag and leaves the number at 0. Digits are decimal even after a leading zero: in
// -08.010x the 0 is a flag, the width is 8 and the precision is 10. Numbers too large for an int
// stop at INT_MAX.
TEST(FormatDirective, WidthAndPrecision) {
  const struct {
    const char *text;
    bool width_star;
    int width;
    bool precision_star;
    int precision;
  } cases[] = {
      {"d", false, 0, false, -1},
      {"12d", false, 12, false, -1},
      {".f", false, 0, false, 0},
      {".3s", false, 0, false, 3},
      {"7.2f", false, 7, false, 2},
      {"*d", true, 0, false, -1},
      {".*f", false, 0, true, 0},
      {"*.*s", true, 0, true, 0},
      {"-08.010x", false, 8, false, 10},
      {"99999999999d", false, INT_MAX, false, -1},  // saturates
      {".99999999999f", false, 0, false, INT_MAX},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    format_directive d;
    // The result is not looked at; this test compares the parsed fields alone.
    parse_format_directive(c.text, &d);
    EXPECT_EQ(d.width_star, c.width_star);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.precision_star, c.precision_star);
    EXPECT_EQ(d.precision, c.precision);
  }
}

// Sets the program name that begins each expected warning. The directive tests above compare no
// messages and do without it.
class FormatArgTest : public testing::Test {
 protected:
  void SetUp() override { program_name = "qd"; }
};

// The value is a long so that one row type serves both the int and the long table.
struct int_case {
  const char *text;
  long value;
  const char *err;
};

// An int argument keeps the low 32 bits of a long: 4294967308 is 2**32+12 and gives 12, and
// LONG_MAX has all its low bits set and gives -1. Numbers are decimal, so 0x10 stops at the x and
// gives 0. At most one message appears, and leading white space takes precedence over overflow.
TEST_F(FormatArgTest, IntAndLongArguments) {
  const int_case int_cases[] = {
      {"12", 12, ""},
      {"-5", -5, ""},
      {"+7", 7, ""},
      {"", 0, "qd: empty string treated as 0\n"},
      {"12abc", 12, "qd: non-numeric argument 12abc\n"},
      {"12 ", 12, "qd: non-numeric argument 12 \n"},
      {"x", 0, "qd: non-numeric argument x\n"},
      {"0x10", 0, "qd: non-numeric argument 0x10\n"},
      {" 12", 12, "qd: leading whitespace ignored\n"},
      {"2147483647", INT_MAX, ""},
      {"2147483648", INT_MIN, "qd: numeric overflow detected\n"},  // truncated to int
      {"-2147483649", INT_MAX, "qd: numeric overflow detected\n"},
      {"4294967308", 12, "qd: numeric overflow detected\n"},
      {"99999999999999999999", -1, "qd: numeric overflow detected\n"},  // LONG_MAX, truncated
      {" 2147483648", INT_MIN, "qd: leading whitespace ignored\n"},     // only one message
  };
  for (const int_case &c : int_cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStderr();
    int value = arg_int(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(value, c.value);
  }

  // Here 2147483648 fits and passes without a warning, so long must have 64 bits. Beyond that
  // range the result stays at LONG_MAX or LONG_MIN.
  const int_case long_cases[] = {
      {"2147483648", 2147483648L, ""},
      {"-9223372036854775808", LONG_MIN, ""},
      {"99999999999999999999", LONG_MAX, "qd: numeric overflow detected\n"},
      {"-99999999999999999999", LONG_MIN, "qd: numeric overflow detected\n"},
      {"", 0, "qd: empty string treated as 0\n"},
      {"7z", 7, "qd: non-numeric argument 7z\n"},
      {"\t7", 7, "qd: leading whitespace ignored\n"},
  };
  for (const int_case &c : long_cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStderr();
    long value = arg_long(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(value, c.value);
  }
}

// Unlike the integer conversions, this one accepts 0x10 as 16. Infinity can come from the text
// itself, without a warning, or from a number beyond the range of double such as 1e400, with one.
TEST_F(FormatArgTest, DoubleArguments) {
  const struct {
    const char *text;
    double value;
    const char *err;
  } cases[] = {
      {"3.25", 3.25, ""},
      {"0x10", 16.0, ""},  // hexadecimal floating constant
      {"1e3", 1000.0, ""},
      {"inf", INFINITY, ""},
      {"-INFINITY", -INFINITY, ""},
      {"1e400", INFINITY, "qd: numeric overflow detected\n"},
      {"", 0.0, "qd: empty string treated as 0\n"},
      {"2.5x", 2.5, "qd: non-numeric argument 2.5x\n"},
      {" 1", 1.0, "qd: leading whitespace ignored\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStderr();
    double value = arg_double(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    // Exact comparison works because each finite value in the table has an exact binary form.
    EXPECT_EQ(value, c.value);
  }
  // NaN compares unequal even to itself, so it cannot be a row of the table and needs isnan.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(std::isnan(arg_double("nan")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
