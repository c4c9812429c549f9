// The tos rule option (see vp_ip_tos.h).
#include "detection-plugins/vp_ip_tos.h"

#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kTosOption = {
    .keyword = "tos",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = TosOptionInit,
    .kind = RULE_OPTION_TYPE_IP_TOS,
    .kind_ops = {.hash = TosOptionHash, .compare = TosOptionCompare},
};

namespace {
constexpr size_t kIpv4TosOffset = 1;
}  // namespace

void TosOptionSetup() {
    RegisterRuleOptionDescriptor(kTosOption);
}

void TosOptionInit(char* args, OptTreeNode* rule, int) {
    if (*RuleOptionSlot(rule, PLUGIN_IP_TOS_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple IP tos options in rule\n");
    }
    auto* data = static_cast<TosOptionData*>(ZeroAlloc(sizeof(TosOptionData)));
    TosOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_IP_TOS_CHECK, RULE_OPTION_TYPE_IP_TOS, TosOptionEval, data);
}

bool ParseNegatedNumber(const char* text, unsigned long* value) {
    const char* c = SkipSpace(text);
    bool negated = false;
    if (*c == '!') {
        negated = true;
        c++;
    }
    const char* hex = strpbrk(c, "xX");
    *value = hex != nullptr ? strtoul(hex + 1, nullptr, 16) : strtoul(c, nullptr, 10);
    return negated;
}

void TosOptionParse(const char* args, TosOptionData* data) {
    if (args == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "IP tos option missing argument\n");
    }
    unsigned long value = 0;
    data->negated = ParseNegatedNumber(args, &value) ? 1 : 0;
    data->value = static_cast<uint8_t>(value);  // kept in 8 bits
}

int TosOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const TosOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->ip_header == nullptr) {
        return 0;
    }
    bool equal = packet->ip_header[kIpv4TosOffset] == data->value;
    return equal != (data->negated != 0) ? 1 : 0;
}

uint32_t TosOptionHash(const void* option_data) {
    const auto* data = static_cast<const TosOptionData*>(option_data);
    const uint32_t words[] = {data->value, data->negated, RULE_OPTION_TYPE_IP_TOS};
    return OptionDataHash(words, 3);
}

int TosOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const TosOptionData*>(a);
    const auto* right = static_cast<const TosOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    return (left->value == right->value && left->negated == right->negated) ? 0 : 1;
}
