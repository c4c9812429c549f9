// The icmp_id rule option (see vp_icmp_id.h).
#include "detection-plugins/vp_icmp_id.h"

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

constexpr RuleOptionDescriptor kIcmpIdOption = {
    .keyword = "icmp_id",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = IcmpIdOptionInit,
    .kind = RULE_OPTION_TYPE_ICMP_ID,
    .kind_ops = {.hash = IcmpIdOptionHash, .compare = IcmpIdOptionCompare},
};

namespace {
constexpr size_t kFieldOffset = 4;
constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
}  // namespace

void IcmpIdOptionSetup() {
    RegisterRuleOptionDescriptor(kIcmpIdOption);
}

void IcmpIdOptionInit(char* args, OptTreeNode* rule, int protocol) {
    if (protocol != RULE_PROTOCOL_ICMP) {
        ReportParseFatal(PositionLayout::kParenColon, "ICMP Options on non-ICMP rule\n");
    }
    if (*RuleOptionSlot(rule, PLUGIN_ICMP_ID_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple icmp id options in rule\n");
    }
    auto* data = static_cast<IcmpIdOptionData*>(ZeroAlloc(sizeof(IcmpIdOptionData)));
    IcmpIdOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_ICMP_ID_CHECK, RULE_OPTION_TYPE_ICMP_ID, IcmpIdOptionEval, data);
}

void IcmpIdOptionParse(const char* args, IcmpIdOptionData* data) {
    if (args == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "icmp_id option missing argument\n");
    }
    data->identifier = htons(static_cast<uint16_t>(atoi(SkipSpace(args))));
}

bool IcmpEchoFieldEquals(const Packet* packet, size_t offset, uint16_t value) {
    if (packet == nullptr || packet->icmp_header == nullptr) {
        return false;
    }
    uint8_t type = packet->icmp_header[0];
    if (type != kEchoReply && type != kEchoRequest) {
        return false;  // only echo messages carry an identifier and a sequence number
    }
    return ReadRaw16(packet->icmp_header + offset) == value;
}

int IcmpIdOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const IcmpIdOptionData*>(option_data);
    return data != nullptr && IcmpEchoFieldEquals(packet, kFieldOffset, data->identifier) ? 1 : 0;
}

uint32_t IcmpIdOptionHash(const void* option_data) {
    const auto* data = static_cast<const IcmpIdOptionData*>(option_data);
    const uint32_t words[] = {data->identifier, RULE_OPTION_TYPE_ICMP_ID};
    return OptionDataHash(words, 2);
}

int IcmpIdOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const IcmpIdOptionData*>(a);
    const auto* right = static_cast<const IcmpIdOptionData*>(b);
    return (left != nullptr && right != nullptr && left->identifier == right->identifier) ? 0 : 1;
}
