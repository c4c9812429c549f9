// Finds, opens, checks, initialises and closes the outside libraries.
//
// Each kind (engine, detection, preprocessor) has one list and one row of
// kKinds with its messages and its loader.  Entries are pushed at the head,
// so every walk runs newest first.  Handles are counted: a type-3 library's
// two entries share one, closed when the second entry goes.  All of this
// runs once at start-up and once at shutdown; nothing here is on the packet
// road.
#include "dynamic-plugins/dynamic_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dynamic-plugins/dynamic_records.h"
#include "messages_alloc.h"
#include "velto_config.h"

namespace {

// Longest path made of a directory and one of its entries.
constexpr size_t kMaxLibPath = 4095;

struct LibHandle {
    void* dl;
    int users;  // list entries holding it
};

}  // namespace

struct LoadedDynamicLib {
    LibHandle* handle;
    DynamicLibMeta meta;  // path owned by the entry
    void* init;           // InitializeEngine, InitializeDetection or InitializePreprocessor
    CheckCompatibilityFunc check_compatibility;  // engines only; nullptr when absent
    LoadedDynamicLib* next;
    LoadedDynamicLib* prev;
};

namespace {

struct LibList {
    LoadedDynamicLib* head;
};

LibList engine_libs;
LibList detection_libs;
LibList preprocessor_libs;

struct LibKind {
    const char* loading;  // "%s...%s... " with the indent and the path
    const char* directory_start;
    const char* directory_end;
    int (*load)(const char* path, int indent);
};

const LibKind kEngineKind = {
    .loading = "%sLoading dynamic engine %s... ",
    .directory_start = "Loading all dynamic engine libs from %s...\n",
    .directory_end = "  Finished Loading all dynamic engine libs from %s\n",
    .load = LoadEngineLib,
};
const LibKind kDetectionKind = {
    .loading = "%sLoading dynamic detection library %s... ",
    .directory_start = "Loading all dynamic detection libs from %s...\n",
    .directory_end = "  Finished Loading all dynamic detection libs from %s\n",
    .load = LoadDetectionLib,
};
const LibKind kPreprocessorKind = {
    .loading = "%sLoading dynamic preprocessor library %s... ",
    .directory_start = "Loading all dynamic preprocessor libs from %s...\n",
    .directory_end = "  Finished Loading all dynamic preprocessor libs from %s\n",
    .load = LoadPreprocessorLib,
};

const char* Indent(int indent) {
    return indent != 0 ? "  " : "";
}

LibHandle* OpenDynamicLib(const char* path, int global) {
    void* dl = dlopen(path, RTLD_NOW | (global != 0 ? RTLD_GLOBAL : RTLD_LOCAL));
    if (dl == nullptr) {
        ReportFatal("Failed to load %s: %s\n", path, dlerror());
    }
    auto* handle = static_cast<LibHandle*>(ZeroAlloc(sizeof(LibHandle)));
    handle->dl = dl;
    return handle;
}

// Closes the handle when no entry holds it any more.
void ReleaseHandle(LibHandle* handle) {
    if (handle->users > 0) {
        handle->users--;
    }
    if (handle->users == 0) {
        dlclose(handle->dl);
        free(handle);
    }
}

void* GetLibSymbol(LibHandle* handle, const char* symbol, const DynamicLibMeta* meta,
                   bool required) {
    dlerror();
    void* entry = dlsym(handle->dl, symbol);
    if (entry == nullptr) {
        const char* error = dlerror();
        if (required) {
            ReportFatal("Failed to find %s() function in %s: %s\n", symbol, meta->path,
                        error != nullptr ? error : "");
        }
        ReportError("Failed to find %s() function in %s: %s\n", symbol, meta->path,
                    error != nullptr ? error : "");
    }
    return entry;
}

// Fills `meta` through LibVersion.  False when the unique name has no end
// within its field (the library is then refused).
bool GetLibVersion(LibHandle* handle, DynamicLibMeta* meta) {
    auto lib_version =
        reinterpret_cast<LibVersionFunc>(GetLibSymbol(handle, "LibVersion", meta, true));
    lib_version(meta);
    if (memchr(meta->unique_name, '\0', sizeof meta->unique_name) == nullptr) {
        ReportInfo("failed\n");
        ReportError(
            "Dynamic library %s gives a unique name without an end within %d bytes: not loaded\n",
            meta->path, DYNAMIC_LIB_NAME_SIZE);
        return false;
    }
    return true;
}

void PushEntry(LibList* list, LibHandle* handle, void* init, CheckCompatibilityFunc check,
               const DynamicLibMeta* meta) {
    auto* entry = static_cast<LoadedDynamicLib*>(ZeroAlloc(sizeof(LoadedDynamicLib)));
    entry->handle = handle;
    handle->users++;
    entry->meta = *meta;
    entry->meta.path = DupStringOrDie(meta->path);
    entry->init = init;
    entry->check_compatibility = check;
    entry->next = list->head;
    if (list->head != nullptr) {
        list->head->prev = entry;
    }
    list->head = entry;
}

void RemoveEntry(LibList* list, LoadedDynamicLib* entry) {
    if (entry->prev != nullptr) {
        entry->prev->next = entry->next;
    } else {
        list->head = entry->next;
    }
    if (entry->next != nullptr) {
        entry->next->prev = entry->prev;
    }
    ReleaseHandle(entry->handle);
    free(entry->meta.path);
    free(entry);
}

void CloseList(LibList* list) {
    while (list->head != nullptr) {
        RemoveEntry(list, list->head);
    }
}

// Opens the library, sets its path and asks for its version record; nullptr
// (closed again) when the record is refused.
LibHandle* OpenAndIdentify(const LibKind& kind, const char* path, int indent, bool global,
                           DynamicLibMeta* meta) {
    ReportInfo(kind.loading, Indent(indent), path);
    LibHandle* handle = OpenDynamicLib(path, global ? 1 : 0);
    memset(meta, 0, sizeof *meta);
    meta->path = const_cast<char*>(path);
    if (!GetLibVersion(handle, meta)) {
        ReleaseHandle(handle);
        return nullptr;
    }
    return handle;
}

// Walk of `list` from the head for another entry of `entry`'s unique name.
LoadedDynamicLib* FindSameName(LibList* list, LoadedDynamicLib* entry) {
    for (LoadedDynamicLib* other = list->head; other != nullptr; other = other->next) {
        if (other != entry && strcmp(other->meta.unique_name, entry->meta.unique_name) == 0) {
            return other;
        }
    }
    return nullptr;
}

// -1, 0 or 1 as a's version is below, equal to or above b's.
int CompareVersions(const DynamicLibMeta& a, const DynamicLibMeta& b) {
    const int32_t a_parts[] = {a.major, a.minor, a.build};
    const int32_t b_parts[] = {b.major, b.minor, b.build};
    for (int i = 0; i < 3; i++) {
        if (a_parts[i] != b_parts[i]) {
            return a_parts[i] < b_parts[i] ? -1 : 1;
        }
    }
    return 0;
}

// The entry of the first same-name pair that must go, or nullptr.
LoadedDynamicLib* FindDuplicate(LibList* list) {
    for (LoadedDynamicLib* entry = list->head; entry != nullptr; entry = entry->next) {
        LoadedDynamicLib* other = FindSameName(list, entry);
        if (other != nullptr) {
            return CompareVersions(entry->meta, other->meta) < 0 ? entry : other;
        }
    }
    return nullptr;
}

void RemoveDuplicates(LibList* list, bool announce) {
    while (LoadedDynamicLib* loser = FindDuplicate(list)) {
        if (announce) {
            ReportInfo("Unloading dynamic detection library %s version %d.%d.%d\n",
                       loser->meta.unique_name, loser->meta.major, loser->meta.minor,
                       loser->meta.build);
        }
        RemoveEntry(list, loser);
    }
}

// The engine a plain detection library needs, through its EngineVersion.
DynamicLibMeta RequiredEngine(LoadedDynamicLib* detection) {
    auto engine_version = reinterpret_cast<EngineVersionFunc>(
        GetLibSymbol(detection->handle, "EngineVersion", &detection->meta, true));
    DynamicLibMeta required = {};
    engine_version(&required);
    required.unique_name[DYNAMIC_LIB_NAME_SIZE - 1] = '\0';
    return required;
}

bool EngineServes(const DynamicLibMeta& engine, const DynamicLibMeta& required) {
    if (strcmp(engine.unique_name, required.unique_name) != 0) {
        return false;
    }
    return engine.major > required.major ||
           (engine.major == required.major && engine.minor >= required.minor);
}

void VerifyDetectionLibEngines() {
    RemoveDuplicateDetectionLibs();
    for (LoadedDynamicLib* lib = detection_libs.head; lib != nullptr; lib = lib->next) {
        if (lib->meta.type != DYNAMIC_TYPE_DETECTION) {
            continue;
        }
        DynamicLibMeta required = RequiredEngine(lib);
        bool found = false;
        for (LoadedDynamicLib* engine = engine_libs.head; engine != nullptr && !found;
             engine = engine->next) {
            found = EngineServes(engine->meta, required);
        }
        if (!found) {
            ReportFatal(
                "Loaded dynamic detection plugin %s (version %d:%d:%d) could not find required engine plugin %s(version %d:%d)\n",
                lib->meta.unique_name, lib->meta.major, lib->meta.minor, lib->meta.build,
                required.unique_name, required.major, required.minor);
        }
    }
}

// Candidate library names of a directory in directory order: one per stem
// (the text before the first '.'), a strictly shorter name replacing the
// one kept (libx.so wins over libx.so.1.0).
std::vector<std::string> LibraryNamesOf(DIR* directory) {
    std::vector<std::pair<std::string, std::string>> candidates;  // stem, name
    while (dirent* entry = readdir(directory)) {
        const char* name = entry->d_name;
        if (fnmatch("*.so*", name, FNM_PATHNAME | FNM_PERIOD) != 0 ||
            strchr(name, '.') == nullptr) {
            continue;
        }
        std::string stem(name, strcspn(name, "."));
        auto kept = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const auto& candidate) { return candidate.first == stem; });
        if (kept == candidates.end()) {
            candidates.emplace_back(stem, name);
        } else if (strlen(name) < kept->second.size()) {
            kept->second = name;
        }
    }
    std::vector<std::string> names;
    for (auto& candidate : candidates) {
        names.push_back(std::move(candidate.second));
    }
    return names;
}

