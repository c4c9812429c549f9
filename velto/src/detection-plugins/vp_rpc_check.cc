// The rpc rule option (see vp_rpc_check.h).
#include "detection-plugins/vp_rpc_check.h"

#include <cctype>
#include <cstdlib>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "wire.h"

constexpr RuleOptionDescriptor kRpcOption = {
    .keyword = "rpc",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = RpcOptionInit,
    .kind = RULE_OPTION_TYPE_RPC_CHECK,
    .kind_ops = {.hash = RpcOptionHash, .compare = RpcOptionCompare},
};

namespace {

// The call header: six big-endian words.
constexpr size_t kCallHeaderSize = 24;
constexpr size_t kMessageTypeOffset = 4;
constexpr size_t kRpcVersionOffset = 8;
constexpr size_t kProgramOffset = 12;
constexpr size_t kProgramVersionOffset = 16;
constexpr size_t kProcedureOffset = 20;
constexpr uint32_t kMessageCall = 0;
constexpr uint32_t kRpcVersion = 2;
// Over TCP a record mark precedes each message.
constexpr size_t kRecordMarkSize = 4;
constexpr char kAny = '*';

const char* SkipBlanks(const char* at) {
    while (*at == ' ' || *at == '\t') {
        at++;
    }
    return at;
}

// One field after its separator: "*" (any) or a number.  Answers the text
// after it; the flag is set only for a number written.
const char* ParseField(const char* at, uint64_t* value, uint32_t* flags, uint32_t flag) {
    at = SkipBlanks(at);
    if (*at == kAny) {
        return at + 1;
    }
    if (*at == '\0') {
        return at;
    }
    char* stop = nullptr;
    *value = strtoull(at, &stop, 0);
    *flags |= flag;
    return stop;
}

// The start of the call header, or nullptr when the packet is too short.
const uint8_t* CallHeader(const Packet* packet) {
    if (packet->payload == nullptr) {
        return nullptr;
    }
    size_t skip = 0;
    switch (packet->ip_header[IPV4_PROTOCOL_OFFSET]) {
        case IP_PROTOCOL_TCP:
            if (packet->tcp_header == nullptr) {
                return nullptr;
            }
            skip = kRecordMarkSize;
            break;
        case IP_PROTOCOL_UDP:
            if (packet->udp_header == nullptr) {
                return nullptr;
            }
            break;
        default:
            break;
    }
    return packet->payload_size >= skip + kCallHeaderSize ? packet->payload + skip : nullptr;
}

}  // namespace

void RpcOptionSetup() {
    RegisterRuleOptionDescriptor(kRpcOption);
}

void RpcOptionInit(char* args, OptTreeNode* rule, int protocol) {
    if (protocol != RULE_PROTOCOL_TCP && protocol != RULE_PROTOCOL_UDP) {
        ReportParseFatal(PositionLayout::kParenArrow, "Bad protocol in RPC Check rule...\n");
    }
    if (*RuleOptionSlot(rule, PLUGIN_RPC_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple rpc options in rule\n");
    }
    auto* data = static_cast<RpcOptionData*>(ZeroAlloc(sizeof(RpcOptionData)));
    *RuleOptionSlot(rule, PLUGIN_RPC_CHECK) = data;
    RpcOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_RPC_CHECK, RULE_OPTION_TYPE_RPC_CHECK, RpcOptionEval, data);
}

void RpcOptionParse(const char* args, RpcOptionData* data) {
    if (IsBlankArgument(args)) {
        ReportParseFatal(PositionLayout::kParenColon,
                         "rpc rule option needs an application number\n");
    }
    const char* at = SkipBlanks(args);
    if (*at == kAny) {
        ReportParseFatal(PositionLayout::kParenColon,
                         "Invalid applicaion number in rpc rule option\n");
    }
    at = SkipBlanks(ParseField(at, &data->program, &data->flags, RPC_CHECK_PROGRAM));
    // Each further field follows one separator; the text may end before it.
    if (*at != '\0') {
        at = SkipBlanks(ParseField(at + 1, &data->version, &data->flags, RPC_CHECK_VERSION));
    }
    if (*at != '\0') {
        ParseField(at + 1, &data->procedure, &data->flags, RPC_CHECK_PROCEDURE);
    }
}

int RpcOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const RpcOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->ip_header == nullptr) {
        return 0;
    }
    const uint8_t* call = CallHeader(packet);
    if (call == nullptr || ReadBe32(call + kMessageTypeOffset) != kMessageCall ||
        ReadBe32(call + kRpcVersionOffset) != kRpcVersion) {
        return 0;
    }
    const struct {
        uint32_t flag;
        uint64_t wanted;
        size_t offset;
    } fields[] = {
        {RPC_CHECK_PROGRAM, data->program, kProgramOffset},
        {RPC_CHECK_VERSION, data->version, kProgramVersionOffset},
        {RPC_CHECK_PROCEDURE, data->procedure, kProcedureOffset},
    };
    for (const auto& field : fields) {
        if ((data->flags & field.flag) != 0 && ReadBe32(call + field.offset) != field.wanted) {
            return 0;
        }
    }
    return 1;
}

uint32_t RpcOptionHash(const void* option_data) {
    const auto* data = static_cast<const RpcOptionData*>(option_data);
    const uint32_t words[] = {
        static_cast<uint32_t>(data->program), static_cast<uint32_t>(data->version),
        static_cast<uint32_t>(data->procedure), data->flags, RULE_OPTION_TYPE_RPC_CHECK};
    return OptionDataHash(words, sizeof words / sizeof words[0]);
}

int RpcOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const RpcOptionData*>(a);
    const auto* right = static_cast<const RpcOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    return left->program == right->program && left->version == right->version &&
                   left->procedure == right->procedure && left->flags == right->flags
               ? 0
               : 1;
}
