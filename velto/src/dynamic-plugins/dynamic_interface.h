/* Records shared with outside engine, detection and preprocessor libraries.
 *
 * Libraries are loaded at start-up (dynamic_loader.h) and reach the engine
 * only through what stands here: the version record each library fills
 * through its LibVersion entry point, and the two records of engine data and
 * functions handed to InitializeEngine and InitializePreprocessor.  The
 * layouts are part of the binary interface (x86-64, little endian, 8-byte
 * pointers) and pinned below; a library checks `version` before it reads
 * anything else.
 *
 * This header is plain C so that libraries compile against it, as are the
 * stream interface record (stream_interface_record.h, fixed slot order) and
 * the packet record (packet_record.h).  The packet and the other records it
 * only names (ClassificationEntry, RuleHeaderNode, HttpBuffer,
 * StringFinderApi, PayloadObfuscationApi, PortObject, OptTreeNode) have no
 * layout fixed across builds: a library that reads their fields must be
 * built against the headers of the engine build that loads it.
 * Every record and slot is valid only during the initialisation call that
 * receives it; a library copies what it keeps.
 */
#ifndef VELTO_DYNAMIC_INTERFACE_H
#define VELTO_DYNAMIC_INTERFACE_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct DynamicEngineInterface;
struct DynamicPreprocessorInterface;
struct Packet;
struct ClassificationEntry;
struct RuleHeaderNode;
struct HttpBuffer;
struct StreamInterface;
struct StringFinderApi;
struct PayloadObfuscationApi;
struct PortObject;
struct OptTreeNode;
struct DynamicRule;
struct PreprocOptionRequest;
struct real_pcre;            /* libpcre's compiled expression (pcre) */
struct pcre_extra;           /* libpcre's study data */
struct FastPatternCandidate; /* a pattern an option offers for fast-pattern selection */

/* ---- Version record (filled by every library's LibVersion) ---- */

#define DYNAMIC_LIB_NAME_SIZE 1024

/* DynamicLibMeta.type: bit 0x1 an engine, bit 0x2 a detection library. */
enum {
    DYNAMIC_TYPE_ENGINE = 1,
    DYNAMIC_TYPE_DETECTION = 2,
    DYNAMIC_TYPE_DETECTION_WITH_ENGINE = 3,
    DYNAMIC_TYPE_PREPROCESSOR = 4,
};
#define DYNAMIC_TYPE_ENGINE_BIT 0x1u
#define DYNAMIC_TYPE_DETECTION_BIT 0x2u

typedef struct DynamicLibMeta {
    uint32_t type;
    int32_t major;
    int32_t minor;
    int32_t build;
    char unique_name[DYNAMIC_LIB_NAME_SIZE]; /* identifies the library across versions */
    char* path;                              /* set by the loader before LibVersion is called */
} DynamicLibMeta;

/* Entry points looked up by name (the names are the symbols). */
typedef void (*LibVersionFunc)(DynamicLibMeta* meta);
typedef int (*InitializeEngineFunc)(struct DynamicEngineInterface* engine);
/* 0 when the engine (first) serves a library that needs `required`. */
typedef int (*CheckCompatibilityFunc)(DynamicLibMeta* engine, DynamicLibMeta* required);
typedef int (*InitializeDetectionFunc)(void);
typedef void (*EngineVersionFunc)(DynamicLibMeta* required);
typedef int (*DumpSkeletonRulesFunc)(void);
typedef int (*InitializePreprocessorFunc)(struct DynamicPreprocessorInterface* preprocessor);

/* ---- Shared function types ---- */

typedef void (*LogMessageFunc)(const char* format, ...);
typedef void (*FatalMessageFunc)(const char* format, ...);
typedef void (*DebugMessageFunc)(const char* format, ...);
typedef void (*DebugWideMessageFunc)(const wchar_t* format, ...);

/* addRule: what a detection library hands over with each rule (the rule,
 * its check, has-option, fast-pattern, free and pattern-getter functions;
 * the records are those of the library-rule header).  0 when the rule was
 * converted or attached to its stub, -1 without stub. */
