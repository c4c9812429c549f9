/* Sample outside detection library: "TestRules" 1.0.0, needing TestEngine
 * 2.3, unless the build gives other values.  A plain detection library
 * (type 2) works through the engine it needs (TestEngineRecord, exported by
 * the engine library); one with its own engine (type 3) keeps the record it
 * is handed itself.
 *
 * Its rules (generator 3) are registered through addRule while it is
 * initialised; DumpSkeletonRules writes their stubs, which a configuration
 * includes to enable them.  The engine converts what it can of each and
 * leaves the rest to the library's check:
 *   1000001 a content and a kind only the library knows;
 *   1000002 a content and a pcre that does not compile;
 *   1000003 (udp) evaluated by its own code, counting the packets of its
 *           session through the engine's session data, matching from the
 *           second;
 *   1000004 evaluated by its own code, its pattern getter offering its word
 *           for fast-pattern selection;
 *   1000005 no stub is written for it. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dynamic-plugins/dynamic_interface.h"
#include "dynamic-plugins/velto_dynamic.h"
#include "packet_record.h"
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

#define RULES_GID 3
#define KIND_LIBRARY_ONLY 10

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

/* ---- The rules ---- */

typedef struct SampleRule {
    DynamicRule rule; /* first: the engine hands this pointer back */
    uint32_t sid;
    const char* message;
    const char* word;     /* what the library's check looks for */
    int stub;             /* 1 when DumpSkeletonRules writes a stub */
    const char* protocol; /* of the stub; NULL for tcp */
} SampleRule;

static int PayloadHas(const struct Packet* packet, const char* word) {
    return packet->payload != NULL &&
           memmem(packet->payload, packet->payload_size, word, strlen(word)) != NULL;
}

static int CheckWord(void* packet, DynamicRule* rule) {
    return PayloadHas(packet, ((const SampleRule*)rule)->word);
}

/* Matches from the second packet holding the word in one session. */
static int CheckSession(void* packet, DynamicRule* rule) {
    if (!CheckWord(packet, rule)) {
        return 0;
    }
    int* seen = Engine()->fetchSessionData(packet);
    if (seen == NULL) {
        seen = calloc(1, sizeof *seen);
        Engine()->storeSessionData(packet, seen);
        if (Engine()->fetchSessionData(packet) != seen) {
            free(seen); /* not stored: no session */
            return 0;
        }
    }
    return ++*seen >= 2;
}

static int HasOption(DynamicRule* rule, uint32_t kind, int unused) {
    (void)unused;
    for (uint32_t i = 0; i < rule->num_options; i++) {
        if (rule->options[i]->kind == kind) {
            return 1;
        }
    }
    return 0;
}

static int OfferWord(DynamicRule* rule, FastPatternCandidate** list) {
    const char* word = ((const SampleRule*)rule)->word;
    FastPatternCandidate* candidate = calloc(1, sizeof *candidate);
    if (candidate == NULL) {
        return -1;
    }
    candidate->length = (uint32_t)strlen(word);
    candidate->bytes = (uint8_t*)strdup(word);
    candidate->next = *list;
    *list = candidate;
    return 0;
}

static DynamicContent content_mixed = {.pattern = "LIBTEN"};
static uint32_t library_only_record = 1;
static DynamicContent content_bad_pcre = {.pattern = "LIBPCRE"};
static DynamicPcre bad_pcre = {.expression = "(unclosed"};

static DynamicRuleOption option_mixed = {.kind = DYNAMIC_OPTION_CONTENT, .record = &content_mixed};
static DynamicRuleOption option_library_only = {.kind = KIND_LIBRARY_ONLY,
                                                .record = &library_only_record};
static DynamicRuleOption option_pcre_content = {.kind = DYNAMIC_OPTION_CONTENT,
                                                .record = &content_bad_pcre};
static DynamicRuleOption option_bad_pcre = {.kind = DYNAMIC_OPTION_PCRE, .record = &bad_pcre};

