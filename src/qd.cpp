// Driver: start-up, the command line, the order in which definitions and
// input files are processed, shutdown, and the handler of fault signals.
// The top of the program: it may use every layer, and nothing uses it.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "builtins/init.h"
#include "c-stack.h"
#include "closeout.h"
#include "config.h"
#include "engine/backtrace.h"
#include "engine/debug.h"
#include "engine/freeze.h"
#include "engine/input.h"
#include "engine/macro.h"
#include "engine/output.h"
#include "engine/path.h"
#include "engine/profile.h"
#include "engine/reader.h"
#include "engine/registry.h"
#include "engine/symtab.h"
#include "ground/diag.h"
#include "ground/options.h"
#include "out-stream.h"
#include "safe-open.h"
#include "xalloc.h"

namespace {

/// One definition, undefinition, trace request, sync-line switch, debug-file
/// change or file operand, processed in command-line order after start-up.
struct deferred_option {
  // Records are appended at the tail and read from the head, so the list keeps the order of the
  // command line.
  deferred_option *next_option;  // the following record
  // Also the switch value of the second pass in main: each code that is queued needs a case there,
  // or the run ends in internal_error_abort.
  int code;                      // option letter, 1 for a file, or a long-only code
  // Not owned, so deleting a record leaves the text alone. It is null for -s, and for --debugfile
  // without a value.
  const char *argument;          // points into argv; null when there is none
};

// Codes of the long-only options.
enum {
  // These start at 128, above the ASCII option letters, and 1 is taken by file operands, so all
  // codes can share one switch.
  DEBUGFILE_OPTION = 128,
  DIVERSIONS_OPTION = 129,
  WARN_MACRO_SEQUENCE_OPTION = 130,
  HELP_OPTION = 131,
  VERSION_OPTION = 132,
  PROFILE_OPTION = 133,
  PROFILE_FORMAT_OPTION = 134,
  SANDBOX_OPTION = 135,
  BACKTRACE_OPTION = 136
};

// Since the flag field is null, getopt_long returns the last field of the matching entry. It also
// accepts abbreviations that fit one option only, and an exact name wins over a longer one:
// --profile is not ambiguous with --profile-format. A new entry can therefore make an abbreviation
// ambiguous that worked before. The entry of nulls ends the table.
const struct option long_options[] = {
    {"arglength", required_argument, nullptr, 'l'},
    {"debug", optional_argument, nullptr, 'd'},
    {"define", required_argument, nullptr, 'D'},
    {"error-output", required_argument, nullptr, 'o'},
    {"fatal-warnings", no_argument, nullptr, 'E'},
    {"freeze-state", required_argument, nullptr, 'F'},
    {"zoq", no_argument, nullptr, 'g'},
    {"hashsize", required_argument, nullptr, 'H'},
    {"include", required_argument, nullptr, 'I'},
    {"interactive", no_argument, nullptr, 'i'},
    {"nesting-limit", required_argument, nullptr, 'L'},
    {"prefix-builtins", no_argument, nullptr, 'P'},
    {"quiet", no_argument, nullptr, 'Q'},
    {"reload-state", required_argument, nullptr, 'R'},
    {"silent", no_argument, nullptr, 'Q'},
    {"synclines", no_argument, nullptr, 's'},
    {"trace", required_argument, nullptr, 't'},
    {"traditional", no_argument, nullptr, 'G'},
    {"undefine", required_argument, nullptr, 'U'},
    {"word-regexp", required_argument, nullptr, 'W'},
    {"debugfile", optional_argument, nullptr, DEBUGFILE_OPTION},
    {"diversions", required_argument, nullptr, DIVERSIONS_OPTION},
    {"warn-macro-sequence", optional_argument, nullptr, WARN_MACRO_SEQUENCE_OPTION},
    {"help", no_argument, nullptr, HELP_OPTION},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {"profile", required_argument, nullptr, PROFILE_OPTION},
    {"profile-format", required_argument, nullptr, PROFILE_FORMAT_OPTION},
    {"sandbox", no_argument, nullptr, SANDBOX_OPTION},
    {"backtrace", no_argument, nullptr, BACKTRACE_OPTION},
    // --p and --pr went on meaning --prefix-builtins when the profile
    // options came, which would have made them ambiguous.
    {"p", no_argument, nullptr, 'P'},
    {"pr", no_argument, nullptr, 'P'},
    {nullptr, 0, nullptr, 0},
};

// The leading '-' makes getopt_long return each file operand in place, as code 1 with optarg set
// to it, instead of moving operands to the end; the order of files and definitions depends on it.
// One colon means a required argument. The two after d mean an optional one, which must be
// attached: -dV, not -d V.
const char kShortOptions[] = "-B:D:EF:GH:I:L:N:PQR:S:T:U:d::egil:o:st:";

// Fault handling: texts fixed before any handler can run.
char *program_error_message;
// Indexed by signal number. Entries that install_fault_handlers does not fill stay null, and the
// handler tests for that.
char *signal_message[NSIG];

/// Handler of the fatal program signals: one line on descriptor 2, then
/// status 2 without at-exit handlers. Signal 0 is the stack-overflow check.
void fault_handler(int signo) {
  // Returning hands control back to the c-stack code that made the call, without the message for
  // internal errors.
  if (signo == 0) return;
  // Raw writes of texts made beforehand: stdio or malloc could wait for a lock, or meet a
  // structure half changed, in the code the signal interrupted.
  write_stderr_raw(program_name);
  write_stderr_raw(": ");
  write_stderr_raw(program_error_message);
  if (signo > 0 && signo < NSIG && signal_message[signo]) {
    write_stderr_raw(": ");
    write_stderr_raw(signal_message[signo]);
  }
  write_stderr_raw("\n");
  // Skips the at-exit functions and the flushing of stdio, which could touch the state that caused
  // the fault; a profile in progress is therefore not written.
  _exit(2);
}

void install_fault_handlers() {
  const char *fmt = "internal error detected; please report this bug to <%s>";
  // No extra byte for the NUL is needed: the two characters of %s are counted but replaced. With
  // an address of 10 characters, the text takes strlen(fmt) - 2 + 10 + 1 bytes, one less than len.
  size_t len = strlen(fmt) + strlen(PACKAGE_BUGREPORT);
  program_error_message = static_cast<char *>(xmalloc(len));
  snprintf(program_error_message, len, fmt, PACKAGE_BUGREPORT);

  static const int fault_signals[] = {SIGSEGV, SIGABRT, SIGILL, SIGFPE, SIGBUS};
  for (int sig : fault_signals) {
    // strsignal may reuse its buffer at the next call, so each text is copied.
    const char *text = strsignal(sig);
    signal_message[sig] = xstrdup(text ? text : "");
  }
  struct sigaction act;
  memset(&act, 0, sizeof act);
  sigemptyset(&act.sa_mask);
  // SA_RESETHAND puts back the default action as the handler is entered, and SA_NODEFER leaves the
  // signal unblocked there. A second fault of the same kind inside the handler thus ends the
  // process instead of entering the handler again.
  act.sa_flags = SA_NODEFER | SA_RESETHAND;
  act.sa_handler = fault_handler;
  for (int sig : fault_signals) sigaction(sig, &act, nullptr);
}

/// Writes the backtrace of the calls in progress after a message; also
/// from the stack-overflow handler, where the quotes are read as they are.
void write_backtrace() { backtrace_write(lquote, rquote); }

/// Records calls from now on, to write their backtrace after each message.
void start_backtraces() {
  // The recording must be on before the two hooks can have anything to write: after_diagnostic
  // serves ordinary messages, the c-stack report a stack overflow.
  backtrace_start(for_each_backtrace_mark);
  after_diagnostic = write_backtrace;
  c_stack_set_report(write_backtrace);
}

/// Switches the debug stream to the named file (none: standard error); a
/// failure is a warning and leaves the previous stream in use.
void set_debug_file(const char *name) {
  if (!debug_set_output(name))
    qd_error(warning_status, errno, "cannot set debug file `%s'", name ? name : "");
}

/// Reports an impossible state of the driver and aborts.
[[noreturn]] void internal_error_abort(const char *text) {
  // Status 0 makes qd_error return, so that abort is reached. SIGABRT then enters fault_handler,
  // which adds its own line and ends the run with status 2.
  qd_error(0, 0, "%s", text);
  abort();
}

void print_version() {
  xprintf("%s (%s) %s\n", PACKAGE, PACKAGE_NAME, PACKAGE_VERSION);
  out_puts(&std_out, "Copyright (C) 2026 the qd developers.\n");
  out_puts(&std_out,
           "License: permission is granted to use, copy, modify and distribute this\n"
           "software. There is NO WARRANTY, to the extent permitted by law; without even\n"
           "the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n"
           "\n");
  xprintf("Written by %s.\n", PACKAGE_AUTHOR);
  // This ends the run, so its case in main needs no break.
  exit(0);
}

/// Sets `program_name` from argv[0].
void set_program_name(const char *argv0) {
  if (argv0 == nullptr) {
    fputs("A NULL argv[0] was passed through an exec system call.\n", stderr);
    exit(EXIT_FAILURE);
  }
  const char *slash = strrchr(argv0, '/');
  const char *base = slash ? slash + 1 : argv0;
  // A program run from a libtool build directory is named without its path and "lt-" prefix:
  // /b/.libs/lt-qd becomes qd, while /usr/bin/qd stays whole. The length test comes first because
  // base - 7 would otherwise point before argv0, as for .libs/qd, where base is only 6 characters
  // in.
  if (base - argv0 >= 7 && strncmp(base - 7, "/.libs/", 7) == 0) {
    argv0 = base;
    if (strncmp(base, "lt-", 3) == 0) argv0 = base + 3;
  }
  program_name = argv0;
}

/// Prints the usage hint (status != 0) or the help text, then exits.
[[noreturn]] void usage(int status) {
  // The hint goes to standard error; help that was asked for goes to standard output with status
  // 0.
  if (status != 0) {
    xfprintf(stderr, "Try `%s --help' for more information.\n", program_name);
    exit(status);
  }
  xprintf("Usage: %s [OPTION]... [FILE]...\n", program_name);
  out_puts(&std_out,
           "Process macros in FILEs.  If no FILE or if FILE is `-', standard input\n"
           "is read.\n"
           "\n"
           "Mandatory or optional arguments to long options are mandatory or optional\n"
           "for short options too.\n"
           "\n"
           "Operation modes:\n"
           "      --help                   display this help and exit\n"
           "      --version                output version information and exit\n");
  xprintf(
      "  -E, --fatal-warnings         once: warnings become errors, twice: stop\n"
      "                                 execution at first error\n"
      "  -i, --interactive            unbuffer output, ignore interrupts\n"
      "  -P, --prefix-builtins        force a `qd_' prefix to all builtins\n"
      "  -Q, --quiet, --silent        suppress some warnings for builtins\n"
      "      --warn-macro-sequence[=REGEXP]\n"
      "                               warn if macro definition matches REGEXP,\n"
      "                                 default %s\n",
      default_macro_sequence);
  out_puts(&std_out,
           "\n"
           "Preprocessor features:\n"
           "  -D, --define=NAME[=VALUE]    define NAME as having VALUE, or empty\n"
           "  -I, --include=DIRECTORY      append DIRECTORY to include path\n"
           "  -s, --synclines              generate `#line NUM \"FILE\"' lines\n"
           "  -U, --undefine=NAME          undefine NAME\n"
           "\n");
  // The limit shown is the one in force when --help is reached: 0 if stack overflow is caught, or
  // 50 after -L 50.
  xprintf(
      "Limits control:\n"
      "  -g, --zoq                    override -G to re-enable ZOQ extensions\n"
      "  -G, --traditional            suppress all ZOQ extensions\n"
      "  -H, --hashsize=PRIME         set symbol lookup hash table size [509]\n"
      "  -L, --nesting-limit=NUMBER   change nesting limit, 0 for unlimited [%d]\n",
      nesting_limit);
  out_puts(&std_out,
           "\n"
           "Frozen state files:\n"
           "  -F, --freeze-state=FILE      produce a frozen state on FILE at end\n"
           "  -R, --reload-state=FILE      reload a frozen state from FILE at start\n"
           "\n"
           "Debugging:\n"
           "  -d, --debug[=FLAGS]          set debug level (no FLAGS implies `aeq')\n"
           "      --debugfile[=FILE]       redirect debug and trace output to FILE\n"
           "                                 (default stderr, discard if empty string)\n"
           "  -l, --arglength=NUM          restrict macro tracing size\n"
           "  -t, --trace=NAME             trace NAME when it is defined\n"
           "\n"
           "FLAGS is any of:\n"
           "  a   show actual arguments\n"
           "  c   show before collect, after collect and after call\n"
           "  e   show expansion\n"
           "  f   say current input file name\n"
           "  i   show changes in input files\n"
           "  l   say current input line number\n"
           "  p   show results of path searches\n"
           "  q   quote values as necessary, with a or e flag\n"
           "  t   trace for all macro calls, not only traceon'ed\n"
           "  x   add a unique macro call id, useful with c flag\n"
           "  V   shorthand for all of the above flags\n"
           "\n"
           "If defined, the environment variable `QDPATH' is a colon-separated list\n"
           "of directories included after any specified by `-I'.\n"
           "\n"
           "Exit status is 0 for success, 1 for failure, 63 for frozen file version\n"
           "mismatch, or whatever value was passed to the qdexit macro.\n"
           "\n");
  xprintf("Report bugs to: %s\n", PACKAGE_BUGREPORT);
  xprintf("%s home page: <%s>\n", PACKAGE_NAME, PACKAGE_URL);
  xprintf("General help using ZOQ software: <%s>\n", PACKAGE_GENERAL_HELP);
  exit(status);
}

// The profile asked for by --profile, written once at the end of the run.
const char *profile_name;  // the file named, or null
// Null when no profile was asked for and again once it is written, which is how finish_profile
// knows there is nothing left to do.
FILE *profile_stream;      // the file, open from start-up on
// A --profile-format without --profile changes only this and writes nothing.
profile_format profile_layout = PROFILE_TABLE;

/// Writes the profile and closes its file, once; false (after a message)
/// when that failed. Runs at every exit through the C library's exit,
/// after qdexit and fatal errors too, but not when a signal ends the run.
bool finish_profile() {
  if (profile_stream == nullptr) return true;
  profile_stop();
  bool ok = profile_write(profile_stream, profile_layout);
  // errno is saved before fclose can change it. The error of the write, as the first one, is the
  // one reported; that of fclose counts only if the write succeeded.
  int err = ok ? 0 : errno;
  if (fclose(profile_stream) != 0) {
    if (ok) err = errno;
    ok = false;
  }
  // Cleared even after a failed fclose, since a stream may not be used once fclose was called on
  // it. The call at exit then returns at once.
  profile_stream = nullptr;
  // Status 0 lets error return, which matters because this may run inside exit, where calling exit
  // again is undefined.
  if (!ok) error(0, err, "error writing profile `%s'", profile_name);
  return ok;
}

// atexit takes a function without a result. A failure found here still gets its message but can no
// longer change the exit status.
void finish_profile_at_exit() { finish_profile(); }

/// Opens the profile file before any input is read; one that cannot be
/// opened ends the run. Like the other files qd writes, it is kept off the
/// standard descriptors and from child processes.
void open_profile() {
  profile_stream = fopen_safer(profile_name, "w");
  if (profile_stream == nullptr) error(EXIT_FAILURE, errno, "cannot open `%s'", profile_name);
  if (!set_cloexec(fileno(profile_stream)))
    qd_error(warning_status, errno, "Warning: cannot protect profile file across forks");
  // Registered only after the open succeeded, so the handler never meets a file that failed to
  // open.
  atexit(finish_profile_at_exit);
  profile_start();
}

/// Reads one command-line input file completely ("-" is standard input).
void process_file(const char *name) {
  if (strcmp(name, "-") == 0) {
    push_file(stdin, "stdin", false);
  } else {
    char *found = nullptr;
    FILE *fp = qd_path_search(name, &found);
    if (fp == nullptr) {
      error(0, errno, "cannot open `%s'", name);
      // A missing file does not stop the run: the files after it are still processed, and the
      // failure shows in the exit status.
      retcode = 1;
      return;
    }
    push_file(fp, found, true);
    // The name is freed right after the push, before any input is expanded, so push_file must not
    // keep this pointer.
    free(found);
  }
  // Expansion happens here, before the next deferred option is looked at. With -Dv=1 x -Dv=2 y,
  // file x is read with v as 1 and y with v as 2.
  expand_input();
}

}  // namespace

