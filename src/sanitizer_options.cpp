// Run-time options of the sanitizer build (QD_SANITIZE): linked into qd and
// the unit tests only there. Every report is fatal and ends the process with
// status 86, which no run of qd gives by itself, so that a report fails the
// test that caused it even where the test expects a failing run. Options
// given in ASAN_OPTIONS or UBSAN_OPTIONS at run time are read after these.

extern "C" {

/// AddressSanitizer, with its leak checker at exit.
__attribute__((used)) const char *__asan_default_options() {
  return "detect_leaks=1:halt_on_error=1:exitcode=86:check_initialization_order=1:"
         "strict_init_order=1";
}

/// UndefinedBehaviorSanitizer; the build already makes every check fatal.
__attribute__((used)) const char *__ubsan_default_options() {
  return "halt_on_error=1:exitcode=86:print_stacktrace=1";
}

}  // extern "C"
