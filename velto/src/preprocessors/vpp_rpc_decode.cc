// RPC record reassembly: the `rpc_decode` keyword, the per-policy settings,
// the port marks in the stream port filter, and the per-packet choice
// between joining a session's records across packets and checking a packet
// alone (the joining itself is in vpp_rpc_decode_records.cc).
//
// A packet costs one bitmap read and, on a tracked session, one lookup of
// the session's application data; a session record is made once, on the
// session's first client packet, within the process-wide budget.
#include "preprocessors/vpp_rpc_decode.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "kvutil/policy.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "plugbase.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "stream_api.h"
#include "velto_config.h"
#include "wire.h"

namespace {

constexpr uint16_t kPriority = 512;
constexpr uint16_t kCleanExitPriority = 65535;
constexpr uint32_t kPreprocessorId = 7;
constexpr const char* kDefaultPorts = "111 32271";
constexpr size_t kPortListSize = 1024;  // the printed list keeps 1022 characters
// Stream interface arguments: the change of reassembly sets the flush
// policy of the named sides; port marks are made while configuring.
constexpr int8_t kSetFlushPolicy = 1;
constexpr uint32_t kWhileConfiguring = 1;

// The alert switches, in the order the configuration print-out names them.
struct AlertSwitch {
    const char* name;  // as printed
    uint8_t RpcDecodeConfig::*flag;
};
constexpr AlertSwitch kSwitches[] = {
    {.name = "alert_fragments", .flag = &RpcDecodeConfig::alert_fragments},
    {.name = "alert_large_fragments", .flag = &RpcDecodeConfig::alert_large_fragments},
    {.name = "alert_incomplete", .flag = &RpcDecodeConfig::alert_incomplete},
    {.name = "alert_multiple_requests", .flag = &RpcDecodeConfig::alert_multiple_requests},
};

// The argument words besides ports: which switch each sets or clears.
struct SwitchWord {
    const char* word;
    uint8_t RpcDecodeConfig::*flag;
    uint8_t value;
};
constexpr SwitchWord kWords[] = {
    {.word = "no_alert_multiple_requests",
     .flag = &RpcDecodeConfig::alert_multiple_requests,
     .value = 0},
    {.word = "no_alert_incomplete", .flag = &RpcDecodeConfig::alert_incomplete, .value = 0},
    {.word = "no_alert_large_fragments",
     .flag = &RpcDecodeConfig::alert_large_fragments,
     .value = 0},
    {.word = "alert_fragments", .flag = &RpcDecodeConfig::alert_fragments, .value = 1},
};

PolicyStore* rpc_store = nullptr;

bool PortSet(const RpcDecodeConfig* config, uint16_t port) {
    return (config->ports[port / 8] & (1u << (port % 8))) != 0;
}

// One port word: the port, or a fatal error naming the word.
uint16_t ParsePort(const char* word, const char* range_message) {
    char* end = nullptr;
    errno = 0;
    long port = strtol(word, &end, 10);
    if (*end != '\0') {
        ReportParseFatal("Port Number invalid format: %s.", word);
    }
    if (port > 65535 || errno == ERANGE) {
        ReportParseFatal(range_message, port);
    }
    return static_cast<uint16_t>(port);
}

void SetPorts(RpcDecodeConfig* config, const char* list, const char* range_message) {
    int count = 0;
    char** words = str_split(list, " \t", 0, &count, 0);
    for (int i = 0; i < count; i++) {
        uint16_t port = ParsePort(words[i], range_message);
        config->ports[port / 8] |= static_cast<uint8_t>(1u << (port % 8));
    }
    str_split_free(&words, count);
}

void PrintConfig(const RpcDecodeConfig* config, const char* ports) {
    ReportInfo("    Ports to decode RPC on: %s\n", ports);
    for (const AlertSwitch& entry : kSwitches) {
        ReportInfo("    %s: %s\n", entry.name, config->*entry.flag ? "ACTIVE" : "INACTIVE");
    }
}

int RpcDecodeFreePolicyConfig(PolicyStore* store, uint32_t id, void* data) {
    PolicyStoreClear(store, id);
    free(data);
    return 0;
}

// Marks every decoded port of one policy for session tracking.
int MarkPolicyPorts(PolicyStore*, uint32_t id, void* data) {
    const auto* config = static_cast<const RpcDecodeConfig*>(data);
    for (uint32_t port = 0; port <= 65535; port++) {
        if (PortSet(config, static_cast<uint16_t>(port))) {
            stream_interface->markPortFilter(IP_PROTOCOL_TCP, static_cast<uint16_t>(port),
                                             PORT_MONITOR_SESSION, id, kWhileConfiguring);
        }
    }
    return 0;
}

// Runs while the configuration is checked, when every stream line of it has
// been read, so that the order of the lines does not matter.
void RpcDecodeMarkPorts() {
    if (stream_interface != nullptr) {
        PolicyStoreIterate(rpc_store, MarkPolicyPorts);
    }
}

// A new session record within the budget, with the stream asked to rebuild
// the client's data with a short flush point; nullptr when the budget or
// memory refuses it.
RpcDecodeSession* StartSession(void* stream_session) {
    if (rpc_decode_memory + RPC_SESSION_COST >= RPC_MEMORY_LIMIT) {
        return nullptr;
    }
    auto* session = static_cast<RpcDecodeSession*>(calloc(1, sizeof(RpcDecodeSession)));
    if (session == nullptr) {
        return nullptr;
    }
    rpc_decode_memory += RPC_SESSION_COST;
    int sides = stream_interface->reassemblingSides(stream_session);
    if ((sides & SSN_DIR_SERVER) == 0) {
        stream_interface->changeReassembly(stream_session, STREAM_FLPOLICY_FOOTPRINT,
                                           static_cast<int8_t>(sides | SSN_DIR_SERVER),
                                           kSetFlushPolicy);
    }
    session->reassembling = 1;
    session->saved_flush_point = stream_interface->readFlushPoint(stream_session, SSN_DIR_SERVER);
    stream_interface->writeFlushPoint(stream_session, SSN_DIR_SERVER, RPC_FLUSH_POINT);
    stream_interface->attachAppData(stream_session, STREAM_APP_DATA_RPC_DECODE, session,
                                    RpcDecodeFreeSession);
    return session;
}

}  // namespace

