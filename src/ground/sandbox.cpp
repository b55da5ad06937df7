// Ground: the refusals of --sandbox and their message. Uses the options and
// the diagnostics.
#include "ground/sandbox.h"

#include "ground/diag.h"
#include "ground/options.h"

namespace {

constexpr const char kRefused[] = "%s: refused by --sandbox";

}  // namespace

void sandbox_report(const char *caller) {
  qd_error(warning_status, 0, kRefused, caller);
  // A refusal is a failure of the run even where the refused operation's
  // own failures are only warnings.
  retcode = 1;
}

bool sandbox_refuses(const char *caller) {
  if (!sandbox_mode) return false;
  sandbox_report(caller);
  return true;
}
