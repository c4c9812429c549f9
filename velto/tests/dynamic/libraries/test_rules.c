/* Sample outside detection library: "TestRules" 1.0.0, needing TestEngine
 * 2.3, unless the build gives other values.  A plain detection library
 * (type 2) works through the engine it needs (TestEngineRecord, exported by
 * the engine library); one with its own engine (type 3) keeps the record it
 * is handed itself. */
#include <stdio.h>
#include <string.h>

#include "sample_probe.h"

#ifndef RULES_NAME
#define RULES_NAME "TestRules"
#endif
#ifndef RULES_MAJOR
#define RULES_MAJOR 1
#endif
#ifndef RULES_MINOR
#define RULES_MINOR 0
#endif
#ifndef RULES_BUILD
#define RULES_BUILD 0
#endif
#ifndef RULES_TYPE
#define RULES_TYPE DYNAMIC_TYPE_DETECTION
#endif
#ifndef RULES_INIT_RESULT
#define RULES_INIT_RESULT 0
#endif
#ifndef RULES_DUMP_RESULT
#define RULES_DUMP_RESULT 0
#endif

static SampleProbe probe;

#ifdef RULES_OWN_ENGINE
static const DynamicEngineInterface* Engine(void) {
    return &probe.engine;
}

int InitializeEngine(DynamicEngineInterface* engine) {
    probe.engine = *engine;
    probe.engine_inits++;
    engine->logMessage("%s: engine initialised\n", RULES_NAME);
    return 0;
}
#else
const DynamicEngineInterface* TestEngineRecord(void);

static const DynamicEngineInterface* Engine(void) {
    return TestEngineRecord();
}
#endif

void LibVersion(DynamicLibMeta* meta) {
    meta->type = RULES_TYPE;
    meta->major = RULES_MAJOR;
    meta->minor = RULES_MINOR;
    meta->build = RULES_BUILD;
    strcpy(meta->unique_name, RULES_NAME);
}

#ifndef RULES_NO_ENGINE_VERSION
void EngineVersion(DynamicLibMeta* required) {
    required->type = DYNAMIC_TYPE_ENGINE;
    required->major = 2;
    required->minor = 3;
    required->build = 0;
    strcpy(required->unique_name, "TestEngine");
}
#endif

#ifndef RULES_NO_INIT
int InitializeDetection(void) {
    probe.detection_inits++;
    Engine()->logMessage("%s %d.%d.%d: detection initialised\n", RULES_NAME, RULES_MAJOR,
                         RULES_MINOR, RULES_BUILD);
    return RULES_INIT_RESULT;
}
#endif

int DumpSkeletonRules(void) {
    const char* directory = Engine()->dumpDirectory;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s.rules", directory != NULL ? directory : ".", RULES_NAME);
    FILE* file = fopen(path, "w");
    if (file == NULL) {
        return 1;
    }
    fprintf(file,
            "alert tcp any any -> any any (msg:\"%s stub\"; metadata: engine shared; "
            "gid:3; sid:1000001; rev:1;)\n",
            RULES_NAME);
    fclose(file);
    return RULES_DUMP_RESULT;
}

__attribute__((destructor)) static void Unloaded(void) {
    fprintf(stderr, "%s %d.%d.%d: unloaded\n", RULES_NAME, RULES_MAJOR, RULES_MINOR, RULES_BUILD);
}

const SampleProbe* SampleLibraryProbe(void) {
    return &probe;
}
