// Builds the engine and preprocessor records handed to outside libraries,
// and holds the small functions that exist only to fill their slots.
//
// Most slots point straight at the engine's own functions, whose signatures
// the record's slot types repeat; the functions here adapt the rest (another
// argument order, the configuration in force, a packet field).  The records
// are made on the stack for one initialisation call; what they point at
// lives for the whole process.
#include "dynamic-plugins/dynamic_records.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "decode_events.h"
#include "detect.h"
#include "detection-plugins/vp_preprocopt.h"
#include "dynamic-plugins/dynamic_rules.h"
#include "event_filter.h"
#include "event_queue.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser.h"
#include "plugbase.h"
#include "port_object.h"
#include "signature.h"
#include "str_search.h"
#include "stream_api.h"
#include "string_finder.h"
#include "util_net.h"
#include "velto_config.h"
#include "wire.h"

DynamicRecordSources dynamic_record_sources = {};

namespace {

char debug_file_text[] = "unknown";

// Application-data id of outside detection libraries on a stream session.
constexpr uint32_t kDynamicAppDataId = 8;
constexpr uint32_t kPreprocMaskBits = 31;

// The last dump directory handed out: kept reachable, never freed (a
// library may hold the pointer).
char* dump_directory_copy = nullptr;

uint32_t PreprocBit(uint32_t preproc_id) {
    return 1u << (preproc_id & kPreprocMaskBits);
}

void DebugMessageStub(const char*, ...) {}
void DebugWideMessageStub(const wchar_t*, ...) {}

void DynamicStoreSessionData(Packet* packet, void* data) {
    if (packet == nullptr || stream_interface == nullptr || packet->session == nullptr) {
        return;
    }
    stream_interface->attachAppData(packet->session, kDynamicAppDataId, data, free);
}

void* DynamicFetchSessionData(Packet* packet) {
    if (packet == nullptr || stream_interface == nullptr || packet->session == nullptr) {
        return nullptr;
    }
    return stream_interface->findAppData(packet->session, kDynamicAppDataId);
}

void DynamicDisablePayloadDetection(Packet* packet) {
    packet->preprocessor_mask = 0;
    do_detect_content = 0;
}

void DynamicDisableAllDetection(Packet* packet) {
    DynamicDisablePayloadDetection(packet);
    do_detect = 0;
}

int DynamicEnablePreprocessor(Packet* packet, uint32_t preproc_id) {
    packet->preprocessor_mask |= PreprocBit(preproc_id);
    return 0;
}

int DynamicRequestReassembledPacket(Packet* packet, uint32_t preproc_id) {
    packet->flags |= PKT_PREPROC_RPKT;
    packet->reassembly_mask |= PreprocBit(preproc_id);
    return 0;
}

void DynamicClearPreprocessorMask(Packet* packet) {
    packet->preprocessor_mask = 0;
}

void DynamicUnusedHook() {}

int DynamicUnusedQuery() {
    return 0;
}

uint32_t DynamicGetRuntimePolicy() {
    return runtime_policy_id;
}

uint32_t DynamicGetParsePolicy() {
    return parse_policy_id;
}

uint32_t DynamicGetDefaultPolicy() {
    return 0;
}

void DynamicSetParsePolicy(uint32_t id) {
    parse_policy_id = id;
}

void DynamicSetFileData(const uint8_t* position) {
    file_data_ptr = position;
}

int DynamicInInlineMode() {
    return RuntimePolicyIsInline() ? static_cast<int>(POLICY_MODE_INLINE) : 0;
}

void DynamicDropPacket(Packet* packet) {
    InlineDrop(packet);
}

int DynamicLogQueuedEvents(Packet* packet) {
    return EventQueueLog(current_config->event_queues, packet);
}

ClassificationEntry* DynamicFindClassificationByName(const char* name) {
    return ClassificationLookupByName(current_config, name);
}

ClassificationEntry* DynamicFindClassificationById(int id) {
    return ClassificationLookupById(current_config, static_cast<uint32_t>(id));
}

void DynamicAddConfigCheckFunc(void (*fn)()) {
    AddConfigCheckFunc(fn);
}

void DynamicAddPreprocessorFunc(PreprocEvalFunc fn, uint32_t priority, uint32_t preproc_id,
                                uint32_t protocol_mask) {
    AddPreprocEvalFunc(fn, static_cast<uint16_t>(priority), preproc_id, protocol_mask);
}

void DynamicAddReassembledPacketFunc(uint32_t preproc_id, ReassembledPacketFunc fn) {
    AddReassembledPacketFunc(fn, preproc_id);
}

int DynamicCheckRuleHeader(RuleHeaderNode* header, Packet* packet, int check_flag) {
    return fpCheckRuleHeader(header, packet, check_flag);
}

long DynamicStrToLong(const char* text, char** end, int base) {
    errno = 0;
    return strtol(text, end, base);
}

unsigned long DynamicStrToULong(const char* text, char** end, int base) {
    errno = 0;
    return strtoul(text, end, base);
}

template <typename Record>
void FillHttpBuffers(Record& record) {
    memcpy(record.httpBuffers, dynamic_record_sources.http_buffers, sizeof record.httpBuffers);
}

}  // namespace

