/* Sample outside preprocessor library: "TestPreproc" 1.0.  It registers the
 * preprocessor keyword `test_preproc`; a declaration adds a per-packet
 * function that queues event 200:1 for a payload holding "DYNPP" and masks
 * that word in logged packets, a rule option `test_preproc_word` with a
 * fast-pattern function, the extension word `dynpp` of byte_test, and the
 * life-cycle callbacks, each of which says when it runs. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dynamic-plugins/velto_dynamic.h"
#include "packet_record.h"
#include "sample_probe.h"
#include "stream_interface_record.h"

#ifndef PREPROC_TYPE
#define PREPROC_TYPE DYNAMIC_TYPE_PREPROCESSOR
#endif
#ifndef PREPROC_INIT_RESULT
#define PREPROC_INIT_RESULT 0
#endif

#define PREPROC_ID 20
#define PREPROC_PRIORITY 512
#define PROTOCOLS_TCP_UDP 0x0c
#define MARKER "DYNPP"
#define MARKER_LENGTH 5
#define MARKER_GID 200
#define MARKER_SID 1
#define MASK_FILL 'X'

/* The first two slots of the engine's payload obfuscation record, whose slot
 * order is part of the interface. */
struct ObfuscationSlots {
    void (*reset)(void);
    int (*add)(struct Packet* packet, uint16_t offset, uint16_t length, uint8_t fill);
};

static SampleProbe probe;
static DynamicPreprocessorInterface engine;

static void Process(struct Packet* packet, void* context) {
    (void)context;
    probe.packets++;
    if (packet->payload == NULL || packet->payload_size < MARKER_LENGTH) {
        return;
    }
    const uint8_t* hit = memmem(packet->payload, packet->payload_size, MARKER, MARKER_LENGTH);
    if (hit == NULL) {
        return;
    }
    probe.marked++;
    engine.queueEvent(MARKER_GID, MARKER_SID, 1, 0, 3, "TestPreproc: marker word in payload", NULL);
    const struct ObfuscationSlots* obfuscation = (const void*)engine.obfuscationApi;
    if (obfuscation != NULL) {
        obfuscation->add(packet, (uint16_t)(hit - packet->payload), MARKER_LENGTH, MASK_FILL);
    }
}

static void Say(int signal, void* data) {
    (void)signal;
    engine.logMessage("TestPreproc: %s\n", (const char*)data);
}

static void ConfigCheck(void) {
    engine.logMessage("TestPreproc: configuration checked\n");
}

static void PrintStats(int exiting) {
    engine.logMessage("TestPreproc: %d packets, %d marked%s\n", probe.packets, probe.marked,
                      exiting ? " (exiting)" : "");
}

static int PayloadHas(const struct Packet* packet, const char* word) {
    return packet->payload != NULL &&
           memmem(packet->payload, packet->payload_size, word, strlen(word)) != NULL;
}

/* Rule option "test_preproc_word: WORD": the payload holds WORD, which its
 * fast-pattern function offers for the rule. */
static int WordInit(char* keyword, char* args, void** data) {
    (void)keyword;
    if (args == NULL) {
        return 1;
    }
    *data = strdup(args);
    return *data != NULL ? 0 : 1;
}

static int WordEval(struct Packet* packet, const uint8_t** cursor, void* data) {
    (void)cursor;
    return PayloadHas(packet, data);
}

static void WordFree(void* data) {
    free(data);
}

static int WordFastPattern(void* data, int protocol, int direction,
                           struct FastPatternCandidate** list) {
    (void)protocol;
    (void)direction;
    FastPatternCandidate* candidate = calloc(1, sizeof *candidate);
    if (candidate == NULL) {
        return -1;
    }
    candidate->bytes = (uint8_t*)strdup(data);
    candidate->length = (uint32_t)strlen(data);
    candidate->next = *list;
    *list = candidate;
    return 0;
}

/* The byte_test word "dynpp": the payload holds the marker word. */
static int MarkerInit(char* keyword, char* args, void** data) {
    (void)keyword;
    (void)args;
    *data = NULL;
    return 0;
}

static int MarkerEval(struct Packet* packet, const uint8_t** cursor, void* data) {
    (void)cursor;
    (void)data;
    return PayloadHas(packet, MARKER);
}

static void KeywordInit(char* args) {
    (void)args;
    probe.keyword_inits++;
    engine.addPreprocessorFunc(Process, PREPROC_PRIORITY, PREPROC_ID, PROTOCOLS_TCP_UDP);
    engine.registerPreprocOption("test_preproc_word", WordInit, WordEval, WordFree, NULL, NULL,
                                 NULL, WordFastPattern);
    engine.registerOptionExtension("byte_test", "dynpp", MarkerInit, MarkerEval, NULL, NULL, NULL,
                                   NULL, NULL);
    engine.addCleanExitFunc(Say, "clean exit", PREPROC_PRIORITY, PREPROC_ID);
    engine.addRestartFunc(Say, "restart", PREPROC_PRIORITY, PREPROC_ID);
    engine.addResetFunc(Say, "reset", PREPROC_PRIORITY, PREPROC_ID);
    engine.addResetStatsFunc(Say, "statistics reset", PREPROC_PRIORITY, PREPROC_ID);
    engine.addConfigCheckFunc(ConfigCheck);
    engine.logMessage("TestPreproc: configured in policy %u\n", engine.getParsePolicy());
}

#ifndef PREPROC_NO_LIB_VERSION
void LibVersion(DynamicLibMeta* meta) {
    meta->type = PREPROC_TYPE;
    meta->major = 1;
    meta->minor = 0;
    meta->build = 0;
#ifdef PREPROC_UNTERMINATED_NAME
    memset(meta->unique_name, 'N', sizeof meta->unique_name);
#else
    strcpy(meta->unique_name, "TestPreproc");
#endif
}
#endif

int InitializePreprocessor(DynamicPreprocessorInterface* record) {
    if (record->version != DYNAMIC_PREPROCESSOR_INTERFACE_VERSION ||
        record->size != (int)sizeof *record) {
        return 1;
    }
    engine = *record;
    probe.preprocessor = *record;
    probe.preprocessor_inits++;
    if (record->streamInterface != NULL) {
        engine.logMessage("TestPreproc: stream interface version %d\n",
                          record->streamInterface->version);
    } else {
        engine.logMessage("TestPreproc: stream interface absent\n");
    }
    engine.registerPreprocessor("test_preproc", KeywordInit);
    engine.registerStatsPrinter("TestPreproc", PrintStats);
    return PREPROC_INIT_RESULT;
}

const SampleProbe* SampleLibraryProbe(void) {
    return &probe;
}
