// The id rule option (see vp_ip_id.h).
#include "detection-plugins/vp_ip_id.h"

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

constexpr RuleOptionDescriptor kIdOption = {
    .keyword = "id",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = IdOptionInit,
    .kind = RULE_OPTION_TYPE_IP_ID,
    .kind_ops = {.hash = IdOptionHash, .compare = IdOptionCompare},
};

void IdOptionSetup() {
    RegisterRuleOptionDescriptor(kIdOption);
}

void IdOptionInit(char* args, OptTreeNode* rule, int) {
    if (*RuleOptionSlot(rule, PLUGIN_IP_ID_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple IP id options in rule\n");
    }
    auto* data = static_cast<IdOptionData*>(ZeroAlloc(sizeof(IdOptionData)));
    IdOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_IP_ID_CHECK, RULE_OPTION_TYPE_IP_ID, IdOptionEval, data);
}

void IdOptionParse(const char* args, IdOptionData* data) {
    if (args == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "IP id option missing argument\n");
    }
    data->value = htons(static_cast<uint16_t>(atoi(SkipSpace(args))));
}

int IdOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const IdOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->ip_header == nullptr) {
        return 0;
    }
    return ReadRaw16(packet->ip_header + IPV4_ID_OFFSET) == data->value ? 1 : 0;
}

uint32_t IdOptionHash(const void* option_data) {
    const auto* data = static_cast<const IdOptionData*>(option_data);
    const uint32_t words[] = {static_cast<uint32_t>(data->value), RULE_OPTION_TYPE_IP_ID};
    return OptionDataHash(words, 2);
}

int IdOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const IdOptionData*>(a);
    const auto* right = static_cast<const IdOptionData*>(b);
    return (left != nullptr && right != nullptr && left->value == right->value) ? 0 : 1;
}