void LoadLibsFromDir(const LibKind& kind, const char* directory) {
    ReportInfo(kind.directory_start, directory);
    DIR* dir = opendir(directory);
    if (dir == nullptr) {
        ReportInfo("Warning: Directory %s does not exist!\n", directory);
    } else {
        std::vector<std::string> names = LibraryNamesOf(dir);
        closedir(dir);
        if (names.empty()) {
            ReportInfo("Warning: No dynamic libraries found in directory %s!\n", directory);
        }
        for (const std::string& name : names) {
            std::string path = std::string(directory) + "/" + name;
            if (path.size() > kMaxLibPath) {
                // Never cut: a shortened path could name another file.
                ReportInfo("Warning: Skipping %s in %s: the path would pass %zu characters\n",
                           name.c_str(), directory, kMaxLibPath);
                continue;
            }
            kind.load(path.c_str(), 1);
        }
    }
    ReportInfo(kind.directory_end, directory);
}

void ReportInitFailure(const char* format, const DynamicLibMeta& meta) {
    ReportFatal(format, meta.unique_name, meta.major, meta.minor, meta.build);
}

// A library of the wrong kind for its list: the progress line ends with
// `reason`, then the library is closed again.
int Refuse(LibHandle* handle, const char* reason) {
    ReportInfo("%s", reason);
    ReleaseHandle(handle);
    return 0;
}

