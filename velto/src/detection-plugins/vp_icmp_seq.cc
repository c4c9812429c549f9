// The icmp_seq rule option (see vp_icmp_seq.h).
#include "detection-plugins/vp_icmp_seq.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_icmp_id.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kIcmpSeqOption = {
    .keyword = "icmp_seq",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = IcmpSeqOptionInit,
    .kind = RULE_OPTION_TYPE_ICMP_SEQ,
    .kind_ops = {.hash = IcmpSeqOptionHash, .compare = IcmpSeqOptionCompare},
};

namespace {
constexpr size_t kFieldOffset = 6;
}  // namespace

void IcmpSeqOptionSetup() {
    RegisterRuleOptionDescriptor(kIcmpSeqOption);
}

void IcmpSeqOptionInit(char* args, OptTreeNode* rule, int protocol) {
    if (protocol != RULE_PROTOCOL_ICMP) {
        ReportParseFatal(PositionLayout::kParenColon, "ICMP Options on non-ICMP rule\n");
    }
    if (*RuleOptionSlot(rule, PLUGIN_ICMP_SEQ_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple ICMP seq options in rule\n");
    }
    auto* data = static_cast<IcmpSeqOptionData*>(ZeroAlloc(sizeof(IcmpSeqOptionData)));
    IcmpSeqOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_ICMP_SEQ_CHECK, RULE_OPTION_TYPE_ICMP_SEQ, IcmpSeqOptionEval,
                    data);
}

void IcmpSeqOptionParse(const char* args, IcmpSeqOptionData* data) {
    if (args == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "icmp_seq option missing argument\n");
    }
    data->sequence = htons(static_cast<uint16_t>(atoi(SkipSpace(args))));
}

int IcmpSeqOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const IcmpSeqOptionData*>(option_data);
    return data != nullptr && IcmpEchoFieldEquals(packet, kFieldOffset, data->sequence) ? 1 : 0;
}

uint32_t IcmpSeqOptionHash(const void* option_data) {
    const auto* data = static_cast<const IcmpSeqOptionData*>(option_data);
    const uint32_t words[] = {data->sequence, RULE_OPTION_TYPE_ICMP_SEQ};
    return OptionDataHash(words, 2);
}

int IcmpSeqOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const IcmpSeqOptionData*>(a);
    const auto* right = static_cast<const IcmpSeqOptionData*>(b);
    return (left != nullptr && right != nullptr && left->sequence == right->sequence) ? 0 : 1;
}
