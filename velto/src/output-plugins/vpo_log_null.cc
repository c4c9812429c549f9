// The `log_null` output (see vpo_log_null.h).
#include "output-plugins/vpo_log_null.h"

#include "plugbase.h"

void LogNullSetup() {
    RegisterOutputKeyword("log_null", OUTPUT_TYPE_FLAG_LOG, LogNullInit);
}

void LogNullInit(char*) {
    AddOutputFunc(LogNull, OUTPUT_TYPE_FLAG_LOG, nullptr);
    AddPluginCleanExitFunc(LogNullCleanExit, nullptr);
    AddPluginRestartFunc(LogNullRestart, nullptr);
}

void LogNull(Packet*, char*, void*, AlertEvent*) {}

void LogNullCleanExit(int, void*) {}

void LogNullRestart(int, void*) {}
