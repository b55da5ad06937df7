// Unit tests of the expression evaluator: the lexer's number and operator
// rules, precedence and associativity, 32-bit wrap-around, the hidden
// errors of dead || and && operands, and every error message.
#include "builtins/eval.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>

namespace {

// Tests the evaluator from its tokens up to its finished messages, mostly from tables of an
// expression and what it must give. Token tests call eval_init_lex and then eval_lex, which keep
// their place in the globals eval_text and last_text, so the text must be set before a token is
// read. Tests of evaluate capture stderr around each call and compare its result, its value and
// the exact text printed. The quick evaluator is checked against fixed cases and, on random
// expressions, against parse_expression. The fixture sets program_name, which begins each message,
// and clears retcode, which an invalid operator sets to 1.
class EvalTest : public testing::Test {
 protected:
  void SetUp() override {
    program_name = "qd";
    retcode = 0;
  }
  // retcode is a global that outlives the fixture, so a value left here would reach whatever runs
  // next in the process.
  void TearDown() override { retcode = 0; }
};

// One text and the first token the lexer must find in it. A null rest leaves the position
// unchecked, as the tables do for TOK_ERROR.
struct lex_case {
  const char *text;
  eval_token kind;
  int32_t value;     // checked for TOK_NUMBER only
  const char *rest;  // eval_text after the token
};

TEST_F(EvalTest, LexerNumbersAndRadixPrefixes) {
  // Worked values: 0r36:zZ is 35*36 + 35 = 1295, 4294967297 is 2^32 + 1 and so wraps to 1, and
  // 0xdeadbeef is 3735928559 - 2^32 = -559038737. Radix 1 skips leading zeros and then counts
  // ones, stopping at the first other character. A bare prefix such as 0x or 0r2: is the number 0,
  // but a radix outside 1 to 36 or a missing colon is an error.
  const lex_case cases[] = {
      {"42", TOK_NUMBER, 42, ""},
      {"  \t\n\v\f\r7 ", TOK_NUMBER, 7, " "},
      {"0", TOK_NUMBER, 0, ""},
      {"017", TOK_NUMBER, 15, ""},
      {"08", TOK_NUMBER, 0, "8"},  // 8 is no octal digit and is not consumed
      {"0x1F", TOK_NUMBER, 31, ""},
      {"0XfF", TOK_NUMBER, 255, ""},
      {"0x", TOK_NUMBER, 0, ""},
      {"0xg", TOK_NUMBER, 0, "g"},
      {"0b101", TOK_NUMBER, 5, ""},
      {"0B102", TOK_NUMBER, 2, "2"},
      {"0r36:zZ", TOK_NUMBER, 1295, ""},
      {"0R16:ff", TOK_NUMBER, 255, ""},
      {"0r2:", TOK_NUMBER, 0, ""},
      {"0r1:111", TOK_NUMBER, 3, ""},
      {"0r1:00111", TOK_NUMBER, 3, ""},
      {"0r1:1101", TOK_NUMBER, 2, "01"},  // zeros count only in front
      {"0r1:12", TOK_NUMBER, 1, "2"},
      {"12abc", TOK_NUMBER, 12, "abc"},
      {"4294967297", TOK_NUMBER, 1, ""},  // wraps to 32 bits
      {"0xdeadbeef", TOK_NUMBER, -559038737, ""},
      {"0r37:1", TOK_ERROR, 0, nullptr},
      {"0r0:1", TOK_ERROR, 0, nullptr},
      {"0r:1", TOK_ERROR, 0, nullptr},
      {"0r16", TOK_ERROR, 0, nullptr},
      {"0r99999999999999999999:1", TOK_ERROR, 0, nullptr},
  };
  for (const lex_case &c : cases) {
    SCOPED_TRACE(c.text);
    eval_init_lex(c.text);
    // No case expects -12345, so a lexer that returns TOK_NUMBER without storing a value is
    // caught.
    int32_t value = -12345;
    ASSERT_EQ(eval_lex(&value), c.kind);
    if (c.kind == TOK_NUMBER) {
      EXPECT_EQ(value, c.value);
    }
    if (c.rest) {
      // The std::string makes this a comparison of contents; two plain pointers would be compared
      // by address.
      EXPECT_EQ(std::string(eval_text), c.rest);
    }
  }
}

TEST_F(EvalTest, LexerOperators) {
  // The operators that end in a stray "=", and the doubled "++" and "--", come out as one
  // TOK_BADOP with all their characters consumed: ">>=" leaves nothing. "**=" and "===" differ:
  // the lexer takes the two-character operator and leaves the "=" to be read as the next token.
  const lex_case cases[] = {
      {"+", TOK_PLUS, 0, ""},
      {"++1", TOK_BADOP, 0, "1"},
      {"+=", TOK_BADOP, 0, ""},
      {"-", TOK_MINUS, 0, ""},
      {"--", TOK_BADOP, 0, ""},
      {"-=", TOK_BADOP, 0, ""},
      {"*", TOK_TIMES, 0, ""},
      {"**", TOK_POWER, 0, ""},
      {"*=", TOK_BADOP, 0, ""},
      {"**=", TOK_POWER, 0, "="},
      {"/", TOK_DIVIDE, 0, ""},
      {"/=", TOK_BADOP, 0, ""},
      {"%", TOK_MODULO, 0, ""},
      {"%=", TOK_BADOP, 0, ""},
      {"=", TOK_ASSIGN, 0, ""},
      {"==", TOK_EQ, 0, ""},
      {"===", TOK_EQ, 0, "="},
      {"!", TOK_LNOT, 0, ""},
      {"!=", TOK_NE, 0, ""},
      {"~", TOK_NOT, 0, ""},
      {">", TOK_GT, 0, ""},
      {">=", TOK_GE, 0, ""},
      {">>", TOK_RSHIFT, 0, ""},
      {">>=", TOK_BADOP, 0, ""},
      {"<", TOK_LT, 0, ""},
      {"<=", TOK_LE, 0, ""},
      {"<<", TOK_LSHIFT, 0, ""},
      {"<<=", TOK_BADOP, 0, ""},
      {"&", TOK_AND, 0, ""},
      {"&&", TOK_LAND, 0, ""},
      {"&=", TOK_BADOP, 0, ""},
      {"|", TOK_OR, 0, ""},
      {"||", TOK_LOR, 0, ""},
      {"|=", TOK_BADOP, 0, ""},
      {"^", TOK_XOR, 0, ""},
      {"^=", TOK_BADOP, 0, ""},
      {"(", TOK_LPAREN, 0, ""},
      {")", TOK_RPAREN, 0, ""},
      {"", TOK_EOT, 0, ""},
      {" \t\n", TOK_EOT, 0, ""},
      {"$", TOK_ERROR, 0, nullptr},
      {"a", TOK_ERROR, 0, nullptr},
      {"\xff", TOK_ERROR, 0, nullptr},
  };
  for (const lex_case &c : cases) {
    SCOPED_TRACE(c.text);
    eval_init_lex(c.text);
    // No case in this table is a number, so value is only a place for eval_lex to write to and is
    // not checked.
    int32_t value;
    ASSERT_EQ(eval_lex(&value), c.kind);
    if (c.rest) {
      EXPECT_EQ(std::string(eval_text), c.rest);
    }
  }
}

TEST_F(EvalTest, UndoPushesBackExactlyOneToken) {
  const char *text = "1  <= 2";
  eval_init_lex(text);
  int32_t value;
  ASSERT_EQ(eval_lex(&value), TOK_NUMBER);
  ASSERT_EQ(eval_lex(&value), TOK_LE);
  // Both sides are plain pointers, so this compares positions, not text. The "<" stands at offset
  // 3, after "1" and two spaces.
  EXPECT_EQ(last_text, text + 3);  // after the white space
  eval_undo();
  EXPECT_EQ(eval_text, text + 3);
  // Reading the same token again and then going on to 2 and the end shows that the undo moved the
  // position back without disturbing what follows.
  ASSERT_EQ(eval_lex(&value), TOK_LE);
  ASSERT_EQ(eval_lex(&value), TOK_NUMBER);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(eval_lex(&value), TOK_EOT);
}

struct value_case {
  const char *expr;
  int32_t value;
};

TEST_F(EvalTest, PrecedenceAssociativityAndWrapAround) {
  // Some groupings worth tracing: 2**3**2 is 2**9 = 512, since powers group to the right; -2**2 is
  // (-2)**2 = 4, since a sign binds tighter than a power; 6 & 2 == 2 is 6 & 1 = 0, since equality
  // binds tighter than "&"; and 3 < 2 < 1 is 0 < 1 = 1. For shifts the count is taken modulo 32,
  // so 256>>36 is 256>>4 = 16 and 1<<-1 is 1<<31. The minimum is written as -2147483647 - 1
  // because 2147483648 does not fit an int literal.
  const value_case cases[] = {
      // precedence and associativity
      {"2+3*4", 14},
      {"(2+3)*4", 20},
      {"10-4-3", 3},
      {"2**3**2", 512},
      {"-2**2", 4},
      {"- -1", 1},
      {"-+~!0", 2},
      {"!0", 1},
      {"!7", 0},
      {"~0", -1},
      {"1 | 6 ^ 3 & 5", 7},  // 1 | (6 ^ (3 & 5))
      {"1 + 1 << 2", 8},
      {"1 << 2 < 5", 1},
      {"3 > 2 == 2", 0},
      {"6 & 2 == 2", 0},
      {"3 < 2 < 1", 1},
      {"3 >= 3", 1},
      {"-1 < 0", 1},  // signed comparison
      {"2 <= 1", 0},
      {"1 != 2", 1},
      {"1 == 2", 0},
      {"0 || 0", 0},
      {"3 || 0", 1},
      {"2 && 3", 1},
      {"2 && 0", 0},
      {"1 || 1 && 0", 1},
      {"((((7))))", 7},
      {"  1 + 2  ", 3},
      // division truncates toward zero, remainder takes the sign of the dividend
      {"7/2", 3},
      {"-7/2", -3},
      {"-7%2", -1},
      {"7%-2", 1},
      {"7/-1", -7},
      {"7%-1", 0},
      {"0**1", 0},
      {"5**0", 1},
      {"(-1)**3", -1},
      // 32-bit wrap-around, never a trap
      {"2147483647+1", -2147483647 - 1},
      {"-2147483648", -2147483647 - 1},
      {"-(-2147483647-1)", -2147483647 - 1},
      {"-2147483648-1", 2147483647},
      {"-2147483648/-1", -2147483647 - 1},
      {"-2147483648%-1", 0},
      {"65536*65536", 0},
      {"2147483647*2", -2},
      {"4294967296", 0},
      {"2**31", -2147483647 - 1},
      {"2**32", 0},
      {"3**40", 689956897},
      {"-7**11", -1977326743},
      {"1<<31", -2147483647 - 1},
      {"1<<32", 1},  // only the low five bits of the count
      {"1<<33", 2},
      {"1<<-1", -2147483647 - 1},
      {"256>>36", 16},
      {"-8>>1", -4},
      {"-1>>31", -1},
      {"-2147483648>>31", -1},
      {"0x7fffffff>>30", 1},
      // radix prefixes inside expressions
      {"0x1F + 0b101 + 017", 51},
      {"0r36:zZ", 1295},
      {"0r1:00111", 3},
      {"0x", 0},
  };
  for (const value_case &c : cases) {
    SCOPED_TRACE(c.expr);
    // Googletest allows one stderr capture at a time, so each must be ended by GetCapturedStderr
    // before the next pass begins another.
    testing::internal::CaptureStderr();
    int32_t value = -12345;
    // evaluate returns true on failure and stores the result through the pointer.
    bool failed = evaluate(c.expr, &value);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(failed);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(err, "");
  }
  EXPECT_EQ(retcode, 0);
}

struct error_case {
  const char *expr;
  const char *message;  // without the program name and the expression
};

TEST_F(EvalTest, ErrorsNameTheExpressionAsWritten) {
  // The same bad token gets a different message by position: "$" as the very first token is a
  // plain bad expression, but after an operator, a sign or a parenthesis it is bad input. An
  // invalid operator where ")" is due, as in (1 ^= 2), is reported as the missing parenthesis and
  // leaves retcode alone. 08 is read as 0 followed by 8, hence excess input. In the dead operands,
  // 1 || 1/0*5 leaves "*5" over and 1 || (1/0) leaves ")".
  const error_case cases[] = {
      {"1/0", "divide by zero in eval"},
      {"0**0", "divide by zero in eval"},
      {"1%0", "modulo by zero in eval"},
      {"2**-1", "negative exponent in eval"},
      {"0**-1", "negative exponent in eval"},  // not a division by zero
      {"1 +", "bad expression in eval"},
      {" ", "bad expression in eval"},
      {"$", "bad expression in eval"},
      {"0r37:1", "bad expression in eval"},
      {"0r0:1", "bad expression in eval"},
      {")", "bad expression in eval"},
      {"*2", "bad expression in eval"},
      {"(1", "bad expression in eval (missing right parenthesis)"},
      {"(1 2)", "bad expression in eval (missing right parenthesis)"},
      {"(1 ^= 2)", "bad expression in eval (missing right parenthesis)"},
      {"1 + $", "bad expression in eval (bad input)"},
      {"12abc", "bad expression in eval (bad input)"},
      {"-$", "bad expression in eval (bad input)"},
      {"($", "bad expression in eval (bad input)"},
      {"(1 $", "bad expression in eval (bad input)"},
      {"1 || $", "bad expression in eval (bad input)"},
      {"1)", "bad expression in eval (excess input)"},
      {"08", "bad expression in eval (excess input)"},
      {"1 2", "bad expression in eval (excess input)"},
      {"0r1:1101", "bad expression in eval (excess input)"},
      // an error inside a dead operand ends that operand where it was
      // found; the text after it is left over
      {"1 || 1/0*5", "bad expression in eval (excess input)"},
      {"1 || (1/0)", "bad expression in eval (excess input)"},
      // arithmetic errors of a live operand, and other errors of a dead
      // one, are reported
      {"0 || 1/0", "divide by zero in eval"},
      {"1 && 2**-1", "negative exponent in eval"},
      {"1 || 1 +", "bad expression in eval"},
      {"0 && (1", "bad expression in eval (missing right parenthesis)"},
  };
  for (const error_case &c : cases) {
    SCOPED_TRACE(c.expr);
    testing::internal::CaptureStderr();
    int32_t value;
    bool failed = evaluate(c.expr, &value);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed);
    // The expression is repeated exactly, spaces included, so the case " " ends in a colon and two
    // spaces.
    EXPECT_EQ(err, std::string("qd: ") + c.message + ": " + c.expr + "\n");
  }
  EXPECT_EQ(retcode, 0);  // none of these fails the run by itself
}

