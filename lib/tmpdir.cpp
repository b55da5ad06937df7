// Choice of the directory for temporary files and the directory template.
#include "tmpdir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Probes candidate directories with stat, then formats the template from the chosen one; buffer is
// written only after the size check, so a failed call leaves it untouched.
static bool direxists(const char *dir) {
  struct stat st;
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

int path_search(char *buffer, size_t size, const char *dir, const char *prefix, bool try_tmpdir) {
  size_t plen;
  if (!prefix || !*prefix) {
    prefix = "file";
    plen = 4;
  } else {
    plen = strlen(prefix);
    if (plen > 5) plen = 5;
  }

  if (try_tmpdir) {
    const char *env = getenv("TMPDIR");
    if (env && direxists(env))
      dir = env;
    else if (!(dir && direxists(dir)))
      dir = nullptr;
  }
  // A non-null dir passed without try_tmpdir skips this block, so its existence is not checked
  // here.
  if (!dir) {
    if (direxists("/var/tmp/")) {
      dir = "/var/tmp/";
    } else if (direxists("/tmp")) {
      dir = "/tmp";
    } else {
      errno = ENOENT;
      return -1;
    }
  }

  // With prefix "file", "/" trims to length 0 and still gives "/fileXXXXXX", while "/var/tmp/"
  // trims to 8 and needs 8 + 4 + 8 = 20 bytes.
  size_t dlen = strlen(dir);
  while (dlen > 0 && dir[dlen - 1] == '/') dlen--;

  // The "/", six "X" and the terminating NUL.
  if (size < dlen + plen + 8) {
    errno = EINVAL;
    return -1;
  }
  snprintf(buffer, size, "%.*s/%.*sXXXXXX", static_cast<int>(dlen), dir, static_cast<int>(plen),
           prefix);
  return 0;
}