/* A flow option tells the engine the rule needs sessions. */
static DynamicFlow flow_any = {.flags = 0};
static DynamicRuleOption option_flow = {.kind = DYNAMIC_OPTION_FLOW, .record = &flow_any};
static DynamicRuleOption* options_flow[] = {&option_flow};
static DynamicRuleOption* options_mixed[] = {&option_mixed, &option_library_only};
static DynamicRuleOption* options_bad_pcre[] = {&option_pcre_content, &option_bad_pcre};

static SampleRule rules[] = {
    {.rule = {.options = options_mixed, .num_options = 2},
     .sid = 1000001,
     .message = "library-only kind",
     .word = "LIBTEN",
     .stub = 1},
    {.rule = {.options = options_bad_pcre, .num_options = 2},
     .sid = 1000002,
     .message = "bad pcre",
     .word = "LIBPCRE",
     .stub = 1},
    {.rule = {.options = options_flow, .evaluate = CheckSession, .num_options = 1},
     .sid = 1000003,
     .message = "session data",
     .word = "LIBSESSION",
     .stub = 1,
     .protocol = "udp"},
    {.rule = {.evaluate = CheckWord},
     .sid = 1000004,
     .message = "offered pattern",
     .word = "LIBFAST",
     .stub = 1},
    {.rule = {.evaluate = CheckWord},
     .sid = 1000005,
     .message = "no stub",
     .word = "LIBNOSTUB",
     .stub = 0},
};
#define RULE_COUNT (sizeof rules / sizeof rules[0])
#define SID_OFFERED_PATTERN 1000004

static int RegisterRules(void) {
    for (size_t i = 0; i < RULE_COUNT; i++) {
        DynamicRule* rule = &rules[i].rule;
        int (*check)(void*, DynamicRule*) = rule->evaluate != NULL ? rule->evaluate : CheckWord;
        int (*getter)(DynamicRule*, FastPatternCandidate**) =
            rules[i].sid == SID_OFFERED_PATTERN ? OfferWord : NULL;
        Engine()->addRule(rules[i].sid, RULES_GID, rule, check, HasOption, 0, NULL, NULL, getter);
    }
    return 0;
}

/* ---- Entry points ---- */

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

/* Without its initialisation entry point the library still has the code,
 * under another name. */
#ifdef RULES_NO_INIT
#define INITIALIZE_DETECTION NotInitializeDetection
#else
#define INITIALIZE_DETECTION InitializeDetection
#endif

int INITIALIZE_DETECTION(void) {
    probe.detection_inits++;
    Engine()->logMessage("%s %d.%d.%d: detection initialised\n", RULES_NAME, RULES_MAJOR,
                         RULES_MINOR, RULES_BUILD);
    RegisterRules();
    return RULES_INIT_RESULT;
}

int DumpSkeletonRules(void) {
    const char* directory = Engine()->dumpDirectory;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s.rules", directory != NULL ? directory : ".", RULES_NAME);
    FILE* file = fopen(path, "w");
    if (file == NULL) {
        return 1;
    }
    for (size_t i = 0; i < RULE_COUNT; i++) {
        if (rules[i].stub) {
            fprintf(
                file,
                "alert %s any any -> any any (msg:\"%s %s\"; metadata: engine shared; gid:%d; sid:%u; rev:1;)\n",
                rules[i].protocol != NULL ? rules[i].protocol : "tcp", RULES_NAME, rules[i].message,
                RULES_GID, rules[i].sid);
        }
    }
    fclose(file);
    return RULES_DUMP_RESULT;
}

__attribute__((destructor)) static void Unloaded(void) {
    fprintf(stderr, "%s %d.%d.%d: unloaded\n", RULES_NAME, RULES_MAJOR, RULES_MINOR, RULES_BUILD);
}

const SampleProbe* SampleLibraryProbe(void) {
    return &probe;
}
