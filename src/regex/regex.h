// Regex: the regular-expression engine of regexp, patsubst and the
// --warn-macro-sequence check. It compiles the old-style syntax (groups
// \( \), alternation \|, postfix * + ?, brackets, anchors, word operators,
// back-references) and searches for the leftmost-longest match with its
// group registers. It knows nothing of the macro language and uses only the
// C++ and C libraries.
#ifndef QD_REGEX_REGEX_H
#define QD_REGEX_REGEX_H

#include <cstddef>
#include <string_view>

/// A compiled pattern; made by regex_compile, freed by regex_free. It
/// holds the scratch space of its searches, so one program serves one
/// search at a time.
struct regex;

/// The registers of groups 0 (the whole match) to 9 after a successful
/// search: offsets into the subject, or -1 in both for a group that took
/// no part in the match. A set register never ends before it starts.
struct regex_registers {
  static constexpr int kCount = 10;
  long start[kCount];
  long end[kCount];
};

/// What regex_search found besides a match position.
enum regex_status {
  REGEX_NOMATCH = -1,  // no match starts at or after the given position
  REGEX_TOO_HARD = -2  // a search with back-references reached its work limit
};

/// Compiles pattern. On success returns the program, which the caller owns
/// and frees with regex_free, and leaves *error alone; on a syntax error
/// returns nullptr and points *error at a static message.
regex *regex_compile(std::string_view pattern, const char **error);
/// Frees re (nullptr is allowed).
void regex_free(regex *re);
/// The number of groups \( \) in the pattern of re.
size_t regex_groups(const regex *re);

/// Searches subject[0, length) for the leftmost-longest match of re that
/// starts at from or later; anchors and word boundaries see the whole
/// subject. Returns the start of the match, REGEX_NOMATCH or REGEX_TOO_HARD.
/// When regs is given, fills it on a match; which of several equally long
/// matches is taken, and how groups that repeat or take no part are set,
/// follow the rules of the C library's matcher of this syntax. Without
/// back-references the time is linear in length.
long regex_search(regex *re, const char *subject, size_t length, size_t from,
                  regex_registers *regs);

#endif
