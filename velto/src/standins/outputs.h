// Stand-in for the output plug-ins: their set-up entry points, which will
// register the output keywords, and the services the core calls.  No output
// exists yet, so the set-ups register nothing.  Replaced by the outputs.
#pragma once

struct PayloadObfuscationApi;

void AlertSyslogSetup();
void LogTcpdumpSetup();
void DatabaseSetup();
void AlertFastSetup();
void AlertFullSetup();
void AlertUnixSockSetup();
void AlertCSVSetup();
void LogNullSetup();
void UnifiedSetup();
void Unified2Setup();
void LogAsciiSetup();
void AlertKVSocketSetup();
void AlertTestSetup();

// Closes the tcpdump-format log and starts a new one; nothing without one.
void LogTcpdumpRollGlobal();

// Payload obfuscation operations; nullptr until the outputs provide them.
extern PayloadObfuscationApi* obfuscation_api;
