// The program driver: run modes, start-up, the clean exit and the banner.
#pragma once

#include <cstdint>

// Path of the configuration file (nullptr until -c or the default search
// sets it) and its directory, up to and including the last '/' ("./" when
// the path has none).  Both owned by the driver.
extern char* config_file;
extern char* config_dir;
// The arguments main() was given, kept for a restart.
extern int saved_argc;
extern char** saved_argv;
// 1 from program start until the packet loop begins; cleared at shutdown.
extern int initializing;
// Set when the packet loop ended because the input or the count ran out.
extern int end_of_input;

// The whole life of the process; ends through ExitEngine.
[[noreturn]] void RunEngine(int argc, char** argv);
// Reads the command line and the configuration and builds everything that
// needs no capture.  May end the process (version mode, fatal errors).
void InitFromCommandLine(int argc, char** argv);
// The clean-up that runs at most once; status 0 also prints the run time.
void ShutdownEngine(int status);
// ShutdownEngine, "Velto exiting", then exit(status).
[[noreturn]] void ExitEngine(int status);
// The banner and the versions of loaded outside libraries; prints even in
// quiet mode.
void ShowVersionInfo();
// The banner alone, through ReportInfo.
void PrintBanner();
