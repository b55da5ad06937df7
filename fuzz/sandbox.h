// The file sandbox of the fuzz build: the processor may open files by name,
// and create them with mkstemp, only inside one directory.
#ifndef QD_FUZZ_SANDBOX_H
#define QD_FUZZ_SANDBOX_H

/// Confines file access to root (an absolute path without a trailing slash,
/// which must stay valid) and relative names, which the caller resolves in
/// root by making it the working directory. Before the first call every
/// name is refused.
void sandbox_set_root(const char *root);

/// True when name may be opened: relative and without "..", or inside root.
bool sandbox_allows(const char *name);

#endif
