// The fragbits rule option (see vp_ip_fragbits.h).
#include "detection-plugins/vp_ip_fragbits.h"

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

constexpr RuleOptionDescriptor kFragBitsOption = {
    .keyword = "fragbits",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = FragBitsOptionInit,
    .kind = RULE_OPTION_TYPE_IP_FRAGBITS,
    .kind_ops = {.hash = FragBitsOptionHash, .compare = FragBitsOptionCompare},
};

void FragBitsOptionSetup() {
    RegisterRuleOptionDescriptor(kFragBitsOption);
}

void FragBitsOptionInit(char* args, OptTreeNode* rule, int) {
    if (*RuleOptionSlot(rule, PLUGIN_FRAGBITS) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple fragbits options in rule\n");
    }
    auto* data = static_cast<FragBitsOptionData*>(ZeroAlloc(sizeof(FragBitsOptionData)));
    FragBitsOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_FRAGBITS, RULE_OPTION_TYPE_IP_FRAGBITS, FragBitsOptionEval, data);
}

void FragBitsOptionParse(const char* args, FragBitsOptionData* data) {
    if (IsBlankArgument(args)) {
        ReportParseFatal(PositionLayout::kMarkedLineFirst,
                         "No arguments to the fragbits keyword\n");
    }
    uint16_t bits = 0;
    data->mode = BITS_MODE_EXACT;
    for (const char* c = SkipSpace(args); *c != '\0'; c++) {
        switch (*c) {
            case 'M':
            case 'm':
                bits |= FRAGBIT_MORE_FRAGMENTS;
                break;
            case 'D':
            case 'd':
                bits |= FRAGBIT_DONT_FRAGMENT;
                break;
            case 'R':
            case 'r':
                bits |= FRAGBIT_RESERVED;
                break;
            case '+':
                data->mode = BITS_MODE_ALL;
                break;
            case '*':
                data->mode = BITS_MODE_ANY;
                break;
            case '!':
                data->mode = BITS_MODE_NONE;
                break;
            default:
                ReportParseFatal(PositionLayout::kMarkedLineFirst,
                                 "Bad Frag Bits = \"%c\"\n     Valid options are: RDM+!*\n", *c);
        }
    }
    data->bits = htons(bits);
}

bool BitsModeMatch(uint8_t mode, uint32_t field, uint32_t bits) {
    switch (mode) {
        case BITS_MODE_EXACT:
            return field == bits;
        case BITS_MODE_ALL:
            return (field & bits) == bits;
        case BITS_MODE_ANY:
            return (field & bits) != 0;
        case BITS_MODE_NONE:
            return (field & bits) == 0;
        default:
            return false;
    }
}

int FragBitsOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const FragBitsOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->ip_header == nullptr) {
        return 0;
    }
    uint16_t field = ReadRaw16(packet->ip_header + IPV4_FRAGMENT_OFFSET) & htons(FRAGBITS_MASK);
    return BitsModeMatch(data->mode, field, data->bits) ? 1 : 0;
}

uint32_t FragBitsOptionHash(const void* option_data) {
    const auto* data = static_cast<const FragBitsOptionData*>(option_data);
    const uint32_t words[] = {data->mode, data->bits, RULE_OPTION_TYPE_IP_FRAGBITS};
    return OptionDataHash(words, 3);
}

int FragBitsOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const FragBitsOptionData*>(a);
    const auto* right = static_cast<const FragBitsOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    return (left->mode == right->mode && left->bits == right->bits) ? 0 : 1;
}
