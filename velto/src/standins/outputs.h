// Stand-in for the output plug-ins: their set-up entry points and the
// services the core calls.  Of the outputs only the two that start-up
// declares by default are known: "alert_full" and "log_tcpdump" register
// their keywords, and their inits add output functions that write nothing
// yet, so that a configuration without outputs can be instantiated.  Every
// other set-up registers nothing, and its keyword is an unknown output.
// Replaced by the outputs.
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
