// The shell of the fuzz build, run as "sh -c COMMAND" by syscmd and esyscmd.
// It runs nothing: "exit N" ends it with status N, "kill" kills it, and any
// other command is printed as it stands, so esyscmd reads it back.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  if (argc < 3 || strcmp(argv[1], "-c") != 0) return 2;
  const char *command = argv[2];
  if (strncmp(command, "exit ", 5) == 0) return atoi(command + 5) & 255;
  if (strcmp(command, "kill") == 0) raise(SIGKILL);
  size_t n = strlen(command);
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, command, n);
    if (w <= 0) return 1;
    command += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}