TEST_F(EvalTest, InvalidOperatorFailsTheRun) {
  // The bad operator appears in each place a token can be wanted: at the start, after an operand,
  // after a binary operator and after "**".
  for (const char *expr : {"--1", "1 += 2", "1 + += 2", "1 >>= 2", "2 ** -= 1", "x ||= 1"}) {
    SCOPED_TRACE(expr);
    // Cleared for each expression, since the 1 left by the previous one would hide a missing
    // update and break the case that expects 0.
    retcode = 0;
    testing::internal::CaptureStderr();
    int32_t value;
    bool failed = evaluate(expr, &value);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed);
    // The first token x is already an error, so "||=" is not reached and the run is not marked as
    // failed.
    if (std::string(expr) == "x ||= 1") {
      // the error token comes first
      EXPECT_EQ(err, "qd: bad expression in eval: x ||= 1\n");
      EXPECT_EQ(retcode, 0);
    } else {
      EXPECT_EQ(err, std::string("qd: invalid operator in eval: ") + expr + "\n");
      EXPECT_EQ(retcode, 1);
    }
  }
}

TEST_F(EvalTest, DeadOperandsHideOnlyArithmeticErrors) {
  // In these cases the failing operation is the last thing in its dead operand, so no text is left
  // over and parsing goes on. In 0 && 1/0 || 1 the "&&" gives 0 and the "||" then makes it 1; in
  // (0 && 1/0) + 3 the ")" is still found and 0 + 3 follows.
  const value_case cases[] = {
      {"1 || 1/0", 1},  {"5 || 1%0", 1},      {"1 || 2**-1", 1},     {"0 && 1%0", 0},
      {"0 && 0**0", 0}, {"0 && 1/0 || 1", 1}, {"(0 && 1/0) + 3", 3},
  };
  for (const value_case &c : cases) {
    SCOPED_TRACE(c.expr);
    testing::internal::CaptureStderr();
    int32_t value = -12345;
    bool failed = evaluate(c.expr, &value);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(failed);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(err, "");
  }
}

