// Checked allocation routines and the new-handler that makes `new` fatal
// on exhaustion instead of throwing.
#include "xalloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "error.h"

int exit_failure = 1;

void xalloc_die() {
  error(exit_failure, 0, "%s", "memory exhausted");
  // error() exits for a nonzero status; keep the promise if it is 0.
  abort();
}

static void new_handler() { xalloc_die(); }

void xalloc_install_new_handler() { std::set_new_handler(new_handler); }

void *xmalloc(size_t n) {
  void *p = malloc(n ? n : 1);
  if (!p) xalloc_die();
  return p;
}

void *xcalloc(size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) xalloc_die();
  void *p = calloc(n ? n : 1, size ? size : 1);
  if (!p) xalloc_die();
  return p;
}

void *xrealloc(void *p, size_t n) {
  p = realloc(p, n ? n : 1);
  if (!p) xalloc_die();
  return p;
}

void *xnmalloc(size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) xalloc_die();
  return xmalloc(n * size);
}

char *xstrdup(const char *s) { return xmemdup0(s, strlen(s)); }

char *xmemdup0(const void *p, size_t n) {
  char *r = static_cast<char *>(xmalloc(n + 1));
  memcpy(r, p, n);
  r[n] = '\0';
  return r;
}
