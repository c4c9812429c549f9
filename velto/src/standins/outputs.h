// Stand-in for the output plug-ins that are not built yet: their set-up
// entry points and the services the core calls.  Of those outputs only
// "log_tcpdump", which start-up declares by default, registers its keyword;
// its init adds an output function that writes nothing yet, so that a
// configuration without outputs can be instantiated.  Every other set-up
// registers nothing, and its keyword is an unknown output.  The text alerts
// (alert_fast, alert_full, alert_test), alert_syslog, alert_unixsock,
// alert_CSV, the action socket and the database output are real:
// output-plugins/.
#pragma once

void LogTcpdumpSetup();
void AlertFastSetup();
void AlertFullSetup();
void LogNullSetup();
void UnifiedSetup();
void Unified2Setup();
void LogAsciiSetup();
void AlertTestSetup();

// Closes the tcpdump-format log and starts a new one; nothing without one.
void LogTcpdumpRollGlobal();
