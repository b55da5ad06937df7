// The shell of the fuzz build, run as "sh -c COMMAND" by syscmd and esyscmd.
// It runs nothing: "exit N" ends it with status N, "kill" kills it, "cat
// NAME" prints the file NAME of the working directory, and any other
// command is printed as it stands, so esyscmd reads it back.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

static bool write_all(const char *text, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, text, n);
    if (w <= 0) return false;
    text += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int main(int argc, char **argv) {
  if (argc < 3 || strcmp(argv[1], "-c") != 0) return 2;
  const char *command = argv[2];
  if (strncmp(command, "exit ", 5) == 0) return atoi(command + 5) & 255;
  if (strcmp(command, "kill") == 0) raise(SIGKILL);
  if (strncmp(command, "cat ", 4) == 0 && strchr(command + 4, '/') == nullptr) {
    int fd = open(command + 4, O_RDONLY);
    if (fd < 0) return 1;
    char buf[4096];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0)
      if (!write_all(buf, static_cast<size_t>(r))) return 1;
    return r < 0 ? 1 : 0;
  }
  return write_all(command, strlen(command)) ? 0 : 1;
}
