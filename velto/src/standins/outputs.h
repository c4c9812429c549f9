// Stand-in for the output plug-ins that are not built yet: their set-up
// entry points and the services the core calls.  Of those outputs only
// "log_tcpdump", which start-up declares by default, registers its keyword;
// its init adds an output function that writes nothing yet, so that a
// configuration without outputs can be instantiated.  Every other set-up
// registers nothing, and its keyword is an unknown output.
#pragma once

void LogTcpdumpSetup();
void LogNullSetup();
void UnifiedSetup();
void Unified2Setup();
void LogAsciiSetup();

// Closes the tcpdump-format log and starts a new one; nothing without one.
void LogTcpdumpRollGlobal();