LoadedDynamicLib* NextOf(const LibList& list, LoadedDynamicLib* previous) {
    return previous == nullptr ? list.head : previous->next;
}

}  // namespace

int LoadEngineLib(const char* path, int indent) {
    DynamicLibMeta meta;
    LibHandle* handle = OpenAndIdentify(kEngineKind, path, indent, true, &meta);
    if (handle == nullptr) {
        return 0;
    }
    void* init = GetLibSymbol(handle, "InitializeEngine", &meta, true);
    auto check = reinterpret_cast<CheckCompatibilityFunc>(
        GetLibSymbol(handle, "CheckCompatibility", &meta, false));
    if (meta.type != DYNAMIC_TYPE_ENGINE) {
        return Refuse(handle, "failed, not an Engine\n");
    }
    PushEntry(&engine_libs, handle, init, check, &meta);
    ReportInfo("done\n");
    return 0;
}

int LoadDetectionLib(const char* path, int indent) {
    DynamicLibMeta meta;
    LibHandle* handle = OpenAndIdentify(kDetectionKind, path, indent, false, &meta);
    if (handle == nullptr) {
        return 0;
    }
    void* init = GetLibSymbol(handle, "InitializeDetection", &meta, true);
    if ((meta.type & DYNAMIC_TYPE_DETECTION_BIT) == 0) {
        return Refuse(handle, "failed, not a detection library\n");
    }
    if (meta.type & DYNAMIC_TYPE_ENGINE_BIT) {
        void* engine_init = GetLibSymbol(handle, "InitializeEngine", &meta, true);
        auto check = reinterpret_cast<CheckCompatibilityFunc>(
            GetLibSymbol(handle, "CheckCompatibility", &meta, false));
        PushEntry(&engine_libs, handle, engine_init, check, &meta);
    }
    PushEntry(&detection_libs, handle, init, nullptr, &meta);
    ReportInfo("done\n");
    return 0;
}