int main(int argc, char *argv[]) {
  // First of all, since messages, the usage text and the fault handler print program_name.
  set_program_name(argv[0]);
  retcode = 0;
  set_stdin_closer(reader_close_stdin);
  // At-exit functions run in reverse order of registration, so close_stdin runs after
  // finish_profile_at_exit.
  atexit(close_stdin);
  xalloc_install_new_handler();

  include_init();
  debug_init();

  install_fault_handlers();
  // Must follow install_fault_handlers, which makes the message that fault_handler writes. Where
  // stack overflow can be caught, the nesting limit is lifted (0 is unlimited); a later -L sets it
  // again.
  if (c_stack_action(fault_handler) == 0) nesting_limit = 0;

  deferred_option *head = nullptr;
  deferred_option *tail = nullptr;
  bool interactive = false;
  bool seen_file = false;
  const char *debugfile = nullptr;
  const char *frozen_file_to_read = nullptr;
  const char *frozen_file_to_write = nullptr;
  const char *macro_sequence = "";

  int optchar;
  // First pass: settings take effect at once and hold for all input wherever they stand, so
  // --sandbox after a file name applies to that file too. What depends on position is queued for
  // the second pass.
  while ((optchar = getopt_long(argc, argv, kShortOptions, long_options, nullptr)) != -1) {
    switch (optchar) {
      // Also takes the '?' that getopt_long returns, after its own message, for an unknown option
      // or a missing argument.
      default:
        usage(1);

      case 'B':
      case 'S':
      case 'T':
        error(0, 0, "warning: `qd -%c' may be removed in a future release", optchar);
        break;

      case 'N':
      case DIVERSIONS_OPTION:
        error(0, 0, "warning: `qd %s' is deprecated", optchar == 'N' ? "-N" : "--diversions");
        break;

      case 'D':
      case 'U':
      case 's':
      case 't':
      case 1:
      case DEBUGFILE_OPTION: {
        auto *opt = new deferred_option{nullptr, optchar, optarg};
        if (tail)
          tail->next_option = opt;
        else
          head = opt;
        tail = opt;
        break;
      }

      // The first -E sets fatal_warnings, the second makes warning_status 1, and further ones
      // change nothing.
      case 'E':
        if (!fatal_warnings)
          fatal_warnings = true;
        else
          warning_status = 1;
        break;

      case 'F':
        frozen_file_to_write = optarg;
        break;

      case 'G':
        no_zoq_extensions = 1;
        break;

      case 'H':
        // Text that is not a number reads as 0 and so gives the default of 509.
        hash_table_size = strtol(optarg, nullptr, 10);
        if (hash_table_size == 0) hash_table_size = 509;
        break;

      case 'I':
        add_include_directory(optarg);
        break;

      case 'L':
        // Text that is not a number reads as 0, which is unlimited.
        nesting_limit = static_cast<int>(strtol(optarg, nullptr, 10));
        break;

      case 'P':
        prefix_all_builtins = 1;
        break;

      case 'Q':
        suppress_warnings = 1;
        break;

      case 'R':
        frozen_file_to_read = optarg;
        break;

      case 'W':
        usage(1);

      case 'd':
        debug_level = debug_decode(optarg);
        // A negative result marks bad flags; the level falls back to 0 and the run goes on.
        if (debug_level < 0) {
          error(0, 0, "bad debug flags: `%s'", optarg);
          debug_level = 0;
        }
        break;

      case 'e':
        error(0, 0, "warning: `qd -e' is deprecated, use `-i' instead");
        interactive = true;
        break;

      case 'g':
        no_zoq_extensions = 0;
        break;

      case 'i':
        interactive = true;
        break;

      case 'l':
        max_debug_argument_length = static_cast<int>(strtol(optarg, nullptr, 10));
        // Values below 1 all become 0: -l -5 is the same as -l 0.
        if (max_debug_argument_length < 1) max_debug_argument_length = 0;
        break;

      case 'o':
        // Unlike --debugfile, -o is not queued: the last one wins and is opened before any file is
        // read.
        debugfile = optarg;
        break;

      case WARN_MACRO_SEQUENCE_OPTION:
        // Null when REGEXP is left out, which stands for the default pattern.
        macro_sequence = optarg;
        break;

      case PROFILE_OPTION:
        profile_name = optarg;
        break;

      case PROFILE_FORMAT_OPTION:
        if (strcmp(optarg, "table") == 0)
          profile_layout = PROFILE_TABLE;
        else if (strcmp(optarg, "folded") == 0)
          profile_layout = PROFILE_FOLDED;
        else
          error(EXIT_FAILURE, 0, "unknown profile format `%s': use `table' or `folded'", optarg);
        break;

      case SANDBOX_OPTION:
        sandbox_mode = 1;
        break;

      case BACKTRACE_OPTION:
        // Done at once, so messages about later options already pass through the hook.
        start_backtraces();
        break;

      case HELP_OPTION:
        usage(0);

      case VERSION_OPTION:
        print_version();
    }
  }

  if (profile_name) open_profile();
  // Opened after the whole command line is read, so a failure is reported with the final
  // warning_status, even if -E came after -o.
  if (debugfile) set_debug_file(debugfile);

  input_init();
  output_init();
  symtab_init();
  set_macro_sequence(macro_sequence);
  // Runs after the option loop so that the directories of QDPATH come behind those of every -I.
  include_env_init();

  builtin_register();
  // A reloaded state takes the place of builtin_init, while builtin_register runs either way. Both
  // come before the second pass, so a -D applies on top of the reloaded state even if it stood
  // before -R.
  if (frozen_file_to_read)
    reload_frozen_state(frozen_file_to_read);
  else
    builtin_init();

  if (interactive) {
    signal(SIGINT, SIG_IGN);
    out_set_unbuffered(&std_out);
  }

  // Second pass: the queued records in command-line order, each freed once it is done.
  while (head) {
    deferred_option *opt = head;
    const char *arg = opt->argument;
    switch (opt->code) {
      case 'D': {
        // A copy, because the '=' is overwritten to split it. Only the first '=' counts: a=b=c
        // defines a as b=c. Without one the value is null. The value points into the same block,
        // so one free releases both.
        char *macro_name = xstrdup(arg);
        char *macro_value = strchr(macro_name, '=');
        if (macro_value) *macro_value++ = '\0';
        define_user_macro(macro_name, macro_value, SYMBOL_INSERT);
        free(macro_name);
        break;
      }
      case 'U':
        lookup_symbol(arg, SYMBOL_DELETE);
        break;
      case 't': {
        // Inserting lets a name be marked before it has a definition.
        symbol *sym = lookup_symbol(arg, SYMBOL_INSERT);
        sym->traced = 1;
        break;
      }
      case 's':
        // Holds from this point on: in x -s y, only y is written with sync lines.
        sync_output = 1;
        break;
      case DEBUGFILE_OPTION:
        set_debug_file(arg);
        break;
      case 1:
        seen_file = true;
        process_file(arg);
        break;
      default:
        internal_error_abort("INTERNAL ERROR: bad code in deferred arguments");
    }
    // The link is read before the record is deleted.
    head = opt->next_option;
    delete opt;
  }

  // Operands before a "--" came through the loop as code 1; those after it are still in argv from
  // optind on. Standard input is read only if there were neither, as in qd -Dv=1.
  if (optind == argc && !seen_file)
    process_file("-");
  else
    for (; optind < argc; optind++) process_file(argv[optind]);

  while (pop_wrapup()) expand_input();

  // Null means standard error. This comes after the wrapped-up text, whose expansion may still
  // write debug output.
  debug_set_output(nullptr);

  if (frozen_file_to_write) {
    produce_frozen_state(frozen_file_to_write);
  } else {
    // undivert_all is declared to leave out the current diversion, so diversion 0 has to be made
    // current first.
    make_diversion(0);
    undivert_all();
  }
  output_exit();
  free_macro_sequence();
  // Called here, ahead of the at-exit call, so that a failed write can still turn the exit status
  // into 1.
  if (!finish_profile()) retcode = 1;
  exit(retcode);
}
