// The program driver: run modes, start-up, the clean exit and the banner.
#pragma once

#include <cstdint>

#include "command_line.h"  // config_file, config_dir
#include "process.h"       // saved_argc, saved_argv, initializing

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
// Points the lower layers' hooks at the layers above them: the decoders'
// event sink and ip_proto rule test, the packet loop's hand-over, detection's
// configuration parts, directives and rule lines, the message routing and
// alert file settings, the obfuscation map, the process's clean shutdown and
// exit, the help option's version print-out.  Runs first at start-up (and in
// every test, benchmark and fuzz program, tests/support/engine_hooks.cc);
// running it again changes nothing.
void InstallEngineHooks();
