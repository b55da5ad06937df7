// Runs one case of a case table against the built qd and compares its
// standard output, standard error, exit status and any expected files.
//
// A case file holds many cases. Each starts with a line "=== NAME" and
// consists of sections, each introduced by a line "--- KIND [ARG] [FLAGS]":
//   cmd              shell command line to run (default "qd"); qd is found
//                    first on PATH, so argv[0] is "qd"
//   file NAME        a file created in the case's scratch directory
//   stdin            standard input (default: empty)
//   stdout, stderr   expected streams (default: empty)
//   status           expected exit status (default 0)
//   expect-file NAME expected contents of a file after the run
//   skip-sanitized   why the case cannot run in the sanitizer build (for
//                    example a memory limit too small for the sanitizer's
//                    own reservations); there it is reported as skipped
// A section's text is its lines up to the next section or case, each with
// its newline. FLAGS: "noeol" drops the final newline; "esc" interprets
// \n \t \\ and \xHH escapes. One empty line just before a "===" line
// separates the cases; it belongs to no section. The command runs in a fresh scratch directory,
// with TMPDIR pointing at a directory inside it and QDPATH unset. In the
// sanitizer build every process of the command writes its sanitizer reports
// into files that the runner collects: any report fails the case, also when
// the command threw away the standard error of the process that made it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef QD_SANITIZED
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

/// Exit status that CTest counts as a skipped test.
constexpr int skip_status = 77;

enum class outcome { pass, fail, skip };

struct section {
  std::string kind;
  std::string arg;
  std::string text;
};

struct test_case {
  std::string name;
  std::vector<section> sections;
};

std::string unescape(const std::string &s) {
  std::string r;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      r += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n':
        r += '\n';
        break;
      case 't':
        r += '\t';
        break;
      case '\\':
        r += '\\';
        break;
      case 'x':
        if (i + 2 < s.size()) {
          r += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        }
        break;
      default:
        r += '\\';
        r += c;
        break;
    }
  }
  return r;
}

bool read_file(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

bool write_file(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

std::vector<test_case> parse(const std::string &data) {
  std::vector<test_case> cases;
  std::vector<std::string> flags_of;
  std::istringstream in(data);
  std::string line;
  section *cur = nullptr;
  bool noeol = false, esc = false;
  auto close_section = [&]() {
    if (!cur) return;
    if (noeol && !cur->text.empty() && cur->text.back() == '\n') cur->text.pop_back();
    if (esc) cur->text = unescape(cur->text);
    cur = nullptr;
  };
  while (std::getline(in, line)) {
    if (line.rfind("=== ", 0) == 0) {
      // One empty line before the next case separates the cases.
      if (cur && (cur->text == "\n" || (cur->text.size() >= 2 &&
                                        cur->text.compare(cur->text.size() - 2, 2, "\n\n") == 0)))
        cur->text.pop_back();
      close_section();
      cases.push_back({line.substr(4), {}});
      continue;
    }
    if (line.rfind("--- ", 0) == 0 && !cases.empty()) {
      close_section();
      std::istringstream words(line.substr(4));
      section s;
      words >> s.kind;
      noeol = esc = false;
      std::string w;
      while (words >> w) {
        if (w == "noeol")
          noeol = true;
        else if (w == "esc")
          esc = true;
        else if (s.arg.empty())
          s.arg = w;
      }
      cases.back().sections.push_back(s);
      cur = &cases.back().sections.back();
      continue;
    }
    if (cur) cur->text += line + "\n";
  }
  close_section();
  return cases;
}

void show_diff(const char *what, const std::string &want, const std::string &got) {
  std::cout << "  " << what << " differs\n  --- expected (" << want.size() << " bytes)\n"
            << want << (want.empty() || want.back() != '\n' ? "\\ (no newline)\n" : "")
            << "  --- actual (" << got.size() << " bytes)\n"
            << got << (got.empty() || got.back() != '\n' ? "\\ (no newline)\n" : "");
}

/// Appends to *out the sanitizer reports found in dir, one file PREFIX.PID
/// per reporting process; returns their number.
int collect_reports(const std::string &dir, const std::string &prefix, std::string *out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  int n = 0;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind(prefix + ".", 0) != 0) continue;
    std::string text;
    read_file(dir + "/" + name, &text);
    *out += text;
    n++;
  }
  closedir(d);
  return n;
}

