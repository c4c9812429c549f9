// Stand-in for the output plug-ins (see outputs.h).
#include "standins/outputs.h"

#include "plugbase.h"
#include "velto_config.h"

namespace {

void LogTcpdump(Packet*, char*, void*, AlertEvent*) {}

// The tcpdump log is rolled when a new capture file starts, so it asks the
// configuration being parsed to reopen logs on reset.
void LogTcpdumpInit(char*) {
    if (parse_config != nullptr) {
        parse_config->reopen_log_on_reset = 1;
    }
    AddOutputFunc(LogTcpdump, OUTPUT_TYPE_FLAG_LOG, nullptr);
}

}  // namespace

void LogTcpdumpSetup() {
    RegisterOutputKeyword("log_tcpdump", OUTPUT_TYPE_FLAG_LOG, LogTcpdumpInit);
}
void LogNullSetup() {}
void UnifiedSetup() {}
void Unified2Setup() {}
void LogAsciiSetup() {}
void LogTcpdumpRollGlobal() {}