typedef int (*AddRuleFunc)(uint32_t sid, uint32_t gid, struct DynamicRule* rule,
                           int (*check)(void* packet, struct DynamicRule* rule),
                           int (*has_option)(struct DynamicRule* rule, uint32_t kind, int unused),
                           uint32_t fast_pattern_flags,
                           int (*fast_pattern)(struct DynamicRule* rule, int list_kind,
                                               struct FastPatternCandidate** list),
                           void (*free_rule)(struct DynamicRule* rule),
                           int (*pattern_getter)(struct DynamicRule* rule,
                                                 struct FastPatternCandidate** list));

/* ---- Engine record (InitializeEngine) ---- */

#define DYNAMIC_ENGINE_INTERFACE_VERSION 5
#define DYNAMIC_HTTP_BUFFER_COUNT 10

typedef struct DynamicEngineInterface {
    int version;
    uint8_t* decodeBuffer; /* the 64 KiB buffer of normalized payload */
    struct HttpBuffer* httpBuffers[DYNAMIC_HTTP_BUFFER_COUNT];
    AddRuleFunc addRule;
    uint32_t (*registerFlowbit)(const char* name, uint8_t operation);
    int (*checkFlowbit)(struct Packet* packet, uint32_t operation, uint32_t id);
    int (*detectAsn1)(struct Packet* packet, const void* asn1_option, const uint8_t* cursor);
    LogMessageFunc logMessage;
    LogMessageFunc errorMessage;
    FatalMessageFunc fatalMessage;
    char* dumpDirectory; /* a copy of the rule-dump directory, or NULL */
    int (*getPreprocOption)(struct PreprocOptionRequest* request);
    void (*storeSessionData)(struct Packet* packet, void* data); /* freed with free() */
    void* (*fetchSessionData)(struct Packet* packet);
    DebugMessageFunc debugMessage;
    DebugWideMessageFunc debugWideMessage;
    char** debugFileName;
    int* debugLineNumber;
    struct real_pcre* (*pcreCompile)(const char* pattern, int options, const char** error,
                                     int* error_offset, const unsigned char* tables);
    struct pcre_extra* (*pcreStudy)(const struct real_pcre* compiled, int options,
                                    const char** error);
    int (*pcreExec)(const struct real_pcre* compiled, const struct pcre_extra* extra,
                    const char* subject, int length, int start, int options, int* offsets,
                    int offset_count);
} DynamicEngineInterface;

/* ---- Preprocessor record (InitializePreprocessor) ---- */

#define DYNAMIC_PREPROCESSOR_INTERFACE_VERSION 5
#define DYNAMIC_PREPROCESSOR_INTERFACE_SIZE 560
#define DYNAMIC_DECODE_BUFFER_SIZE 0xFFFF

typedef void (*DynamicPreprocInitFunc)(char* args);
typedef void (*DynamicPreprocEvalFunc)(struct Packet* packet, void* context);
typedef void (*DynamicSignalFunc)(int signal, void* data);
typedef void (*DynamicStatsFunc)(int exiting);
typedef struct Packet* (*DynamicReassembledPacketFunc)(void);
/* Rule options defined by a preprocessor (see the registry of preprocessor
 * rule options): init(keyword, arguments or NULL, &data) answers 0 on success;
 * eval(packet, &cursor, data) is non-zero on a match. */
typedef int (*DynamicOptionInitFunc)(char* keyword, char* args, void** data);
typedef int (*DynamicOptionEvalFunc)(struct Packet* packet, const uint8_t** cursor, void* data);
typedef void (*DynamicOptionCleanupFunc)(void* data);
typedef uint32_t (*DynamicOptionHashFunc)(void* data);
typedef int (*DynamicOptionCompareFunc)(void* a, void* b);
typedef void (*DynamicOptionRuleHandler)(struct OptTreeNode* rule);
typedef int (*DynamicOptionFastPatternFunc)(void* data, int protocol, int direction,
                                            struct FastPatternCandidate** list);

