// Engine: the include path: the ordered list of -I and QDPATH directories,
// the search of a user-named file through the working directory and that
// list, and under --sandbox the check that a file the input names lies
// below one of those directories. The path is built during start-up only;
// nothing changes it afterwards. May use the tracing hooks and the ground.
#include "engine/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// Under --sandbox, what the input may read: files whose resolved path lies
// below the working directory or a directory of the include path. Each
// candidate is placed before it is opened, so that a file outside is never
// opened at all (a named pipe or a device outside cannot even be touched)
// and a name outside is refused alike whether or not its file exists. What
// was opened is then checked once more by the system's own name for the
// open descriptor, which closes the gap between placing a name and opening
// it: a symbolic link swapped in between makes the open refused, not read.

namespace {

// The longest chain of symbolic links followed in one name, as the
// system's own limit; a longer one is taken for a loop.
constexpr int kMaxLinks = 40;

/// Reads the target of the symbolic link at path; false when it cannot.
bool read_link(const std::string &path, std::string *target) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      *target = std::move(buf);
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

/// The absolute location that name stands for, resolved as the system
/// resolves it on opening: component by component from the working
/// directory (or the root), following every symbolic link. From the first
/// component that does not exist on, the rest is taken as written ("."
/// dropped, ".." one level up), so that a missing file has a location too,
/// found without looking at anything the name does not reach. False when
/// the working directory cannot be resolved, a link cannot be read, or
/// links loop.
bool resolve_location(const char *name, std::string *out) {
  std::string done;  // the resolved part, without a trailing slash; "" is the root
  if (*name != '/') {
    char *cwd = realpath(".", nullptr);
    if (cwd == nullptr) return false;
    done = cwd;
    free(cwd);
    if (done == "/") done.clear();
  }
  std::string rest = name;  // what is left to resolve, from pos on
  size_t pos = 0;
  bool exists = true;  // done names something that exists
  int links = 0;
  for (;;) {
    size_t start = rest.find_first_not_of('/', pos);
    if (start == std::string::npos) break;
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(start, end - start);
    pos = end;
    if (part == ".") continue;
    if (part == "..") {
      if (!done.empty()) done.erase(done.rfind('/'));
      continue;
    }
    std::string next = done + '/' + part;
    struct stat st;
    if (exists && lstat(next.c_str(), &st) != 0) {
      exists = false;
    } else if (exists && S_ISLNK(st.st_mode)) {
      std::string target;
      if (++links > kMaxLinks || !read_link(next, &target)) return false;
      if (!target.empty() && target[0] == '/') done.clear();
      rest = target + '/' + rest.substr(pos);
      pos = 0;
      continue;
    }
    done = std::move(next);
  }
  *out = done.empty() ? "/" : done;
  return true;
}

/// The directories below which the input may read, resolved on the first
/// confined search (the include path is complete by then). A directory
/// that does not resolve adds nothing.
const std::vector<std::string> &sandbox_roots() {
  static std::vector<std::string> roots;
  static bool made = false;
  if (made) return roots;
  made = true;
  auto add = [](const char *dir) {
    char *real = realpath(dir, nullptr);
    if (real == nullptr) return;
    roots.emplace_back(real);
    free(real);
  };
  add(".");
  for (const include_dir *incl = dir_list; incl != nullptr; incl = incl->next) add(incl->dir);
  return roots;
}

/// True when the absolute path lies below one of the roots, or is one. A
/// root ends at a component boundary: /a/bc is not below /a/b.
bool lies_inside(const std::string &path) {
  for (const std::string &root : sandbox_roots()) {
    if (root == "/") return true;
    if (path.compare(0, root.size(), root) == 0 &&
        (path.size() == root.size() || path[root.size()] == '/'))
      return true;
  }
  return false;
}

/// The absolute path of the file open on fd, as the system's table of open
/// descriptors names it; where there is no such table, the resolved
/// location, provided that it still names the file open on fd.
bool opened_path(int fd, const std::string &location, std::string *out) {
  char link[32];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (read_link(link, out) && !out->empty() && (*out)[0] == '/') return true;
  char *real = realpath(location.c_str(), nullptr);
  if (real == nullptr) return false;
  struct stat opened, named;
  bool same = fstat(fd, &opened) == 0 && stat(real, &named) == 0 && opened.st_dev == named.st_dev &&
              opened.st_ino == named.st_ino;
  if (same) *out = real;
  free(real);
  return same;
}

/// Opens one candidate as qd_fopen does, confined to the roots: *refused
/// is set, and nothing is returned, when it lies outside them.
FILE *open_confined(const char *candidate, bool *refused) {
  std::string location;
  if (!resolve_location(candidate, &location) || !lies_inside(location)) {
    *refused = true;
    return nullptr;
  }
  // The location, not the name, is opened: a name that passes through a
  // directory outside and comes back with ".." then reads the same whether
  // or not that directory exists.
  FILE *fp = qd_fopen(location.c_str());
  if (fp == nullptr) return nullptr;
  std::string opened;
  if (!opened_path(fileno(fp), location, &opened) || !lies_inside(opened)) {
    fclose(fp);
    *refused = true;
    return nullptr;
  }
  return fp;
}

/// One candidate of a search, opened plainly or confined.
FILE *open_candidate(const char *candidate, bool confined, bool *refused) {
  *refused = false;
  return confined ? open_confined(candidate, refused) : qd_fopen(candidate);
}

/// The search of both qd_path_search and qd_path_search_input.
FILE *path_search(const char *name, char **result, bool confined, bool *refused) {
  if (result != nullptr) *result = nullptr;
  *refused = false;
  if (*name == '\0') {
    errno = ENOENT;
    return nullptr;
  }

  // The working directory comes first, also for names included from a file
  // that was itself found through the path.
  FILE *fp = open_candidate(name, confined, refused);
  if (fp != nullptr) {
    if (result != nullptr) *result = xstrdup(name);
    return fp;
  }
  if (*name == '/' || no_zoq_extensions) return nullptr;

  // Callers report the failure of the unchanged name, whatever the
  // directories of the path gave.
  int first_errno = errno;
  bool first_refused = *refused;
  for (const include_dir *incl = dir_list; incl != nullptr; incl = incl->next) {
    char *candidate = join_directory(incl, name);
    bool passed_over;
    fp = open_candidate(candidate, confined, &passed_over);
    if (fp != nullptr) {
      if ((debug_level & DEBUG_TRACE_PATH) && debug != nullptr) {
        debug_message_prefix();
        xfprintf(debug, "path search for `%s' found `%s'\n", name, candidate);
      }
      if (result != nullptr)
        *result = candidate;
      else
        free(candidate);
      *refused = false;
      return fp;
    }
    free(candidate);
  }
  errno = first_errno;
  *refused = first_refused;
  return nullptr;
}

}  // namespace

FILE *qd_path_search(const char *name, char **result) {
  bool refused;
  return path_search(name, result, false, &refused);
}

FILE *qd_path_search_input(const char *name, char **result, bool *refused) {
  return path_search(name, result, sandbox_mode != 0, refused);
}
