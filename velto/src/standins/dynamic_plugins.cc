// Stand-in for the outside-library loader (see dynamic_plugins.h).
#include "standins/dynamic_plugins.h"

#include "messages_alloc.h"

namespace {

[[noreturn]] void Unsupported(const char* path) {
    ReportFatal("%s(%d) Loading outside libraries is not supported by this build: %s\n", __FILE__,
                __LINE__, path);
}

const DynamicLibMeta kNoLibrary = {"", 0, 0, 0};

}  // namespace

void LoadEngineLib(const char* path, int) {
    Unsupported(path);
}
void LoadDetectionLib(const char* path, int) {
    Unsupported(path);
}
void LoadPreprocessorLib(const char* path, int) {
    Unsupported(path);
}
void LoadAllEngineLibs(const char* directory) {
    Unsupported(directory);
}
void LoadAllDetectionLibs(const char* directory) {
    Unsupported(directory);
}
void LoadAllPreprocessorLibs(const char* directory) {
    Unsupported(directory);
}
void CheckEngineCompatibility() {}
void InitEngineLibs(const char*) {}
void InitPreprocessorLibs() {}
int InitDetectionLibs(VeltoConfig*) {
    return 0;
}
int DumpSkeletonRules() {
    return 0;
}

void RemoveDuplicateEngineLibs() {}
void RemoveDuplicateDetectionLibs() {}
void RemoveDuplicatePreprocessorLibs() {}
DynamicLib* NextEngineLib(DynamicLib*) {
    return nullptr;
}
DynamicLib* NextDetectionLib(DynamicLib*) {
    return nullptr;
}
DynamicLib* NextPreprocessorLib(DynamicLib*) {
    return nullptr;
}
DynamicLibMeta EngineLibMeta(const DynamicLib*) {
    return kNoLibrary;
}
DynamicLibMeta DetectionLibMeta(const DynamicLib*) {
    return kNoLibrary;
}
DynamicLibMeta PreprocessorLibMeta(const DynamicLib*) {
    return kNoLibrary;
}

void ClosePreprocessorLibs() {}
void CloseDetectionLibs() {}
void CloseEngineLibs() {}