typedef struct DynamicPreprocessorInterface {
    int version;
    int size;
    uint8_t* decodeBuffer;
    int decodeBufferSize;
    struct HttpBuffer* httpBuffers[DYNAMIC_HTTP_BUFFER_COUNT];
    LogMessageFunc logMessage;
    LogMessageFunc errorMessage;
    FatalMessageFunc fatalMessage;
    DebugMessageFunc debugMessage;
    char* (*registerPreprocessor)(const char* keyword, DynamicPreprocInitFunc init);
    void (*addPreprocessorFunc)(DynamicPreprocEvalFunc fn, uint32_t priority, uint32_t preproc_id,
                                uint32_t protocol_mask);
    void (*addRestartFunc)(DynamicSignalFunc fn, void* data, uint16_t priority,
                           uint32_t preproc_id);
    void (*addCleanExitFunc)(DynamicSignalFunc fn, void* data, uint16_t priority,
                             uint32_t preproc_id);
    void (*addConfigCheckFunc)(void (*fn)(void));
    int (*registerPreprocOption)(const char* keyword, DynamicOptionInitFunc init,
                                 DynamicOptionEvalFunc eval, DynamicOptionCleanupFunc cleanup,
                                 DynamicOptionHashFunc hash, DynamicOptionCompareFunc compare,
                                 DynamicOptionRuleHandler rule_handler,
                                 DynamicOptionFastPatternFunc fast_pattern);
    void (*unusedHook)(void);
    int (*unusedQuery)(void);
    void* unusedPointer; /* always NULL */
    int (*queueEvent)(uint32_t gid, uint32_t sid, uint32_t rev, uint32_t class_id,
                      uint32_t priority, const char* message, struct OptTreeNode** rule);
    uint32_t (*logEventNow)(struct Packet* packet, uint32_t gid, uint32_t sid, uint32_t rev,
                            uint32_t class_id, uint32_t priority, const char* message);
    int (*filterEvent)(uint32_t gid, uint32_t sid, uint32_t source, uint32_t destination,
                       uint64_t now);
    int (*inInlineMode)(void); /* 2 inline, 0 otherwise */
    void (*dropPacket)(struct Packet* packet);
    int (*runDetection)(struct Packet* packet);
    void (*disablePayloadDetection)(struct Packet* packet);
    void (*disableAllDetection)(struct Packet* packet);
    int (*enablePreprocessor)(struct Packet* packet, uint32_t preproc_id);
    const struct StreamInterface* streamInterface; /* NULL without stream tracking */
    const struct StringFinderApi* searchApi;
    const char** configFileName;
    int* configLineNumber;
    int (*appendPrintf)(char* buffer, size_t size, const char* format, ...);
    char** (*splitString)(const char* text, const char* separators, int max_tokens, int* count,
                          char escape);
    void (*freeSplitString)(char*** tokens, int count);
    struct ClassificationEntry* (*findClassificationByName)(const char* name);
    struct ClassificationEntry* (*findClassificationById)(int id);
    DebugWideMessageFunc debugWideMessage;
    int (*preprocessPacket)(struct Packet* packet);
    char** debugFileName;
    int* debugLineNumber;
    char* (*registerStatsPrinter)(const char* keyword, DynamicStatsFunc print);
    void (*addResetFunc)(DynamicSignalFunc fn, void* data, uint16_t priority, uint32_t preproc_id);
    void (*addResetStatsFunc)(DynamicSignalFunc fn, void* data, uint16_t priority,
                              uint32_t preproc_id);
    void (*addReassembledPacketFunc)(uint32_t preproc_id, DynamicReassembledPacketFunc fn);
    int (*requestReassembledPacket)(struct Packet* packet, uint32_t preproc_id);
    void (*clearPreprocessorMask)(struct Packet* packet);
    int (*logQueuedEvents)(struct Packet* packet);
    void (*resetEventQueue)(void);
    int (*pushEventQueue)(void);
    int (*popEventQueue)(void);
    void (*registerOptionExtension)(const char* owner, const char* word, DynamicOptionInitFunc init,
                                    DynamicOptionEvalFunc eval, DynamicOptionCleanupFunc cleanup,
                                    DynamicOptionHashFunc hash, DynamicOptionCompareFunc compare,
                                    DynamicOptionRuleHandler rule_handler,
                                    DynamicOptionFastPatternFunc fast_pattern);
    int (*isPreprocessorRegistered)(uint32_t preproc_id);
    uint8_t* (*portObjectToPortArray)(uint8_t* array, const struct PortObject* object,
                                      unsigned* count);
    uint32_t (*getRuntimePolicy)(void);
    uint32_t (*getParsePolicy)(void);
    uint32_t (*getDefaultPolicy)(void);
    void (*setParsePolicy)(uint32_t id);
    void (*setFileData)(const uint8_t* position);
    long (*strToLong)(const char* text, char** end, int base);
    unsigned long (*strToULong)(const char* text, char** end, int base);
    int (*checkRuleHeader)(struct RuleHeaderNode* header, struct Packet* packet, int check_flag);
    struct PayloadObfuscationApi* obfuscationApi;
} DynamicPreprocessorInterface;

