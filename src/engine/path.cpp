// Engine: the include path: the ordered list of -I and QDPATH directories,
// and the search of a user-named file through the working directory and
// that list. The path is built during start-up only; nothing changes it
// afterwards. May use the tracing hooks and the ground.
#include "engine/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/debug.h"
#include "safe-open.h"

namespace {

/// One directory of the include path.
struct include_dir {
  include_dir *next;  // following directory, or null
  char *dir;          // owned copy of the directory name ("." for an empty one)
  size_t len;         // bytes in dir
};

// First and last directory of the include path; both null while it is
// empty. Entries are only appended and live until the process ends.
include_dir *dir_list = nullptr;
include_dir *dir_list_end = nullptr;

}  // namespace

void include_init() {
  dir_list = nullptr;
  dir_list_end = nullptr;
}

void add_include_directory(const char *dir) {
  if (no_zoq_extensions) return;
  if (*dir == '\0') dir = ".";
  include_dir *incl = static_cast<include_dir *>(xmalloc(sizeof(include_dir)));
  incl->next = nullptr;
  incl->len = strlen(dir);
  incl->dir = xstrdup(dir);
  if (dir_list_end == nullptr)
    dir_list = incl;
  else
    dir_list_end->next = incl;
  dir_list_end = incl;
}

void include_env_init() {
  if (no_zoq_extensions) return;
  const char *env = getenv("QDPATH");
  if (env == nullptr) return;
  char *copy = xstrdup(env);
  char *part = copy;
  while (true) {
    char *colon = strchr(part, ':');
    if (colon != nullptr) *colon = '\0';
    add_include_directory(part);
    if (colon == nullptr) break;
    part = colon + 1;
  }
  free(copy);
}

FILE *qd_fopen(const char *name) {
  FILE *fp = fopen_safer(name, "r");
  if (fp == nullptr) return nullptr;
  int fd = fileno(fp);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(fp);
    errno = EISDIR;
    return nullptr;
  }
  if (!set_cloexec(fd))
    qd_error(warning_status, errno, "Warning: cannot protect input file across forks");
  return fp;
}

// The candidate name of `name` inside directory incl: the directory without
// its trailing slashes, one slash, then the name. A directory made only of
// slashes is kept as it is and gets no further slash.
static char *join_directory(const include_dir *incl, const char *name) {
  size_t dirlen = incl->len;
  while (dirlen > 0 && incl->dir[dirlen - 1] == '/') dirlen--;
  bool root = dirlen == 0 && incl->len > 0;
  if (root) dirlen = incl->len;
  size_t namelen = strlen(name);
  char *candidate = static_cast<char *>(xmalloc(dirlen + 1 + namelen + 1));
  char *p = candidate;
  memcpy(p, incl->dir, dirlen);
  p += dirlen;
  if (!root) *p++ = '/';
  memcpy(p, name, namelen + 1);
  return candidate;
}

FILE *qd_path_search(const char *name, char **result) {
  if (result != nullptr) *result = nullptr;
  if (*name == '\0') {
    errno = ENOENT;
    return nullptr;
  }

  // The working directory comes first, also for names included from a file
  // that was itself found through the path.
  FILE *fp = qd_fopen(name);
  if (fp != nullptr) {
    if (result != nullptr) *result = xstrdup(name);
    return fp;
  }
  if (*name == '/' || no_zoq_extensions) return nullptr;

  // Callers report the failure of the unchanged name, whatever the
  // directories of the path gave.
  int first_errno = errno;
  for (const include_dir *incl = dir_list; incl != nullptr; incl = incl->next) {
    char *candidate = join_directory(incl, name);
    fp = qd_fopen(candidate);
    if (fp != nullptr) {
      if ((debug_level & DEBUG_TRACE_PATH) && debug != nullptr) {
        debug_message_prefix();
        xfprintf(debug, "path search for `%s' found `%s'\n", name, candidate);
      }
      if (result != nullptr)
        *result = candidate;
      else
        free(candidate);
      return fp;
    }
    free(candidate);
  }
  errno = first_errno;
  return nullptr;
}
