// Stand-in for the output plug-ins (see outputs.h).
#include "standins/outputs.h"

#include <cstring>

#include "alert_file.h"
#include "plugbase.h"
#include "util.h"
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

const RuleAnnotation* NoRule() {
    return nullptr;
}

}  // namespace

const RuleAnnotation* (*current_rule_annotation)() = NoRule;

void LogTcpdumpSetup() {
    RegisterOutputKeyword("log_tcpdump", OUTPUT_TYPE_FLAG_LOG, LogTcpdumpInit);
}
void DatabaseSetup() {}
void LogNullSetup() {}
void UnifiedSetup() {}
void Unified2Setup() {}
void LogAsciiSetup() {}
void LogTcpdumpRollGlobal() {}

__attribute__((weak)) char* ResolveLogFilePath(VeltoConfig* config, const char* name) {
    if (name == nullptr) {
        ReportFatal(
            "no arguement in this file option, remove extra ':' at the end of the alert option\n");
    }
    if (strstr(name, "..") != nullptr) {
        ReportFatal("file definition contains \"..\".  Do not do that!\n");
    }
    if (name[0] == '/') {
        return DupStringOrDie(name);
    }
    if (config == nullptr) {
        config = current_config;
    }
    const char* directory =
        config != nullptr && config->log_dir != nullptr ? config->log_dir : DEFAULT_LOG_DIR;
    char path[ALERT_PATH_SIZE];
    BoundedPrintf(path, sizeof path, "%s/%s", directory, name);
    return DupStringOrDie(path);
}