static_assert(sizeof(DynamicLibMeta) == 1048, "version record layout");
static_assert(offsetof(DynamicLibMeta, unique_name) == 16, "version record layout");
static_assert(offsetof(DynamicLibMeta, path) == 1040, "version record layout");

static_assert(sizeof(DynamicEngineInterface) == 240, "engine record layout");
static_assert(offsetof(DynamicEngineInterface, decodeBuffer) == 8, "engine record layout");
static_assert(offsetof(DynamicEngineInterface, httpBuffers) == 16, "engine record layout");
static_assert(offsetof(DynamicEngineInterface, addRule) == 96, "engine record layout");
static_assert(offsetof(DynamicEngineInterface, logMessage) == 128, "engine record layout");
static_assert(offsetof(DynamicEngineInterface, dumpDirectory) == 152, "engine record layout");
static_assert(offsetof(DynamicEngineInterface, storeSessionData) == 168, "engine record layout");
static_assert(offsetof(DynamicEngineInterface, debugFileName) == 200, "engine record layout");
static_assert(offsetof(DynamicEngineInterface, pcreCompile) == 216, "engine record layout");
static_assert(offsetof(DynamicEngineInterface, pcreExec) == 232, "engine record layout");

/* Preprocessor record: slot n lies at 24 + 8 n. */
#define DYNAMIC_PREPROCESSOR_SLOT(n) (24 + 8 * (n))
static_assert(sizeof(DynamicPreprocessorInterface) == DYNAMIC_PREPROCESSOR_INTERFACE_SIZE,
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, size) == 4, "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, decodeBuffer) == 8,
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, decodeBufferSize) == 16,
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, httpBuffers) == DYNAMIC_PREPROCESSOR_SLOT(0),
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, logMessage) == DYNAMIC_PREPROCESSOR_SLOT(10),
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, registerPreprocessor) ==
                  DYNAMIC_PREPROCESSOR_SLOT(14),
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, registerPreprocOption) ==
                  DYNAMIC_PREPROCESSOR_SLOT(19),
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, queueEvent) == DYNAMIC_PREPROCESSOR_SLOT(23),
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, streamInterface) ==
                  DYNAMIC_PREPROCESSOR_SLOT(32),
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, debugWideMessage) ==
                  DYNAMIC_PREPROCESSOR_SLOT(41),
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, registerStatsPrinter) ==
                  DYNAMIC_PREPROCESSOR_SLOT(45),
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, registerOptionExtension) ==
                  DYNAMIC_PREPROCESSOR_SLOT(55),
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, getRuntimePolicy) ==
                  DYNAMIC_PREPROCESSOR_SLOT(58),
              "preprocessor record layout");
static_assert(offsetof(DynamicPreprocessorInterface, obfuscationApi) ==
                  DYNAMIC_PREPROCESSOR_SLOT(66),
              "preprocessor record layout");

#ifdef __cplusplus
}
#endif

#endif /* VELTO_DYNAMIC_INTERFACE_H */
