// Stand-in for the loader of outside engine, detection-rule and preprocessor
// libraries.  No library can be loaded yet: the loaders end the program
// naming the library, and the lists of loaded libraries stay empty.
// Replaced by the dynamic plug-in interface.
#pragma once

struct VeltoConfig;
struct DynamicLib;  // one loaded library

struct DynamicLibMeta {
    const char* name;
    int major;
    int minor;
    int build;
};

void LoadEngineLib(const char* path, int indent);
void LoadDetectionLib(const char* path, int indent);
void LoadPreprocessorLib(const char* path, int indent);
void LoadAllEngineLibs(const char* directory);
void LoadAllDetectionLibs(const char* directory);
void LoadAllPreprocessorLibs(const char* directory);
void CheckEngineCompatibility();
void InitEngineLibs(const char* dump_directory);
void InitPreprocessorLibs();
int InitDetectionLibs(VeltoConfig* config);
int DumpSkeletonRules();

void RemoveDuplicateEngineLibs();
void RemoveDuplicateDetectionLibs();
void RemoveDuplicatePreprocessorLibs();
// Next loaded library of the kind after `previous` (the first for nullptr);
// nullptr at the end.
DynamicLib* NextEngineLib(DynamicLib* previous);
DynamicLib* NextDetectionLib(DynamicLib* previous);
DynamicLib* NextPreprocessorLib(DynamicLib* previous);
DynamicLibMeta EngineLibMeta(const DynamicLib* lib);
DynamicLibMeta DetectionLibMeta(const DynamicLib* lib);
DynamicLibMeta PreprocessorLibMeta(const DynamicLib* lib);

void ClosePreprocessorLibs();
void CloseDetectionLibs();
void CloseEngineLibs();