outcome run_case(const std::string &qd_dir, const test_case &tc) {
  if (sanitized_build) {
    for (const section &s : tc.sections) {
      if (s.kind != "skip-sanitized") continue;
      std::cout << "  not run in the sanitizer build: " << s.text;
      return outcome::skip;
    }
  }
  char tmpl[] = "/tmp/qdcase.XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    return outcome::fail;
  }
  std::string dir = tmpl;
  std::string cmd = "qd";
  std::string stdin_text, want_out, want_err;
  int want_status = 0;
  std::vector<std::pair<std::string, std::string>> expect_files;
  for (const section &s : tc.sections) {
    if (s.kind == "cmd") {
      cmd = s.text;
    } else if (s.kind == "file") {
      std::string path = dir + "/" + s.arg;
      std::string parent = path.substr(0, path.rfind('/'));
      std::string mk = "mkdir -p '" + parent + "'";
      if (system(mk.c_str()) != 0) return outcome::fail;
      write_file(path, s.text);
    } else if (s.kind == "stdin") {
      stdin_text = s.text;
    } else if (s.kind == "stdout") {
      want_out = s.text;
    } else if (s.kind == "stderr") {
      want_err = s.text;
    } else if (s.kind == "status") {
      want_status = std::atoi(s.text.c_str());
    } else if (s.kind == "expect-file") {
      expect_files.emplace_back(s.arg, s.text);
    } else if (s.kind != "skip-sanitized") {
      std::cout << "unknown section kind " << s.kind << "\n";
      return outcome::fail;
    }
  }
  std::string meta = dir + "/.case";
  mkdir(meta.c_str(), 0700);
  std::string tmpdir = meta + "/tmp";
  mkdir(tmpdir.c_str(), 0700);
  write_file(meta + "/stdin", stdin_text);

  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open((meta + "/stdin").c_str(), O_RDONLY);
    int out = open((meta + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((meta + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The command starts with the three standard streams only: descriptors
    // the test driver happens to hold open must not reach it.
    closefrom(3);
    std::string path = qd_dir + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    setenv("CASEDIR", dir.c_str(), 1);
    unsetenv("QDPATH");
    setenv("LC_ALL", "C", 1);
    if (sanitized_build) {
      std::string log = "log_path=" + meta + "/sanitizer";
      for (const char *var : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char *old = getenv(var);
        std::string value = old && *old ? std::string(old) + ":" + log : log;
        setenv(var, value.c_str(), 1);
      }
    }
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);

  std::string got_out, got_err;
  read_file(meta + "/stdout", &got_out);
  read_file(meta + "/stderr", &got_err);
  bool ok = true;
  if (got_out != want_out) {
    show_diff("stdout", want_out, got_out);
    ok = false;
  }
  if (got_err != want_err) {
    show_diff("stderr", want_err, got_err);
    ok = false;
  }
  if (status != want_status) {
    std::cout << "  status: expected " << want_status << ", got " << status << "\n";
    ok = false;
  }
  std::string reports;
  if (int n = collect_reports(meta, "sanitizer", &reports)) {
    std::cout << "  " << n << " sanitizer report(s):\n" << reports;
    ok = false;
  }
  for (const auto &[name, want] : expect_files) {
    std::string got;
    if (!read_file(dir + "/" + name, &got)) {
      std::cout << "  expected file " << name << " is missing\n";
      ok = false;
    } else if (got != want) {
      show_diff(("file " + name).c_str(), want, got);
      ok = false;
    }
  }
  if (ok) {
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) std::cout << "  could not remove " << dir << "\n";
  } else {
    std::cout << "  command: " << cmd << "  scratch directory kept: " << dir << "\n";
  }
  return ok ? outcome::pass : outcome::fail;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::cerr << "usage: case_runner QD_DIR CASE_FILE [CASE_NAME]\n";
    return 2;
  }
  std::string data;
  if (!read_file(argv[2], &data)) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 2;
  }
  std::string qd_dir = argv[1];
  std::vector<test_case> cases = parse(data);
  int passed = 0, failed = 0, skipped = 0;
  bool found = false;
  for (const test_case &tc : cases) {
    if (argc > 3 && tc.name != argv[3]) continue;
    found = true;
    switch (run_case(qd_dir, tc)) {
      case outcome::pass:
        std::cout << "PASS: " << tc.name << "\n";
        passed++;
        break;
      case outcome::fail:
        std::cout << "FAIL: " << tc.name << "\n";
        failed++;
        break;
      case outcome::skip:
        std::cout << "SKIP: " << tc.name << "\n";
        skipped++;
        break;
    }
  }
  if (!found) {
    std::cerr << "no case named " << (argc > 3 ? argv[3] : "") << "\n";
    return 2;
  }
  std::cout << passed << " passed, " << failed << " failed, " << skipped << " skipped\n";
  if (failed) return 1;
  return passed ? 0 : skip_status;
}