TEST_F(EvalTest, AssignmentIsEqualityWithAWarningEachTime) {
  const std::string warning = "qd: Warning: recommend ==, not =, for equality operator\n";
  // err is the entire expected output. The warning is issued only once the right operand has
  // succeeded, so a failing case shows its error alone.
  const struct {
    const char *expr;
    bool failed;
    int32_t value;
    std::string err;
  } cases[] = {
      {"1 = 1", false, 1, warning},
      {"1 = 2", false, 0, warning},
      {"1 = 2 = 0", false, 1, warning + warning},  // (1 = 2) = 0
      // no warning when the right operand fails
      {"1 = $", true, 0, "qd: bad expression in eval (bad input): 1 = $\n"},
      {"1 = 1/0", true, 0, "qd: divide by zero in eval: 1 = 1/0\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expr);
    testing::internal::CaptureStderr();
    int32_t value = -12345;
    bool failed = evaluate(c.expr, &value);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed, c.failed);
    // After a failure the stored value has no defined meaning for this test, so it is not
    // compared.
    if (!c.failed) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(EvalTest, GrammarLevelsReturnErrorKinds) {
  // The grammar functions report nothing themselves; evaluate does.
  const struct {
    const char *expr;
    eval_error error;
  } cases[] = {
      {"1/0", EVAL_DIVIDE_BY_ZERO},      {"1%0", EVAL_MODULO_BY_ZERO},
      {"2**-1", EVAL_NEGATIVE_EXPONENT}, {"", EVAL_SYNTAX},
      {"(1", EVAL_MISSING_RPAREN},       {"1*$", EVAL_BAD_INPUT},
      {"++1", EVAL_INVALID_OPERATOR},    {"1 2", EVAL_OK},  // excess input is evaluate's
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expr);
    testing::internal::CaptureStderr();
    eval_init_lex(c.expr);
    int32_t value;
    // The grammar functions expect the first token to have been read already: the caller lexes it
    // and passes its kind, with its number in value, which then also receives the result.
    eval_token et = eval_lex(&value);
    EXPECT_EQ(logical_or_term(et, &value), c.error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

/// A random expression over every operator, number form and parenthesis,
/// with spaces here and there and, now and then, a byte changed, dropped
/// or added, so that both well-formed and broken texts come out.
std::string random_expression(std::mt19937 &rng, int depth) {
  // Gives an index from 0 to n - 1. The division is done unsigned so that the result cannot be
  // negative.
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char *const numbers[] = {"0",   "1",          "2",          "7",    "31",
                                        "32",  "2147483647", "4294967296", "0x1F", "0b101",
                                        "017", "0r36:zz",    "0r1:111",    "65536"};
  static const char *const infix[] = {"||", "&&", "|",  "^",  "&", "==", "!=", "=", "<", "<=",
                                      ">",  ">=", "<<", ">>", "+", "-",  "*",  "/", "%", "**"};
  static const char *const prefix[] = {"-", "+", "~", "!"};
  std::string sp = pick(3) == 0 ? " " : "";
  // Kinds 0 and 1 give a number, 2 a parenthesis, 3 a prefix operator, and 4 and 5 an infix one.
  // From depth 5 on only numbers are made, which ends the recursion and limits an expression to
  // 2^5 = 32 numbers.
  int kind = depth > 4 ? 0 : pick(6);
  switch (kind) {
    case 0:
    case 1:
      return sp + numbers[pick(std::size(numbers))] + sp;
    case 2:
      return "(" + random_expression(rng, depth + 1) + ")";
    case 3:
      // With no space drawn, "-" before an operand that starts with "-" makes "--", so invalid
      // operators arise even without a changed byte.
      return prefix[pick(std::size(prefix))] + sp + random_expression(rng, depth + 1);
    default:
      // No parentheses are added around the parts, so the grouping comes from the precedence of
      // the operators drawn and not from the order in which the text was built.
      return random_expression(rng, depth + 1) + sp + infix[pick(std::size(infix))] + sp +
             random_expression(rng, depth + 1);
  }
}

/// Whether text holds an "=" that is not part of "==", "!=", "<=" or ">=".
bool has_lone_assign(const std::string &text) {
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '=') continue;
    // Both characters of "==" are skipped together, so in "===" the third "=" still counts as
    // lone, matching the lexer, which reads "==" and then "=".
    if (i + 1 < text.size() && text[i + 1] == '=') {
      i++;
      continue;
    }
    // The test for i == 0 comes first because there is no preceding character to look at there.
    if (i == 0 || (text[i - 1] != '!' && text[i - 1] != '<' && text[i - 1] != '>')) return true;
  }
  return false;
}

TEST_F(EvalTest, QuickEvaluatorAgreesWithTheFullParser) {
  // Whatever the quick evaluator computes, the full parser computes too,
  // without an error; what it gives up on is left to the full parser.
  std::mt19937 rng(20270103);
  // Counts the texts the quick evaluator took. If it refused everything, the comparisons below
  // would pass without checking anything.
  int accepted = 0;
  const int total = 40000;
  testing::internal::CaptureStderr();  // the warnings of "="
  for (int i = 0; i < total; i++) {
    std::string text = random_expression(rng, 0);
    if (rng() % 4 == 0) {
      static const char bytes[] = "()+-*/%<>=!&|^~ $019xa";
      // The position may be one past the end, which is valid for an insertion only. Erasing and
      // replacing test for it and then leave the text as it was.
      size_t at = rng() % (text.size() + 1);
      // The minus one leaves out the terminating null, which would cut the text short when it is
      // passed as a C string.
      char c = bytes[rng() % (sizeof bytes - 1)];
      switch (rng() % 3) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
          break;
      }
    }
    SCOPED_TRACE(text);
    // The two start values differ, so results that were never stored cannot pass as equal.
    int32_t quick = -12345, full = -54321;
    bool took = quick_evaluate(text.c_str(), &quick);
    eval_error er = parse_expression(text.c_str(), &full);
    // Only one direction is checked: refusing a text is allowed even if the full parser can
    // evaluate it.
    if (took) {
      accepted++;
      ASSERT_EQ(er, EVAL_OK);
      ASSERT_EQ(quick, full);
      ASSERT_FALSE(has_lone_assign(text));  // "=" and its warning are the full parser's
    }
  }
  testing::internal::GetCapturedStderr();
  // At least 8001 of the 40000 texts must have been taken.
  EXPECT_GT(accepted, total / 5);
}

TEST_F(EvalTest, QuickEvaluatorTakesTheUsualAndLeavesTheRest) {
  const struct {
    const char *expr;
    int32_t value;
  } taken[] = {
      {"42", 42},         {" 1 + 2 ", 3},
      {"(3 + 4) % 5", 2}, {"2 * 3 + 4 * 5", 26},
      {"10 < 20", 1},     {"-2147483648 / -1", INT32_MIN},
      {"7 - 2 - 1", 4},   {"- -1", 1},
      {"!0 + ~0", 0},     {"1 << 33", 2},
      {"-8 >> 1", -4},    {"0x10 | 0b1", 17},
      {"1 || 0 && 0", 1}, {"-7 % 2", -1},
      {"1 < 2 == 1", 1},
  };
  for (const auto &c : taken) {
    SCOPED_TRACE(c.expr);
    int32_t value = -12345;
    // The result has the opposite sense to that of evaluate: true means that the expression was
    // handled and value is set.
    EXPECT_TRUE(quick_evaluate(c.expr, &value));
    EXPECT_EQ(value, c.value);
  }
  // Exponents, "=", errors, excess and bad input, and deep nesting.
  const std::string deep = std::string(80, '(') + "1" + std::string(80, ')');
  // Being left is not the same as being wrong: 2 ** 3, 1 = 1 and 1 || 1 / 0 all have values in the
  // full evaluator. The last entry points into deep, which must therefore outlive the array.
  const char *const left[] = {"2 ** 3", "1 = 1", "1 / 0",  "1 % (2 - 2)", "1 || 1 / 0",
                              "08",     "1 2",   "(1",     "1 +",         "",
                              "++1",    "1 $",   "1 += 2", "0r37:1",      deep.c_str()};
  for (const char *expr : left) {
    SCOPED_TRACE(expr);
    int32_t value;
    EXPECT_FALSE(quick_evaluate(expr, &value));
  }
  int32_t value = 0;
  testing::internal::CaptureStderr();
  // The 80 nested parentheses that the quick evaluator declined must still evaluate to 1 without a
  // message; value starts at 0 so that the 1 has to come from this call.
  EXPECT_FALSE(evaluate(deep.c_str(), &value));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(value, 1);
}

}  // namespace