void RpcDecodeRegister() {
    RegisterPreprocKeyword("rpc_decode", RpcDecodeConfigure);
}

void RpcDecodeConfigure(char* args) {
    if (rpc_store == nullptr) {
        rpc_store = PolicyStoreNew();
        if (rpc_store == nullptr) {
            ReportParseFatal("RPC_DECODE preprocessor: memory allocate failed.\n");
        }
        AddPreprocCleanExitFunc(RpcDecodeCleanExit, nullptr, kCleanExitPriority, kPreprocessorId);
        AddPreprocRestartFunc(RpcDecodeCleanExit, nullptr, kCleanExitPriority, kPreprocessorId);
        AddConfigCheckFunc(RpcDecodeMarkPorts);
    }
    rpc_store->current_policy_id = parse_policy_id;
    if (RpcDecodePolicyConfig(parse_policy_id) != nullptr) {
        ReportParseFatal("RPC decode can only be configured once.\n");
    }
    auto* config = static_cast<RpcDecodeConfig*>(calloc(1, sizeof(RpcDecodeConfig)));
    if (config == nullptr || PolicyStoreSet(rpc_store, parse_policy_id, config) != 0) {
        ReportParseFatal("RPC_DECODE preprocessor: memory allocate failed.\n");
    }
    RpcDecodeParseArgs(config, args);
    AddPreprocEvalFunc(RpcDecodeProcess, kPriority, kPreprocessorId, PROTO_BIT_TCP);
}

