// Stand-in for the output plug-ins (see outputs.h).
#include "standins/outputs.h"

PayloadObfuscationApi* obfuscation_api = nullptr;

void AlertSyslogSetup() {}
void LogTcpdumpSetup() {}
void DatabaseSetup() {}
void AlertFastSetup() {}
void AlertFullSetup() {}
void AlertUnixSockSetup() {}
void AlertCSVSetup() {}
void LogNullSetup() {}
void UnifiedSetup() {}
void Unified2Setup() {}
void LogAsciiSetup() {}
void AlertKVSocketSetup() {}
void AlertTestSetup() {}
void LogTcpdumpRollGlobal() {}
