/* Sample outside engine library: "TestEngine" 2.3 build 1 unless the build
 * gives other values.  It keeps a copy of the engine record for the
 * detection libraries, which reach it through TestEngineRecord (resolved
 * among the engine's global symbols when they are opened). */
#include <string.h>

#include "sample_probe.h"

#ifndef ENGINE_NAME
#define ENGINE_NAME "TestEngine"
#endif
#ifndef ENGINE_MAJOR
#define ENGINE_MAJOR 2
#endif
#ifndef ENGINE_MINOR
#define ENGINE_MINOR 3
#endif
#ifndef ENGINE_TYPE
#define ENGINE_TYPE DYNAMIC_TYPE_ENGINE
#endif
#ifndef ENGINE_INIT_RESULT
#define ENGINE_INIT_RESULT 0
#endif
#ifndef ENGINE_CHECK_RESULT
#define ENGINE_CHECK_RESULT 0
#endif

static SampleProbe probe;

void LibVersion(DynamicLibMeta* meta) {
    meta->type = ENGINE_TYPE;
    meta->major = ENGINE_MAJOR;
    meta->minor = ENGINE_MINOR;
    meta->build = 1;
    strcpy(meta->unique_name, ENGINE_NAME);
}

int InitializeEngine(DynamicEngineInterface* engine) {
    if (engine->version != DYNAMIC_ENGINE_INTERFACE_VERSION) {
        return 1;
    }
    probe.engine = *engine;
    probe.engine_inits++;
    engine->logMessage("%s %d.%d: engine initialised\n", ENGINE_NAME, ENGINE_MAJOR, ENGINE_MINOR);
    return ENGINE_INIT_RESULT;
}

#ifndef ENGINE_NO_CHECK
int CheckCompatibility(DynamicLibMeta* engine, DynamicLibMeta* required) {
    (void)engine;
    probe.required = *required;
    probe.compatibility_checks++;
    return ENGINE_CHECK_RESULT;
}
#endif

const DynamicEngineInterface* TestEngineRecord(void) {
    return &probe.engine;
}

const SampleProbe* SampleLibraryProbe(void) {
    return &probe;
}
