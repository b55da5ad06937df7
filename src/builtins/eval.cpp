// Builtins: the arithmetic family and its expression evaluator. Values are
// 32-bit and wrap around; all wrapping arithmetic is done on uint32_t, so no
// overflow is ever undefined. Reads no input and expands no macros. May use
// the engine, the ground and the argument conventions.
#include "builtins/eval.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "builtins/args.h"
#include "ground/text.h"

const char *eval_text;
const char *last_text;

namespace {

/// The digits of every radix eval can write; its length is the largest radix.
constexpr char digit_set[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int max_radix = sizeof digit_set - 1;

/// White space between tokens: the C locale's space class.
bool is_space(char c) {
  // Tab, newline, vertical tab, form feed and carriage return are 9 to 13.
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// Digit value of c in a number (0..35), or -1 when c is no digit at all.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

/// The 32-bit value with the bit pattern u (conversion is modular in C++20).
int32_t wrap(uint32_t u) { return static_cast<int32_t>(u); }
uint32_t bits(int32_t v) { return static_cast<uint32_t>(v); }

/// Reads the operand token that must follow an infix or prefix operator.
/// An error token there is bad input.
eval_error read_operand(eval_token *et, int32_t *v) {
  *et = eval_lex(v);
  return *et == TOK_ERROR ? EVAL_BAD_INPUT : EVAL_OK;
}

/// Ends an infix level on a token that is none of its operators: an error
/// token is bad input, anything else is left for the level below.
eval_error end_level(eval_token et) {
  if (et == TOK_ERROR) return EVAL_BAD_INPUT;
  eval_undo();
  return EVAL_OK;
}

/// The arithmetic errors that a dead operand of || or && does not report.
bool is_arithmetic(eval_error er) {
  return er == EVAL_DIVIDE_BY_ZERO || er == EVAL_MODULO_BY_ZERO || er == EVAL_NEGATIVE_EXPONENT;
}

[[noreturn]] void internal_error(const char *routine, const char *what) {
  qd_error(warning_status, 0, "INTERNAL ERROR: bad %s in %s ()", what, routine);
  abort();
}

/// Applies an infix operator other than ** to *v1 and v2, leaving the
/// result in *v1; a division or modulo by zero is an error and leaves *v1
/// alone. The full parser and the quick evaluator both compute here.
eval_error apply_binary(eval_token op, int32_t *v1, int32_t v2) {
  uint32_t u = bits(*v1);
  switch (op) {
    case TOK_TIMES:
      *v1 = wrap(u * bits(v2));
      break;
    case TOK_DIVIDE:
      if (v2 == 0) return EVAL_DIVIDE_BY_ZERO;
      // Dividing by -1 is negation; the smallest value stays itself
      // instead of trapping.
      *v1 = v2 == -1 ? wrap(0u - u) : *v1 / v2;
      break;
    case TOK_MODULO:
      if (v2 == 0) return EVAL_MODULO_BY_ZERO;
      *v1 = v2 == -1 ? 0 : *v1 % v2;
      break;
    case TOK_PLUS:
      *v1 = wrap(u + bits(v2));
      break;
    case TOK_MINUS:
      *v1 = wrap(u - bits(v2));
      break;
    case TOK_LSHIFT:
      *v1 = wrap(u << (bits(v2) & 31));  // only the low five bits of the count matter
      break;
    case TOK_RSHIFT: {
      // Arithmetic shift, spelled out so it does not depend on how the
      // compiler shifts negative values.
      unsigned count = bits(v2) & 31;
      *v1 = wrap(*v1 < 0 ? ~(~u >> count) : u >> count);
      break;
    }
    case TOK_GT:
      *v1 = *v1 > v2;
      break;
    case TOK_GE:
      *v1 = *v1 >= v2;
      break;
    case TOK_LT:
      *v1 = *v1 < v2;
      break;
    case TOK_LE:
      *v1 = *v1 <= v2;
      break;
    case TOK_EQ:
    case TOK_ASSIGN:
      *v1 = *v1 == v2;
      break;
    case TOK_NE:
      *v1 = *v1 != v2;
      break;
    case TOK_AND:
      *v1 = wrap(u & bits(v2));
      break;
    case TOK_XOR:
      *v1 = wrap(u ^ bits(v2));
      break;
    case TOK_OR:
      *v1 = wrap(u | bits(v2));
      break;
    case TOK_LAND:
      *v1 = *v1 != 0 && v2 != 0;
      break;
    case TOK_LOR:
      *v1 = *v1 != 0 || v2 != 0;
      break;
    default:
      internal_error("apply_binary", "operator");
  }
  return EVAL_OK;
}

/// Applies a prefix operator (+, -, ~ or !) to *v.
void apply_unary(eval_token op, int32_t *v) {
  if (op == TOK_MINUS)
    *v = wrap(0u - bits(*v));
  else if (op == TOK_NOT)
    *v = wrap(~bits(*v));
  else if (op == TOK_LNOT)
    *v = *v == 0;
}

/// Appends n copies of c.
void grow_repeated(obstack *obs, char c, size_t n) {
  obstack_blank(obs, static_cast<ptrdiff_t>(n));
  memset(static_cast<char *>(obstack_next_free(obs)) - n, c, n);
}

/// The token read last, kept because every precedence level that does not
/// want it gives it back, and the next level reads it again.
struct {
  const char *from;  // eval_text before it was read; null: none
  const char *last;  // last_text after it was read
  const char *to;    // eval_text after it was read
  eval_token token;
  int32_t value;  // for a number
} memo;

/// Reads one token from eval_text.
eval_token lex_token(int32_t *value) {
  while (is_space(*eval_text)) eval_text++;
  last_text = eval_text;
  if (*eval_text == '\0') return TOK_EOT;

  const char *p = eval_text;
  if (*p >= '1' && *p <= '9') {
    // Decimal, the common case: a letter is no decimal digit either.
    uint32_t v = 0;
    for (; is_digit(*p); p++) v = v * 10u + static_cast<uint32_t>(*p - '0');
    eval_text = p;
    *value = wrap(v);
    return TOK_NUMBER;
  }
  if (*p == '0') {
    // After a 0: 0x, 0b, 0rN: or octal.
    int radix = 8;
    p++;
    switch (*p) {
      case 'x':
      case 'X':
        radix = 16;
        p++;
        break;
      case 'b':
      case 'B':
        radix = 2;
        p++;
        break;
      case 'r':
      case 'R':
        // 0rN: radix N in decimal, then ":". Reading stops once the radix
        // is past the largest, so it cannot overflow.
        p++;
        radix = 0;
        while (is_digit(*p) && radix <= max_radix) radix = radix * 10 + (*p++ - '0');
        if (radix == 0 || radix > max_radix || *p != ':') {
          eval_text = p;
          return TOK_ERROR;
        }
        p++;
        break;
      default:
        break;
    }
    uint32_t v = 0;
    for (;; p++) {
      int digit = digit_value(*p);
      if (digit < 0) break;
      if (radix == 1) {
        // Unary: each 1 counts one; zeros are allowed only in front.
        if (digit == 1) {
          v++;
        } else if (digit != 0 || v != 0) {
          break;
        }
      } else {
        if (digit >= radix) break;
        v = v * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
      }
    }
    eval_text = p;
    *value = wrap(v);
    return TOK_NUMBER;
  }

  // Operators: the first character, and the next where it forms a longer one.
  auto take = [&p](char second) {
    if (*p != second) return false;
    p++;
    return true;
  };
  eval_token et;
  switch (*p++) {
    case '+':
      et = take('+') || take('=') ? TOK_BADOP : TOK_PLUS;
      break;
    case '-':
      et = take('-') || take('=') ? TOK_BADOP : TOK_MINUS;
      break;
    case '*':
      et = take('*') ? TOK_POWER : take('=') ? TOK_BADOP : TOK_TIMES;
      break;
    case '/':
      et = take('=') ? TOK_BADOP : TOK_DIVIDE;
      break;
    case '%':
      et = take('=') ? TOK_BADOP : TOK_MODULO;
      break;
    case '=':
      et = take('=') ? TOK_EQ : TOK_ASSIGN;
      break;
    case '!':
      et = take('=') ? TOK_NE : TOK_LNOT;
      break;
    case '~':
      et = TOK_NOT;
      break;
    case '>':
      et = take('=') ? TOK_GE : take('>') ? (take('=') ? TOK_BADOP : TOK_RSHIFT) : TOK_GT;
      break;
    case '<':
      et = take('=') ? TOK_LE : take('<') ? (take('=') ? TOK_BADOP : TOK_LSHIFT) : TOK_LT;
      break;
    case '&':
      et = take('&') ? TOK_LAND : take('=') ? TOK_BADOP : TOK_AND;
      break;
    case '|':
      et = take('|') ? TOK_LOR : take('=') ? TOK_BADOP : TOK_OR;
      break;
    case '^':
      et = take('=') ? TOK_BADOP : TOK_XOR;
      break;
    case '(':
      et = TOK_LPAREN;
      break;
    case ')':
      et = TOK_RPAREN;
      break;
    default:
      et = TOK_ERROR;
      break;
  }
  eval_text = p;
  return et;
}

}  // namespace

void eval_init_lex(const char *text) {
  eval_text = text;
  last_text = nullptr;
  memo.from = nullptr;
}

void eval_undo() { eval_text = last_text; }

eval_token eval_lex(int32_t *value) {
  if (eval_text == memo.from) {
    last_text = memo.last;
    eval_text = memo.to;
    if (memo.token == TOK_NUMBER) *value = memo.value;
    return memo.token;
  }
  const char *from = eval_text;
  eval_token et = lex_token(value);
  memo.from = from;
  memo.last = last_text;
  memo.to = eval_text;
  memo.token = et;
  if (et == TOK_NUMBER) memo.value = *value;
  return et;
}

// Each infix level: parse the first operand with the next level, then, while
// this level's operator follows, parse a right operand and apply the
// operator at once. The first error returns without reading further.

eval_error logical_or_term(eval_token et, int32_t *v1) {
  eval_error er = logical_and_term(et, v1);
  if (er != EVAL_OK) return er;
  int32_t v2;
  while ((et = eval_lex(&v2)) == TOK_LOR) {
    if ((er = read_operand(&et, &v2)) != EVAL_OK) return er;
    er = logical_and_term(et, &v2);
    if (er == EVAL_OK) {
      apply_binary(TOK_LOR, v1, v2);
    } else if (*v1 != 0 && is_arithmetic(er)) {
      *v1 = 1;  // the right side is dead: its arithmetic error does not count
    } else {
      return er;
    }
  }
  return end_level(et);
}

eval_error logical_and_term(eval_token et, int32_t *v1) {
  eval_error er = or_term(et, v1);
  if (er != EVAL_OK) return er;
  int32_t v2;
  while ((et = eval_lex(&v2)) == TOK_LAND) {
    if ((er = read_operand(&et, &v2)) != EVAL_OK) return er;
    er = or_term(et, &v2);
    if (er == EVAL_OK) {
      apply_binary(TOK_LAND, v1, v2);
    } else if (*v1 == 0 && is_arithmetic(er)) {
      // the right side is dead: its arithmetic error does not count
    } else {
      return er;
    }
  }
  return end_level(et);
}

eval_error or_term(eval_token et, int32_t *v1) {
  eval_error er = xor_term(et, v1);
  if (er != EVAL_OK) return er;
  int32_t v2;
  while ((et = eval_lex(&v2)) == TOK_OR) {
    if ((er = read_operand(&et, &v2)) != EVAL_OK) return er;
    if ((er = xor_term(et, &v2)) != EVAL_OK) return er;
    apply_binary(TOK_OR, v1, v2);
  }
  return end_level(et);
}

eval_error xor_term(eval_token et, int32_t *v1) {
  eval_error er = and_term(et, v1);
  if (er != EVAL_OK) return er;
  int32_t v2;
  while ((et = eval_lex(&v2)) == TOK_XOR) {
    if ((er = read_operand(&et, &v2)) != EVAL_OK) return er;
    if ((er = and_term(et, &v2)) != EVAL_OK) return er;
    apply_binary(TOK_XOR, v1, v2);
  }
  return end_level(et);
}

eval_error and_term(eval_token et, int32_t *v1) {
  eval_error er = equality_term(et, v1);
  if (er != EVAL_OK) return er;
  int32_t v2;
  while ((et = eval_lex(&v2)) == TOK_AND) {
    if ((er = read_operand(&et, &v2)) != EVAL_OK) return er;
    if ((er = equality_term(et, &v2)) != EVAL_OK) return er;
    apply_binary(TOK_AND, v1, v2);
  }
  return end_level(et);
}

eval_error equality_term(eval_token et, int32_t *v1) {
  eval_error er = cmp_term(et, v1);
  if (er != EVAL_OK) return er;
  int32_t v2;
  eval_token op;
  while ((op = eval_lex(&v2)) == TOK_EQ || op == TOK_NE || op == TOK_ASSIGN) {
    if ((er = read_operand(&et, &v2)) != EVAL_OK) return er;
    if ((er = cmp_term(et, &v2)) != EVAL_OK) return er;
    if (op == TOK_ASSIGN)
      qd_error(warning_status, 0, "Warning: recommend ==, not =, for equality operator");
    apply_binary(op, v1, v2);
  }
  return end_level(op);
}

eval_error cmp_term(eval_token et, int32_t *v1) {
  eval_error er = shift_term(et, v1);
  if (er != EVAL_OK) return er;
  int32_t v2;
  eval_token op;
  while ((op = eval_lex(&v2)) == TOK_GT || op == TOK_GE || op == TOK_LT || op == TOK_LE) {
    if ((er = read_operand(&et, &v2)) != EVAL_OK) return er;
    if ((er = shift_term(et, &v2)) != EVAL_OK) return er;
    apply_binary(op, v1, v2);
  }
  return end_level(op);
}

eval_error shift_term(eval_token et, int32_t *v1) {
  eval_error er = add_term(et, v1);
  if (er != EVAL_OK) return er;
  int32_t v2;
  eval_token op;
  while ((op = eval_lex(&v2)) == TOK_LSHIFT || op == TOK_RSHIFT) {
    if ((er = read_operand(&et, &v2)) != EVAL_OK) return er;
    if ((er = add_term(et, &v2)) != EVAL_OK) return er;
    apply_binary(op, v1, v2);
  }
  return end_level(op);
}

eval_error add_term(eval_token et, int32_t *v1) {
  eval_error er = mult_term(et, v1);
  if (er != EVAL_OK) return er;
  int32_t v2;
  eval_token op;
  while ((op = eval_lex(&v2)) == TOK_PLUS || op == TOK_MINUS) {
    if ((er = read_operand(&et, &v2)) != EVAL_OK) return er;
    if ((er = mult_term(et, &v2)) != EVAL_OK) return er;
    apply_binary(op, v1, v2);
  }
  return end_level(op);
}

eval_error mult_term(eval_token et, int32_t *v1) {
  eval_error er = exp_term(et, v1);
  if (er != EVAL_OK) return er;
  int32_t v2;
  eval_token op;
  while ((op = eval_lex(&v2)) == TOK_TIMES || op == TOK_DIVIDE || op == TOK_MODULO) {
    if ((er = read_operand(&et, &v2)) != EVAL_OK) return er;
    if ((er = exp_term(et, &v2)) != EVAL_OK) return er;
    if ((er = apply_binary(op, v1, v2)) != EVAL_OK) return er;
  }
  return end_level(op);
}

eval_error exp_term(eval_token et, int32_t *v1) {
  eval_error er = unary_term(et, v1);
  if (er != EVAL_OK) return er;
  int32_t v2;
  while ((et = eval_lex(&v2)) == TOK_POWER) {
    if ((er = read_operand(&et, &v2)) != EVAL_OK) return er;
    // The right operand is an exp_term again: ** groups to the right.
    if ((er = exp_term(et, &v2)) != EVAL_OK) return er;
    if (v2 < 0) return EVAL_NEGATIVE_EXPONENT;
    if (*v1 == 0 && v2 == 0) return EVAL_DIVIDE_BY_ZERO;
    // Square and multiply: the same low 32 bits as v2 multiplications.
    uint32_t base = bits(*v1), result = 1;
    for (uint32_t e = bits(v2); e != 0; e >>= 1) {
      if (e & 1) result *= base;
      base *= base;
    }
    *v1 = wrap(result);
  }
  return end_level(et);
}

eval_error unary_term(eval_token et, int32_t *v1) {
  if (et != TOK_PLUS && et != TOK_MINUS && et != TOK_NOT && et != TOK_LNOT)
    return simple_term(et, v1);
  eval_token operand;
  eval_error er = read_operand(&operand, v1);
  if (er != EVAL_OK) return er;
  if ((er = unary_term(operand, v1)) != EVAL_OK) return er;
  apply_unary(et, v1);
  return EVAL_OK;
}

eval_error simple_term(eval_token et, int32_t *v1) {
  switch (et) {
    case TOK_NUMBER:
      return EVAL_OK;  // eval_lex already stored the value in *v1
    case TOK_LPAREN: {
      eval_error er = read_operand(&et, v1);
      if (er != EVAL_OK) return er;
      if ((er = logical_or_term(et, v1)) != EVAL_OK) return er;
      int32_t ignored;
      et = eval_lex(&ignored);
      if (et == TOK_ERROR) return EVAL_BAD_INPUT;
      return et == TOK_RPAREN ? EVAL_OK : EVAL_MISSING_RPAREN;
    }
    case TOK_BADOP:
      return EVAL_INVALID_OPERATOR;
    default:
      return EVAL_SYNTAX;
  }
}

namespace {

// The quick evaluator: the usual expressions (numbers, parentheses, prefix
// + - ~ !, and every infix operator but ** and =) by precedence climbing,
// one token of look-ahead read straight from the lexer, with none of the
// full parser's levels, memo and push-back. It gives up at the first
// token outside that language, at any error and beyond a fixed nesting, and
// then the full parser reads the expression from its start and reports what
// it finds. Over that language the two groups operands the same way (every
// infix level associates to the left, a prefix operator binds tighter than
// any infix one), so what the quick evaluator computes is what the full
// parser computes.
constexpr int quick_max_depth = 64;  // nesting of operands, parentheses and prefixes
eval_token quick_token;              // the look-ahead
int32_t quick_value;                 // its value when it is a number

void quick_next() { quick_token = lex_token(&quick_value); }

/// Binding strength of an infix operator the quick evaluator handles, from
/// 1 (||) to 10 (* / %); 0 for every other token.
int quick_precedence(eval_token et) {
  switch (et) {
    case TOK_LOR:
      return 1;
    case TOK_LAND:
      return 2;
    case TOK_OR:
      return 3;
    case TOK_XOR:
      return 4;
    case TOK_AND:
      return 5;
    case TOK_EQ:
    case TOK_NE:
      return 6;
    case TOK_GT:
    case TOK_GE:
    case TOK_LT:
    case TOK_LE:
      return 7;
    case TOK_LSHIFT:
    case TOK_RSHIFT:
      return 8;
    case TOK_PLUS:
    case TOK_MINUS:
      return 9;
    case TOK_TIMES:
    case TOK_DIVIDE:
    case TOK_MODULO:
      return 10;
    default:
      return 0;
  }
}

bool quick_infix(int min_precedence, int depth, int32_t *v);

/// An operand: a number, a parenthesised expression, or a prefix operator
/// and its operand.
bool quick_operand(int depth, int32_t *v) {
  if (depth > quick_max_depth) return false;
  switch (quick_token) {
    case TOK_NUMBER:
      *v = quick_value;
      quick_next();
      return true;
    case TOK_LPAREN:
      quick_next();
      if (!quick_infix(1, depth + 1, v) || quick_token != TOK_RPAREN) return false;
      quick_next();
      return true;
    case TOK_PLUS:
    case TOK_MINUS:
    case TOK_NOT:
    case TOK_LNOT: {
      eval_token op = quick_token;
      quick_next();
      if (!quick_operand(depth + 1, v)) return false;
      apply_unary(op, v);
      return true;
    }
    default:
      return false;
  }
}

/// An operand followed by infix operators of at least min_precedence, each
/// with its right operand, which binds only what binds tighter.
bool quick_infix(int min_precedence, int depth, int32_t *v) {
  if (!quick_operand(depth, v)) return false;
  for (int p; (p = quick_precedence(quick_token)) >= min_precedence;) {
    eval_token op = quick_token;
    quick_next();
    int32_t v2;
    if (!quick_infix(p + 1, depth + 1, &v2) || apply_binary(op, v, v2) != EVAL_OK) return false;
  }
  return true;
}

}  // namespace

bool quick_evaluate(const char *text, int32_t *value) {
  eval_text = text;
  quick_next();
  return quick_infix(1, 0, value) && quick_token == TOK_EOT;
}

eval_error parse_expression(const char *text, int32_t *value) {
  eval_init_lex(text);
  eval_token et = eval_lex(value);
  eval_error er = logical_or_term(et, value);
  if (er == EVAL_OK && *eval_text != '\0') {
    int32_t ignored;
    er = eval_lex(&ignored) == TOK_BADOP ? EVAL_INVALID_OPERATOR : EVAL_EXCESS_INPUT;
  }
  return er;
}

bool evaluate(const char *text, int32_t *value) {
  if (quick_evaluate(text, value)) return false;
  eval_error er = parse_expression(text, value);

  // Every message is a description, ": " and the expression as written.
  const char *message;
  switch (er) {
    case EVAL_OK:
      return false;
    case EVAL_DIVIDE_BY_ZERO:
      message = "divide by zero in eval";
      break;
    case EVAL_MODULO_BY_ZERO:
      message = "modulo by zero in eval";
      break;
    case EVAL_NEGATIVE_EXPONENT:
      message = "negative exponent in eval";
      break;
    case EVAL_SYNTAX:
      message = "bad expression in eval";
      break;
    case EVAL_MISSING_RPAREN:
      message = "bad expression in eval (missing right parenthesis)";
      break;
    case EVAL_BAD_INPUT:
      message = "bad expression in eval (bad input)";
      break;
    case EVAL_EXCESS_INPUT:
      message = "bad expression in eval (excess input)";
      break;
    case EVAL_INVALID_OPERATOR:
      message = "invalid operator in eval";
      break;
    default:
      internal_error("evaluate", "error code");
  }
  qd_error(warning_status, 0, "%s: %s", message, text);
  if (er == EVAL_INVALID_OPERATOR) retcode = 1;
  return true;
}

void qd_eval(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, 4)) return;

