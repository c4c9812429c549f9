// The icode rule option (see vp_icmp_code.h).
#include "detection-plugins/vp_icmp_code.h"

#include <cstdlib>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kIcodeOption = {
    .keyword = "icode",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = IcodeOptionInit,
    .kind = RULE_OPTION_TYPE_ICMP_CODE,
    .kind_ops = {.hash = IcodeOptionHash, .compare = IcodeOptionCompare},
};

namespace {

constexpr size_t kIcmpCodeOffset = 1;

const IcmpFieldMessages kIcodeMessages = {
    "No ICMP Code Specified\n",
    "No ICMP Code Specified\n",
    false,
    "Invalid ICMP icode in rule: %s\n",
};

}  // namespace

void IcodeOptionSetup() {
    RegisterRuleOptionDescriptor(kIcodeOption);
}

void IcodeOptionInit(char* args, OptTreeNode* rule, int protocol) {
    if (protocol != RULE_PROTOCOL_ICMP) {
        ReportParseFatal(PositionLayout::kParenColon, "ICMP Options on non-ICMP rule\n");
    }
    if (*RuleOptionSlot(rule, PLUGIN_ICMP_CODE) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple icmp code options in rule\n");
    }
    auto* data = static_cast<IcodeOptionData*>(ZeroAlloc(sizeof(IcodeOptionData)));
    IcodeOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_ICMP_CODE, RULE_OPTION_TYPE_ICMP_CODE, IcodeOptionEval, data);
}

void IcodeOptionParse(const char* args, IcodeOptionData* data) {
    ParseIcmpFieldTest(args, data, kIcodeMessages);
}

int IcodeOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const IcodeOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->icmp_header == nullptr) {
        return 0;
    }
    return IcmpFieldTestMatch(data, packet->icmp_header[kIcmpCodeOffset]) ? 1 : 0;
}

uint32_t IcodeOptionHash(const void* data) {
    return RangeTestHash(static_cast<const IcodeOptionData*>(data), RULE_OPTION_TYPE_ICMP_CODE);
}

int IcodeOptionCompare(const void* a, const void* b) {
    return RangeTestCompare(a, b);
}
