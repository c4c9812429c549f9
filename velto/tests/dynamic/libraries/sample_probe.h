/* What a sample library saw of the engine, read back by the in-process
 * tests through the library's exported SampleLibraryProbe(). */
#ifndef VELTO_SAMPLE_PROBE_H
#define VELTO_SAMPLE_PROBE_H

#include "dynamic-plugins/dynamic_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SampleProbe {
    int engine_inits;         /* InitializeEngine calls */
    int detection_inits;      /* InitializeDetection calls */
    int preprocessor_inits;   /* InitializePreprocessor calls */
    int compatibility_checks; /* CheckCompatibility calls */
    DynamicLibMeta required;  /* the last required-engine record checked */
    /* Copies of the records as handed over (pointers into the engine). */
    DynamicEngineInterface engine;
    DynamicPreprocessorInterface preprocessor;
    int packets; /* packets the preprocessor's per-packet function saw */
    int marked;  /* of them, payloads holding the marker word */
    int keyword_inits;
} SampleProbe;

typedef const SampleProbe* (*SampleLibraryProbeFunc)(void);

#ifdef __cplusplus
}
#endif

#endif
