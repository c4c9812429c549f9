// The per-signature action socket (see vpo_alert_kv_socket.h).
//
// Per event of an attached rule: one 32-byte request filled in a static
// record and at most two non-blocking sends (with one reconnection between
// them); a full queue at the listener counts as out of buffer space and
// costs the event rather than holding up the packet loop.  Attachments are
// queued while the configuration is read and resolved once after it, by one
// walk over the rule map per attachment.
#include "output-plugins/vpo_alert_kv_socket.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alert_file.h"
#include "decode.h"
#include "kvutil/kvghash.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "plugbase.h"
#include "signature.h"
#include "velto_config.h"
#include "wire.h"

namespace {

constexpr uint32_t kDefaultGenerator = 1;
constexpr size_t kMaxNumberDigits = 19;

struct PendingAttachment {
    uint32_t generator_id;
    uint32_t signature_id;
    PendingAttachment* next;
};

struct KVSocketState {
    int socket = -1;
    sockaddr_un address{};
    bool connected = false;
    bool configured = false;
    PendingAttachment* pending = nullptr;  // newest first
};

KVSocketState state;
AlertKVSocketRequest request;

bool RuleProtocolAttachable(uint32_t protocol) {
    return protocol == RULE_PROTO_ICMP || protocol == RULE_PROTO_TCP ||
           protocol == RULE_PROTO_UDP || protocol == RULE_PROTO_IP;
}

OptTreeNode* FindAttachableRule(uint32_t generator_id, uint32_t signature_id) {
    GHashTable* rules = current_config->otn_map;
    for (GHashNode* node = kvghash_findfirst(rules); node != nullptr;
         node = kvghash_findnext(rules)) {
        auto* rule = static_cast<OptTreeNode*>(node->data);
        const RuleHeaderNode* header = GetRuleHeader(rule, runtime_policy_id);
        if (header != nullptr && RuleProtocolAttachable(header->proto) &&
            rule->gid == generator_id && rule->sid == signature_id) {
            return rule;
        }
    }
    return nullptr;
}

void Attach(const PendingAttachment& pair) {
    OptTreeNode* rule = FindAttachableRule(pair.generator_id, pair.signature_id);
    if (rule == nullptr) {
        ReportInfo("Unable to find OptTreeNode for SID %u\n", pair.signature_id);
        ReportInfo("No entry found.  KVSocket output not enabled for sid %lu.\n",
                   static_cast<unsigned long>(pair.signature_id));
        return;
    }
    auto* node = static_cast<OutputCallbackNode*>(calloc(1, sizeof(OutputCallbackNode)));
    if (node == nullptr) {
        ReportInfo("Out of memory adding output function to SID %u\n", pair.signature_id);
        ReportFatal("Out of memory");
    }
    node->func = AlertKVSocket;
    node->next = rule->outputFuncs;  // the rule owns its output list
    rule->outputFuncs = node;
}

// What a failed send means: true when a reconnection may help.
bool ReportSendFailure(int error) {
    switch (error) {
        case ENOBUFS:
        case EAGAIN:  // the listener's queue is full: the same as no buffer space
            ReportInfo("ERROR: AlertKVSocket: out of buffer space\n");
            return false;
        case ECONNRESET:
            ReportInfo("WARNING: AlertKVSocket: connection reset, will attempt to reconnect\n");
            return true;
        case ECONNREFUSED:
            ReportInfo("WARNING: AlertKVSocket: connection refused, will attempt to reconnect\n");
            return true;
        case ENOTCONN:
            ReportInfo("WARNING: AlertKVSocket: not connected, will attempt to reconnect\n");
            return true;
        default:
            ReportInfo("ERROR: AlertKVSocket: unhandled error '%i' in send(): %s\n", error,
                       strerror(error));
            return true;
    }
}

// One connection attempt when needed and one send: true when sent.
bool SendOnce(bool* retry) {
    *retry = false;
    if (!state.connected) {
        if (AlertKVSocketConnect() != 0) {
            return false;
        }
        state.connected = true;
    }
    if (send(state.socket, &request, sizeof request, MSG_DONTWAIT) ==
        static_cast<ssize_t>(sizeof request)) {
        return true;
    }
    *retry = ReportSendFailure(errno);
    if (*retry) {
        state.connected = false;
    }
    return false;
}

}  // namespace

void AlertKVSocketSetup() {
    RegisterOutputKeyword("alert_kv_socket", OUTPUT_TYPE_FLAG_ALERT, AlertKVSocketInit);
    RegisterOutputKeyword("alert_kv_socket_sid", OUTPUT_TYPE_FLAG_ALERT, AlertKVSocketSidInit);
}

void AlertKVSocketInit(char* args) {
    if (args == nullptr || args[0] == '\0') {
        ReportFatal("AlertKVSocket: must specify a socket name\n");
    }
    if (strlen(args) > ALERT_KV_SOCKET_NAME_MAX) {
        ReportFatal("AlertKVSocket: socket name must be less than %i characters\n",
                    static_cast<int>(ALERT_KV_SOCKET_NAME_MAX));
    }
    state.socket = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (state.socket < 0) {
        ReportFatal("Unable to create socket: %s\n", strerror(errno));
    }
    // The abstract namespace: a leading NUL, then the name, zero-padded.
    memset(&state.address, 0, sizeof state.address);
    state.address.sun_family = AF_UNIX;
    memcpy(state.address.sun_path + 1, args, strlen(args));
    state.connected = AlertKVSocketConnect() == 0;
    state.configured = true;
}