  int radix = 10;
  const char *radix_text = arg_text(argc, argv, 2);
  if (*radix_text != '\0' && !numeric_arg(argv[0], radix_text, &radix)) return;
  if (radix < 1 || radix > max_radix) {
    qd_error(warning_status, 0, "radix %d in builtin `%s' out of range", radix,
             token_text(argv[0]));
    return;
  }

  int width = 1;
  if (argc >= 4 && !numeric_arg(argv[0], arg_text(argc, argv, 3), &width)) return;
  if (width < 0) {
    qd_error(warning_status, 0, "negative width to builtin `%s'", token_text(argv[0]));
    return;
  }

  int32_t value;
  const char *expr = arg_text(argc, argv, 1);
  if (*expr == '\0') {
    // An empty expression is 0, with numeric_arg's warning for an empty number.
    int zero;
    numeric_arg(argv[0], expr, &zero);
    value = zero;
  } else if (evaluate(expr, &value)) {
    return;
  }

  if (radix == 1) {
    uint32_t magnitude = bits(value);
    if (value < 0) {
      obstack_1grow(obs, '-');
      magnitude = 0u - magnitude;
    }
    if (static_cast<uint32_t>(width) > magnitude)
      grow_repeated(obs, '0', static_cast<uint32_t>(width) - magnitude);
    grow_repeated(obs, '1', magnitude);
    return;
  }

  const char *digits = ntoa(value, radix);
  if (*digits == '-') obstack_1grow(obs, *digits++);
  size_t len = strlen(digits);
  if (static_cast<size_t>(width) > len) grow_repeated(obs, '0', width - len);
  obstack_grow(obs, digits, len);
}

void qd_incr(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, 2)) return;
  int value;
  if (!numeric_arg(argv[0], arg_text(argc, argv, 1), &value)) return;
  shipout_int(obs, wrap(bits(value) + 1));
}

void qd_decr(obstack *obs, int argc, token_data **argv) {
  if (bad_argc(argv[0], argc, 2, 2)) return;
  int value;
  if (!numeric_arg(argv[0], arg_text(argc, argv, 1), &value)) return;
  shipout_int(obs, wrap(bits(value) - 1));
}

/// The family's rows: name, extension, accepts builtin references, needs
/// parentheses, function, reads markers of argument lists.
constexpr builtin eval_rows[] = {
    {"decr", 0, 0, 1, qd_decr, 0},
    {"eval", 0, 0, 1, qd_eval, 0},
    {"incr", 0, 0, 1, qd_incr, 0},
};
const builtin_family eval_family = {eval_rows, std::size(eval_rows)};