int LoadPreprocessorLib(const char* path, int indent) {
    DynamicLibMeta meta;
    LibHandle* handle = OpenAndIdentify(kPreprocessorKind, path, indent, false, &meta);
    if (handle == nullptr) {
        return 0;
    }
    void* init = GetLibSymbol(handle, "InitializePreprocessor", &meta, true);
    if (meta.type != DYNAMIC_TYPE_PREPROCESSOR) {
        return Refuse(handle, "failed, not a preprocessor library\n");
    }
    PushEntry(&preprocessor_libs, handle, init, nullptr, &meta);
    ReportInfo("done\n");
    return 0;
}

void LoadAllEngineLibs(const char* directory) {
    LoadLibsFromDir(kEngineKind, directory);
}

void LoadAllDetectionLibs(const char* directory) {
    LoadLibsFromDir(kDetectionKind, directory);
}

void LoadAllPreprocessorLibs(const char* directory) {
    LoadLibsFromDir(kPreprocessorKind, directory);
}

int CheckEngineCompatibility() {
    for (LoadedDynamicLib* engine = engine_libs.head; engine != nullptr; engine = engine->next) {
        if (engine->check_compatibility == nullptr) {
            continue;
        }
        for (LoadedDynamicLib* lib = detection_libs.head; lib != nullptr; lib = lib->next) {
            if (lib->meta.type != DYNAMIC_TYPE_DETECTION) {
                continue;
            }
            DynamicLibMeta required = RequiredEngine(lib);
            if (engine->check_compatibility(&engine->meta, &required) != 0) {
                ReportFatal(
                    "Dynamic detection lib %s %d.%d isn't compatible with the current dynamic engine library %s %d.%d.\nThe dynamic detection lib is compiled with an older version of the dynamic engine.\n",
                    lib->meta.path, lib->meta.major, lib->meta.minor, engine->meta.path,
                    engine->meta.major, engine->meta.minor);
            }
        }
    }
    return 0;
}

void RemoveDuplicateEngineLibs() {
    RemoveDuplicates(&engine_libs, false);
}

