// Loader of outside engine, detection and preprocessor libraries.
//
// Libraries are opened at start-up from single files or from every library
// file of a directory, asked for their version record (DynamicLibMeta,
// dynamic_interface.h) and kept in three process-wide lists, newest first.
// A detection library that carries its own engine (type 3) has an entry in
// the engine list and one in the detection list, sharing one handle.
// Duplicates (same unique name) leave the lists before anything is
// initialised, the lower version going.  The driver calls the steps in
// start-up order: load, CheckEngineCompatibility, InitEngineLibs, (rule
// dump), InitPreprocessorLibs, InitDetectionLibs after the rules are read,
// and the Close functions at shutdown.  A library that cannot be opened, a
// missing required entry point, a missing or incompatible engine and a
// failing engine or preprocessor initialisation end the program.
#pragma once

#include "dynamic-plugins/dynamic_interface.h"

struct VeltoConfig;
struct LoadedDynamicLib;  // one entry of a list

// Load one library file; `indent` 1 puts two spaces before the progress line.
int LoadEngineLib(const char* path, int indent);
int LoadDetectionLib(const char* path, int indent);
int LoadPreprocessorLib(const char* path, int indent);
// Load every library file of a directory (one name per stem, the shortest).
void LoadAllEngineLibs(const char* directory);
void LoadAllDetectionLibs(const char* directory);
void LoadAllPreprocessorLibs(const char* directory);

// Each engine's CheckCompatibility against the engine every plain detection
// library needs; fatal when one answers non-zero.
int CheckEngineCompatibility();

void RemoveDuplicateEngineLibs();
void RemoveDuplicateDetectionLibs();
void RemoveDuplicatePreprocessorLibs();

// Hand the libraries their interface record (valid during the call).
void InitEngineLibs(const char* dump_directory);
void InitPreprocessorLibs();
// The detection libraries register their rules with `config` being parsed:
// 0, or -1 without configuration or when one library fails (the later ones
// are not initialised).
int InitDetectionLibs(VeltoConfig* config);
// Rule-dump mode: each detection library writes its rule stubs; 0.
int DumpDynamicRules();

void ClosePreprocessorLibs();
void CloseDetectionLibs();
void CloseEngineLibs();

// The entry after `previous` (the first for nullptr); nullptr at the end.
LoadedDynamicLib* NextEngineLib(LoadedDynamicLib* previous);
LoadedDynamicLib* NextDetectionLib(LoadedDynamicLib* previous);
LoadedDynamicLib* NextPreprocessorLib(LoadedDynamicLib* previous);
const DynamicLibMeta* EngineLibMeta(const LoadedDynamicLib* lib);
const DynamicLibMeta* DetectionLibMeta(const LoadedDynamicLib* lib);
const DynamicLibMeta* PreprocessorLibMeta(const LoadedDynamicLib* lib);