char* debug_file_name = debug_file_text;
int debug_line_number = 0;

DynamicEngineInterface BuildEngineInterface(const char* dump_directory) {
    if (dump_directory != nullptr) {
        dump_directory_copy = DupStringOrDie(dump_directory);
    }
    DynamicEngineInterface record = {};
    record.version = DYNAMIC_ENGINE_INTERFACE_VERSION;
    record.decodeBuffer = decode_buffer;
    FillHttpBuffers(record);
    record.addRule = AddDynamicRule;
    record.registerFlowbit = DynamicRegisterFlowbit;
    record.checkFlowbit = DynamicCheckFlowbit;
    record.detectAsn1 = DynamicDetectAsn1;
    record.logMessage = ReportInfo;
    record.errorMessage = ReportError;
    record.fatalMessage = ReportFatal;
    record.dumpDirectory = dump_directory != nullptr ? dump_directory_copy : nullptr;
    record.getPreprocOption = DynamicGetPreprocOption;
    record.storeSessionData = DynamicStoreSessionData;
    record.fetchSessionData = DynamicFetchSessionData;
    record.debugMessage = DebugMessageStub;
    record.debugWideMessage = DebugWideMessageStub;
    record.debugFileName = &debug_file_name;
    record.debugLineNumber = &debug_line_number;
    record.pcreCompile = DynamicPcreCompile;
    record.pcreStudy = DynamicPcreStudy;
    record.pcreExec = DynamicPcreExec;
    return record;
}

DynamicPreprocessorInterface BuildPreprocessorInterface() {
    DynamicPreprocessorInterface record = {};
    record.version = DYNAMIC_PREPROCESSOR_INTERFACE_VERSION;
    record.size = static_cast<int>(sizeof record);
    record.decodeBuffer = decode_buffer;
    record.decodeBufferSize = DYNAMIC_DECODE_BUFFER_SIZE;
    FillHttpBuffers(record);
    record.logMessage = ReportInfo;
    record.errorMessage = ReportError;
    record.fatalMessage = ReportFatal;
    record.debugMessage = DebugMessageStub;
    record.registerPreprocessor = RegisterPreprocKeyword;
    record.addPreprocessorFunc = DynamicAddPreprocessorFunc;
    record.addRestartFunc = AddPreprocRestartFunc;
    record.addCleanExitFunc = AddPreprocCleanExitFunc;
    record.addConfigCheckFunc = DynamicAddConfigCheckFunc;
    record.registerPreprocOption = RegisterPreprocOption;
    record.unusedHook = DynamicUnusedHook;
    record.unusedQuery = DynamicUnusedQuery;
    record.unusedPointer = nullptr;
    record.queueEvent = EventQueueAdd;
    record.logEventNow = GenerateAndLogEvent;
    record.filterEvent = EventFilterTest;
    record.inInlineMode = DynamicInInlineMode;
    record.dropPacket = DynamicDropPacket;
    record.runDetection = DetectPacket;
    record.disablePayloadDetection = DynamicDisablePayloadDetection;
    record.disableAllDetection = DynamicDisableAllDetection;
    record.enablePreprocessor = DynamicEnablePreprocessor;
    record.streamInterface = stream_interface;
    record.searchApi = &string_finder_api;
    record.configFileName = &parse_file_name;
    record.configLineNumber = &parse_file_line;
    record.appendPrintf = buf_append_printf;
    record.splitString = str_split;
    record.freeSplitString = str_split_free;
    record.findClassificationByName = DynamicFindClassificationByName;
    record.findClassificationById = DynamicFindClassificationById;
    record.debugWideMessage = DebugWideMessageStub;
    record.preprocessPacket = Preprocess;
    record.debugFileName = &debug_file_name;
    record.debugLineNumber = &debug_line_number;
    record.registerStatsPrinter = RegisterPreprocStats;
    record.addResetFunc = AddPreprocResetFunc;
    record.addResetStatsFunc = AddPreprocResetStatsFunc;
    record.addReassembledPacketFunc = DynamicAddReassembledPacketFunc;
    record.requestReassembledPacket = DynamicRequestReassembledPacket;
    record.clearPreprocessorMask = DynamicClearPreprocessorMask;
    record.logQueuedEvents = DynamicLogQueuedEvents;
    record.resetEventQueue = EventQueueReset;
    record.pushEventQueue = EventQueuePushLevel;
    record.popEventQueue = EventQueuePopLevel;
    record.registerOptionExtension = RegisterPreprocOptionExtension;
    record.isPreprocessorRegistered = IsPreprocRegistered;
    record.portObjectToPortArray = PortObjectToPortArray;
    record.getRuntimePolicy = DynamicGetRuntimePolicy;
    record.getParsePolicy = DynamicGetParsePolicy;
    record.getDefaultPolicy = DynamicGetDefaultPolicy;
    record.setParsePolicy = DynamicSetParsePolicy;
    record.setFileData = DynamicSetFileData;
    record.strToLong = DynamicStrToLong;
    record.strToULong = DynamicStrToULong;
    record.checkRuleHeader = DynamicCheckRuleHeader;
    record.obfuscationApi = dynamic_record_sources.obfuscation_api != nullptr
                                ? *dynamic_record_sources.obfuscation_api
                                : nullptr;
    return record;
}