void AlertKVSocketSidInit(char* args) {
    if (!state.configured) {
        ReportParseFatal("AlertKVSocket must be configured before attaching it to a sid");
    }
    uint32_t signature_id = 0;
    uint32_t generator_id = 0;
    if (AlertKVSocketParseSid(args, &signature_id, &generator_id) != 0) {
        ReportFatal("Invalid argument '%s' to alert_kv_socket_sid\n", args != nullptr ? args : "");
    }
    auto* pair = static_cast<PendingAttachment*>(ZeroAlloc(sizeof(PendingAttachment)));
    *pair = {generator_id, signature_id, state.pending};
    if (state.pending == nullptr) {
        AddOutputPostConfigFunc(AlertKVSocketAttach, nullptr);
    }
    state.pending = pair;
}

void AlertKVSocketAttach(int, void*) {
    while (PendingAttachment* pair = state.pending) {
        if (pair->signature_id != 0) {
            Attach(*pair);
        }
        state.pending = pair->next;
        free(pair);
    }
}

void AlertKVSocketFill(AlertKVSocketRequest* out, const Packet* packet, const AlertEvent* event) {
    const uint8_t* ip = packet->ip_header;
    uint32_t source = 0;
    uint32_t destination = 0;
    memcpy(&source, ip + IPV4_SOURCE_OFFSET, sizeof source);
    memcpy(&destination, ip + IPV4_DESTINATION_OFFSET, sizeof destination);
    uint8_t protocol = ip[IPV4_PROTOCOL_OFFSET];
    bool ports = (protocol == IP_PROTOCOL_TCP && packet->tcp_header != nullptr) ||
                 (protocol == IP_PROTOCOL_UDP && packet->udp_header != nullptr);
    *out = AlertKVSocketRequest{
        .event_id = event->event_id,
        .seconds = static_cast<uint32_t>(packet->capture_header->ts.tv_sec),
        .generator_id = event->sig_generator,
        .signature_id = event->sig_id,
        .source = ntohl(source),
        .destination = ntohl(destination),
        .source_port = ports ? packet->source_port : uint16_t{0},
        .destination_port = ports ? packet->destination_port : uint16_t{0},
        .protocol = protocol,
        .reserved = {},
    };
}

void AlertKVSocket(Packet* packet, char*, void*, AlertEvent* event) {
    if (event == nullptr || packet == nullptr || packet->ip_header == nullptr) {
        return;
    }
    AlertKVSocketFill(&request, packet, event);
    bool retry = true;
    for (int round = 0; round < 2 && retry; round++) {
        if (SendOnce(&retry)) {
            return;
        }
    }
    ReportInfo("ERROR: AlertKVSocket: Alert not sent\n");
}

int AlertKVSocketConnect() {
    if (state.socket < 0) {
        ReportFatal("AlertKVSocket: Invalid socket\n");
    }
    if (connect(state.socket, reinterpret_cast<const sockaddr*>(&state.address),
                sizeof state.address) == 0) {
        return 0;
    }
    int error = errno;
    if (error == ENOENT || error == ECONNREFUSED) {
        ReportInfo("WARNING: AlertKVSocket: Unable to connect to socket: %s\n", strerror(error));
        return 1;
    }
    ReportFatal("AlertKVSocket: Unable to connect to socket (%i): %s\n", error, strerror(error));
}

int AlertKVSocketParseNumber(const char* text, uint64_t* value) {
    uint64_t number = 0;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9' || p - text >= static_cast<ptrdiff_t>(kMaxNumberDigits)) {
            return -1;
        }
        number = number * 10 + static_cast<uint64_t>(*p - '0');
    }
    *value = number;
    return 0;
}

int AlertKVSocketParseSid(const char* text, uint32_t* signature_id, uint32_t* generator_id) {
    if (text == nullptr) {
        return 1;
    }
    auto part = [](const char* start, size_t length, uint32_t* out) {
        char digits[kMaxNumberDigits + 1];
        uint64_t value = 0;
        if (length == 0 || length > kMaxNumberDigits) {
            return false;
        }
        memcpy(digits, start, length);
        digits[length] = '\0';
        if (AlertKVSocketParseNumber(digits, &value) != 0 || value > UINT32_MAX) {
            return false;
        }
        *out = static_cast<uint32_t>(value);
        return true;
    };
    const char* colon = strchr(text, ':');
    if (colon == nullptr) {
        *generator_id = kDefaultGenerator;
        return part(text, strlen(text), signature_id) ? 0 : 1;
    }
    if (strchr(colon + 1, ':') != nullptr) {
        return 1;
    }
    bool valid = part(text, static_cast<size_t>(colon - text), generator_id) &&
                 part(colon + 1, strlen(colon + 1), signature_id);
    return valid ? 0 : 1;
}
