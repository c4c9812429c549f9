// Every engine test, benchmark and fuzz program runs with the hooks the
// driver installs at start-up (InstallEngineHooks), as the program does.
// Compiled into each program, not into the support library, so that it is
// always linked.
#include "velto.h"

namespace {

[[maybe_unused]] const bool hooks_installed = (InstallEngineHooks(), true);

}  // namespace