void RemoveDuplicateDetectionLibs() {
    RemoveDuplicates(&detection_libs, true);
}

void RemoveDuplicatePreprocessorLibs() {
    RemoveDuplicates(&preprocessor_libs, false);
}

void InitEngineLibs(const char* dump_directory) {
    DynamicEngineInterface engine = BuildEngineInterface(dump_directory);
    RemoveDuplicateEngineLibs();
    for (LoadedDynamicLib* lib = engine_libs.head; lib != nullptr; lib = lib->next) {
        if (reinterpret_cast<InitializeEngineFunc>(lib->init)(&engine) != 0) {
            ReportInitFailure("Failed to initialize dynamic engine: %s version %d.%d.%d\n",
                              lib->meta);
        }
    }
}

void InitPreprocessorLibs() {
    DynamicPreprocessorInterface preprocessor = BuildPreprocessorInterface();
    RemoveDuplicatePreprocessorLibs();
    for (LoadedDynamicLib* lib = preprocessor_libs.head; lib != nullptr; lib = lib->next) {
        if (reinterpret_cast<InitializePreprocessorFunc>(lib->init)(&preprocessor) != 0) {
            ReportInitFailure("Failed to initialize dynamic preprocessor: %s version %d.%d.%d\n",
                              lib->meta);
        }
    }
}

int InitDetectionLibs(VeltoConfig* config) {
    if (config == nullptr) {
        return -1;
    }
    parse_config = config;
    VerifyDetectionLibEngines();
    for (LoadedDynamicLib* lib = detection_libs.head; lib != nullptr; lib = lib->next) {
        if (reinterpret_cast<InitializeDetectionFunc>(lib->init)() != 0) {
            ReportError("Failed to initialize dynamic detection library: %s version %d.%d.%d\n",
                        lib->meta.unique_name, lib->meta.major, lib->meta.minor, lib->meta.build);
            parse_config = nullptr;
            return -1;
        }
    }
    parse_config = nullptr;
    return 0;
}

int DumpDynamicRules() {
    ReportInfo("Dumping dynamic rules...\n");
    bool failed = false;
    for (LoadedDynamicLib* lib = detection_libs.head; lib != nullptr; lib = lib->next) {
        auto dump = reinterpret_cast<DumpSkeletonRulesFunc>(
            GetLibSymbol(lib->handle, "DumpSkeletonRules", &lib->meta, false));
        ReportInfo("Dumping dynamic rules for Library %s %d.%d.%d\n", lib->meta.unique_name,
                   lib->meta.major, lib->meta.minor, lib->meta.build);
        if (dump != nullptr && dump() != 0) {
            ReportInfo("Failed to dump the rules for Library %s %d.%d.%d\n", lib->meta.unique_name,
                       lib->meta.major, lib->meta.minor, lib->meta.build);
            failed = true;
        }
    }
    if (!failed) {
        ReportInfo("  Finished dumping dynamic rules.\n");
    }
    return 0;
}

void ClosePreprocessorLibs() {
    CloseList(&preprocessor_libs);
}

void CloseDetectionLibs() {
    CloseList(&detection_libs);
}

void CloseEngineLibs() {
    CloseList(&engine_libs);
}

LoadedDynamicLib* NextEngineLib(LoadedDynamicLib* previous) {
    return NextOf(engine_libs, previous);
}

LoadedDynamicLib* NextDetectionLib(LoadedDynamicLib* previous) {
    return NextOf(detection_libs, previous);
}

LoadedDynamicLib* NextPreprocessorLib(LoadedDynamicLib* previous) {
    return NextOf(preprocessor_libs, previous);
}

const DynamicLibMeta* EngineLibMeta(const LoadedDynamicLib* lib) {
    return &lib->meta;
}

const DynamicLibMeta* DetectionLibMeta(const LoadedDynamicLib* lib) {
    return &lib->meta;
}

const DynamicLibMeta* PreprocessorLibMeta(const LoadedDynamicLib* lib) {
    return &lib->meta;
}
