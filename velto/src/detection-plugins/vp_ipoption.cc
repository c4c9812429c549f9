// The ipopts rule option (see vp_ipoption.h).
#include "detection-plugins/vp_ipoption.h"

#include <strings.h>

#include <cstdlib>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kIpOptsOption = {
    .keyword = "ipopts",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = IpOptsOptionInit,
    .kind = RULE_OPTION_TYPE_IP_OPTION,
    .kind_ops = {.hash = IpOptsOptionHash, .compare = IpOptsOptionCompare},
};

namespace {

struct IpOptionName {
    const char* name;
    uint8_t code;
};

const IpOptionName kIpOptionNames[] = {
    {"rr", 7},    {"eol", 0},    {"nop", 1},     {"ts", 68},     {"esec", 133},
    {"sec", 130}, {"lsrr", 131}, {"lsrre", 132}, {"satid", 136}, {"ssrr", 137},
};

}  // namespace

void IpOptsOptionSetup() {
    RegisterRuleOptionDescriptor(kIpOptsOption);
}

void IpOptsOptionInit(char* args, OptTreeNode* rule, int) {
    if (*RuleOptionSlot(rule, PLUGIN_IPOPTION_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple ipopts options in rule\n");
    }
    auto* data = static_cast<IpOptsOptionData*>(ZeroAlloc(sizeof(IpOptsOptionData)));
    IpOptsOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_IPOPTION_CHECK, RULE_OPTION_TYPE_IP_OPTION, IpOptsOptionEval,
                    data);
}

void IpOptsOptionParse(const char* args, IpOptsOptionData* data) {
    if (args == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "IP Option keyword missing argument!\n");
    }
    const char* word = SkipSpace(args);
    if (strcasecmp(word, "any") == 0) {
        data->any = 1;
        return;
    }
    for (const IpOptionName& entry : kIpOptionNames) {
        if (strcasecmp(word, entry.name) == 0) {
            data->code = entry.code;
            return;
        }
    }
    ReportParseFatal(PositionLayout::kParenArrow, "Unknown IP option argument: %s!\n", word);
}

int IpOptsOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const IpOptsOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->ip_header == nullptr) {
        return 0;
    }
    int count =
        packet->ip_option_count < PACKET_OPTION_MAX ? packet->ip_option_count : PACKET_OPTION_MAX;
    if (data->any) {
        return count > 0 ? 1 : 0;
    }
    for (int i = 0; i < count; i++) {
        if (packet->ip_options[i].code == data->code) {
            return 1;
        }
    }
    return 0;
}

uint32_t IpOptsOptionHash(const void* option_data) {
    const auto* data = static_cast<const IpOptsOptionData*>(option_data);
    const uint32_t words[] = {data->code, data->any, RULE_OPTION_TYPE_IP_OPTION};
    return OptionDataHash(words, 3);
}

int IpOptsOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const IpOptsOptionData*>(a);
    const auto* right = static_cast<const IpOptsOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    return (left->code == right->code && left->any == right->any) ? 0 : 1;
}
