// The sameip rule option (see vp_ip_same.h).
#include "detection-plugins/vp_ip_same.h"

#include <cstring>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kSameIpOption = {
    .keyword = "sameip",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = SameIpOptionInit,
    .kind = RULE_OPTION_TYPE_IP_SAME,
    .kind_ops = {.hash = SameIpOptionHash, .compare = SameIpOptionCompare},
};

namespace {
// What the rule's slot holds: the option has no data of its own.
int same_ip_marker = 1;
constexpr size_t kIpv4AddressSize = 4;
}  // namespace

void SameIpOptionSetup() {
    RegisterRuleOptionDescriptor(kSameIpOption);
}

void SameIpOptionInit(char*, OptTreeNode* rule, int) {
    void** slot = RuleOptionSlot(rule, PLUGIN_IP_SAME_CHECK);
    if (*slot != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple sameip options in rule\n");
    }
    *slot = &same_ip_marker;
    OptionCheckNode* node = AddOptionCheckFunc(SameIpOptionEval, RuleOptionListHead(rule));
    node->type = RULE_OPTION_TYPE_IP_SAME;
}

int SameIpOptionEval(void*, Packet* packet) {
    if (packet == nullptr || packet->ip_header == nullptr) {
        return 0;
    }
    return memcmp(packet->ip_header + IPV4_SOURCE_OFFSET,
                  packet->ip_header + IPV4_DESTINATION_OFFSET, kIpv4AddressSize) == 0
               ? 1
               : 0;
}

uint32_t SameIpOptionHash(const void*) {
    const uint32_t words[] = {RULE_OPTION_TYPE_IP_SAME};
    return OptionDataHash(words, 1);
}

int SameIpOptionCompare(const void*, const void*) {
    return 0;
}
