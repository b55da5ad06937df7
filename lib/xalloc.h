// Checked allocation: every allocation of the program ends the run with
// "memory exhausted" when memory runs out, so no caller tests a result.
#ifndef QD_XALLOC_H
#define QD_XALLOC_H

#include <cstddef>

/// Status of the exits made by the support routines (memory exhaustion,
/// failed formatted output, close errors at exit, stack overflow).
extern int exit_failure;

/// Reports "memory exhausted" and exits with `exit_failure`.
[[noreturn]] void xalloc_die();

/// Installs a new-handler that calls `xalloc_die`, so `new` never fails.
void xalloc_install_new_handler();

/// malloc that never returns null; the caller owns the block (free()).
void *xmalloc(size_t n);
/// calloc-like: n * size zeroed bytes; an overflowing product is exhaustion.
void *xcalloc(size_t n, size_t size);
/// realloc that never returns null.
void *xrealloc(void *p, size_t n);
/// n * size bytes, dying on overflow of the product.
void *xnmalloc(size_t n, size_t size);
/// Copy of a NUL-terminated string in malloc'ed storage.
char *xstrdup(const char *s);
/// Copy of n bytes followed by a NUL, in malloc'ed storage.
char *xmemdup0(const void *p, size_t n);

#endif