void RpcDecodeParseArgs(RpcDecodeConfig* config, char* args) {
    config->alert_incomplete = 1;
    config->alert_multiple_requests = 1;
    config->alert_large_fragments = 1;
    ReportInfo("rpc_decode arguments:\n");
    char ports[kPortListSize] = "";
    bool any_port = false;
    int count = 0;
    char** words = args != nullptr ? str_split(args, " \t", 0, &count, 0) : nullptr;
    for (int i = 0; i < count; i++) {
        const char* word = words[i];
        if (isdigit(static_cast<unsigned char>(word[0]))) {
            if (!any_port) {
                memset(config->ports, 0, sizeof config->ports);
                any_port = true;
            }
            uint16_t port = ParsePort(word, "Port Number out of range: %ld\n");
            config->ports[port / 8] |= static_cast<uint8_t>(1u << (port % 8));
            size_t used = strlen(ports);
            snprintf(ports + used, sizeof ports - 1 - used, "%u ", port);
            continue;
        }
        const SwitchWord* known = nullptr;
        for (const SwitchWord& entry : kWords) {
            if (strcasecmp(word, entry.word) == 0) {
                known = &entry;
            }
        }
        if (known == nullptr) {
            ReportParseFatal("Unknown argument to rpc_decode preprocessor: \"%s\".", word);
        }
        config->*known->flag = known->value;
    }
    str_split_free(&words, count);
    if (!any_port) {
        SetPorts(config, kDefaultPorts, "Port Number out of range: %ld.");
        snprintf(ports, sizeof ports, "%s", kDefaultPorts);
    }
    PrintConfig(config, ports);
}

// Step by step: only TCP payloads to a decoded port (or of a session that
// already has a record); packets from the server are left alone while
// stream tracking is configured.  Sessions picked up in mid-stream, and
// packets without a session, are checked alone.  With a record, the first
// packet and the stream's rebuilt packets are joined across packets.
void RpcDecodeProcess(Packet* packet, void*) {
    const RpcDecodeConfig* config = RpcDecodePolicyConfig(runtime_policy_id);
    const uint8_t* ip = packet->ip_header;
    if (config == nullptr || ip == nullptr || ip[IPV4_PROTOCOL_OFFSET] != IP_PROTOCOL_TCP ||
        packet->tcp_header == nullptr || packet->payload == nullptr || packet->payload_size == 0) {
        return;
    }
    if ((current_config->run_flags & RUN_FLAG_STREAM_CONFIGURED) != 0 &&
        (packet->flags & PKT_FROM_SERVER) != 0) {
        return;
    }
    void* stream_session = stream_interface != nullptr ? packet->session : nullptr;
    RpcDecodeSession* session = nullptr;
    if (stream_session != nullptr) {
        session = static_cast<RpcDecodeSession*>(
            stream_interface->findAppData(stream_session, STREAM_APP_DATA_RPC_DECODE));
    }
    if (session == nullptr) {
        if (!PortSet(config, packet->destination_port)) {
            return;
        }
        if (stream_session == nullptr ||
            (stream_interface->readFlagBits(stream_session) & SSNFLAG_MIDSTREAM) != 0 ||
            (session = StartSession(stream_session)) == nullptr) {
            RpcDecodeCheckAlone(config, nullptr, packet);
            return;
        }
    }
    if (session->reassembling != 0 &&
        ((packet->flags & PKT_REBUILT_STREAM) != 0 || session->expecting == 0)) {
        RpcDecodeReassemble(config, session, packet, stream_session);
    } else {
        RpcDecodeCheckAlone(config, session, packet);
    }
}

void RpcDecodeCleanExit(int, void*) {
    if (rpc_store == nullptr) {
        return;
    }
    PolicyStoreIterate(rpc_store, RpcDecodeFreePolicyConfig);
    PolicyStoreFree(rpc_store);
    rpc_store = nullptr;
}

const RpcDecodeConfig* RpcDecodePolicyConfig(uint32_t policy_id) {
    return static_cast<const RpcDecodeConfig*>(PolicyStoreSlot(rpc_store, policy_id));
}
