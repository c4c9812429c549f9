// The ack rule option (see vp_tcp_ack.h).
#include "detection-plugins/vp_tcp_ack.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "wire.h"

constexpr RuleOptionDescriptor kAckOption = {
    .keyword = "ack",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = AckOptionInit,
    .kind = RULE_OPTION_TYPE_TCP_ACK,
    .kind_ops = {.hash = AckOptionHash, .compare = AckOptionCompare},
};

namespace {
constexpr size_t kTcpAckOffset = 8;
}  // namespace

void AckOptionSetup() {
    RegisterRuleOptionDescriptor(kAckOption);
}

void AckOptionInit(char* args, OptTreeNode* rule, int protocol) {
    if (protocol != RULE_PROTOCOL_TCP) {
        ReportParseFatal("TCP Options on non-TCP rule");
    }
    if (*RuleOptionSlot(rule, PLUGIN_TCP_ACK_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple TCP ack options in rule\n");
    }
    auto* data = static_cast<AckOptionData*>(ZeroAlloc(sizeof(AckOptionData)));
    AckOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_TCP_ACK_CHECK, RULE_OPTION_TYPE_TCP_ACK, AckOptionEval, data);
}

uint32_t ParseTcpNumber(const char* args) {
    return htonl(static_cast<uint32_t>(strtoul(args, nullptr, 0)));  // kept in 32 bits
}

void AckOptionParse(const char* args, AckOptionData* data) {
    if (args == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "TCP ack option missing argument\n");
    }
    data->value = ParseTcpNumber(args);
}

int AckOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const AckOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->tcp_header == nullptr) {
        return 0;
    }
    return ReadRaw32(packet->tcp_header + kTcpAckOffset) == data->value ? 1 : 0;
}

uint32_t AckOptionHash(const void* option_data) {
    const auto* data = static_cast<const AckOptionData*>(option_data);
    const uint32_t words[] = {static_cast<uint32_t>(data->value), RULE_OPTION_TYPE_TCP_ACK};
    return OptionDataHash(words, 2);
}

int AckOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const AckOptionData*>(a);
    const auto* right = static_cast<const AckOptionData*>(b);
    return (left != nullptr && right != nullptr && left->value == right->value) ? 0 : 1;
}
