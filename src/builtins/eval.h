// Builtins: the arithmetic family: eval, incr and decr, and the integer
// expression evaluator behind eval. A one-pass recursive-descent parser
// that computes while it parses, on 32-bit two's-complement values with
// wrap-around. It never expands macros. May use the engine, the ground and
// the argument conventions.
#ifndef QD_BUILTINS_EVAL_H
#define QD_BUILTINS_EVAL_H

#include "engine/registry.h"
#include "ground/types.h"

/// Kinds of token read by `eval_lex`.
enum eval_token {
  TOK_ERROR,   // a character that starts no token, or a bad radix prefix
  TOK_BADOP,   // an assignment or increment operator ("+=", "++", ...)
  TOK_PLUS,    // +
  TOK_MINUS,   // -
  TOK_POWER,   // **
  TOK_TIMES,   // *
  TOK_DIVIDE,  // /
  TOK_MODULO,  // %
  TOK_ASSIGN,  // = (taken as ==, with a warning)
  TOK_EQ,      // ==
  TOK_NE,      // !=
  TOK_GT,      // >
  TOK_GE,      // >=
  TOK_LT,      // <
  TOK_LE,      // <=
  TOK_LSHIFT,  // <<
  TOK_RSHIFT,  // >>
  TOK_LNOT,    // !
  TOK_LAND,    // &&
  TOK_LOR,     // ||
  TOK_NOT,     // ~
  TOK_AND,     // &
  TOK_OR,      // |
  TOK_XOR,     // ^
  TOK_LPAREN,  // (
  TOK_RPAREN,  // )
  TOK_NUMBER,  // a number; its value is delivered with the token
  TOK_EOT      // end of the expression text
};

/// Outcome of an evaluation. The three arithmetic errors come first: they
/// are the ones a dead operand of || or && hides.
enum eval_error {
  EVAL_OK = 0,
  EVAL_DIVIDE_BY_ZERO = 1,
  EVAL_MODULO_BY_ZERO = 2,
  EVAL_NEGATIVE_EXPONENT = 3,
  EVAL_SYNTAX = 4,
  EVAL_MISSING_RPAREN = 5,
  EVAL_BAD_INPUT = 6,
  EVAL_EXCESS_INPUT = 7,
  EVAL_INVALID_OPERATOR = 8
};

/// Lexer state, meaningful only during one evaluation: where the next token
/// begins, and where the most recent one began (after its white space).
/// Both point into the caller's text, which is never modified.
extern const char *eval_text;
extern const char *last_text;

/// Starts reading text (NUL-terminated; must outlive the evaluation).
void eval_init_lex(const char *text);
/// Reads one token; for TOK_NUMBER stores its value in *value.
eval_token eval_lex(int32_t *value);
/// Pushes the last token back (one token of push-back).
void eval_undo();

/// The grammar, one function per precedence level from the lowest (||) to
/// the highest (a number or a parenthesised expression). Each receives the
/// first token of its operand, already read, and stores the result in *v1.
/// When that token is a number, the caller read it with eval_lex(v1), so
/// *v1 already holds its value. The result is an error kind.
eval_error logical_or_term(eval_token et, int32_t *v1);
eval_error logical_and_term(eval_token et, int32_t *v1);
eval_error or_term(eval_token et, int32_t *v1);
eval_error xor_term(eval_token et, int32_t *v1);
eval_error and_term(eval_token et, int32_t *v1);
eval_error equality_term(eval_token et, int32_t *v1);
eval_error cmp_term(eval_token et, int32_t *v1);
eval_error shift_term(eval_token et, int32_t *v1);
eval_error add_term(eval_token et, int32_t *v1);
eval_error mult_term(eval_token et, int32_t *v1);
eval_error exp_term(eval_token et, int32_t *v1);
eval_error unary_term(eval_token et, int32_t *v1);
eval_error simple_term(eval_token et, int32_t *v1);

/// The full parser over the whole of text: the value, or the first error,
/// text left over being excess input; reports nothing but the warning of
/// "=".
eval_error parse_expression(const char *text, int32_t *value);
/// Evaluates the usual expressions (no **, no =) quickly: stores the value
/// and returns true, or returns false, having stored nothing worth reading,
/// when text is anything else or its evaluation meets an error, all of
/// which `evaluate` leaves to the full parser. Uses the lexer's state.
bool quick_evaluate(const char *text, int32_t *value);
/// Evaluates text; stores the value and returns false, or reports the
/// error (naming text) and returns true. An invalid operator also makes the
/// run's exit status 1.
bool evaluate(const char *text, int32_t *value);

/// The builtins eval(expression [, radix [, width]]), incr(n) and decr(n).
/// The family's table.
extern const builtin_family eval_family;

builtin_func qd_eval, qd_incr, qd_decr;

#endif
