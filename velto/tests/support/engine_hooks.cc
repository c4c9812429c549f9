// Every engine test program runs with the hooks the driver installs at
// start-up (decoder event sink, ip_proto rule test, clean exit), as the
// program does.  Compiled into each test program, not into the support
// library, so that it is always linked.
#include "velto.h"

namespace {

[[maybe_unused]] const bool hooks_installed = (InstallEngineHooks(), true);

}  // namespace
