// The flags rule option (see vp_tcp_flag.h).
#include "detection-plugins/vp_tcp_flag.h"

#include <cstdlib>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_ip_fragbits.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kFlagsOption = {
    .keyword = "flags",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = FlagsOptionInit,
    .kind = RULE_OPTION_TYPE_TCP_FLAG,
    .kind_ops = {.hash = FlagsOptionHash, .compare = FlagsOptionCompare},
};

namespace {

// The bit of a flag letter or reserved-bit digit, or 0.
uint8_t FlagBit(char c) {
    switch (c) {
        case 'F':
        case 'f':
            return 0x01;
        case 'S':
        case 's':
            return 0x02;
        case 'R':
        case 'r':
            return 0x04;
        case 'P':
        case 'p':
            return 0x08;
        case 'A':
        case 'a':
            return 0x10;
        case 'U':
        case 'u':
            return 0x20;
        case '2':
            return 0x40;
        case '1':
            return 0x80;
        default:
            return 0;
    }
}

}  // namespace

void FlagsOptionSetup() {
    RegisterRuleOptionDescriptor(kFlagsOption);
}

void FlagsOptionInit(char* args, OptTreeNode* rule, int protocol) {
    if (protocol != RULE_PROTOCOL_TCP) {
        ReportParseFatal(PositionLayout::kLineFirst, "TCP Options on non-TCP rule\n");
    }
    if (*RuleOptionSlot(rule, PLUGIN_TCP_FLAG_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple TCP flags options in rule\n");
    }
    auto* data = static_cast<FlagsOptionData*>(ZeroAlloc(sizeof(FlagsOptionData)));
    FlagsOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_TCP_FLAG_CHECK, RULE_OPTION_TYPE_TCP_FLAG, FlagsOptionEval, data);
}

void FlagsOptionParse(const char* args, FlagsOptionData* data) {
    if (IsBlankArgument(args)) {
        ReportParseFatal(PositionLayout::kMarkedLineFirst, "Flags missing in TCP flag rule\n");
    }
    const char* c = SkipSpace(args);
    data->mode = BITS_MODE_EXACT;
    for (; *c != '\0' && *c != ','; c++) {
        uint8_t bit = FlagBit(*c);
        if (bit != 0) {
            data->flags |= bit;
        } else if (*c == '0') {
            data->flags = 0;  // no flags at all: the null-scan test
        } else if (*c == '+') {
            data->mode = BITS_MODE_ALL;
        } else if (*c == '*') {
            data->mode = BITS_MODE_ANY;
        } else if (*c == '!') {
            data->mode = BITS_MODE_NONE;
        } else {
            ReportParseFatal(
                PositionLayout::kParenColon,
                "bad TCP flag = \"%c\"\nValid otions: UAPRSF12 or 0 for NO flags (e.g. NULL scan), and !, + or * for modifiers\n",
                *c);
        }
    }
    if (*c != ',') {
        return;
    }
    for (c = SkipSpace(c + 1); *c != '\0'; c++) {
        uint8_t bit = FlagBit(*c);
        if (bit == 0) {
            ReportParseFatal(PositionLayout::kIndentedLineFirst,
                             "bad TCP flag = \"%c\"\n  Valid otions: UAPRS12 \n", *c);
        }
        data->ignore_mask |= bit;
    }
}

int FlagsOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const FlagsOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->tcp_header == nullptr) {
        return 0;
    }
    uint8_t flags = packet->tcp_header[TCP_FLAGS_OFFSET] & static_cast<uint8_t>(~data->ignore_mask);
    return BitsModeMatch(data->mode, flags, data->flags) ? 1 : 0;
}

uint32_t FlagsOptionHash(const void* option_data) {
    const auto* data = static_cast<const FlagsOptionData*>(option_data);
    const uint32_t words[] = {data->mode, data->flags, data->ignore_mask,
                              RULE_OPTION_TYPE_TCP_FLAG};
    return OptionDataHash(words, 4);
}

int FlagsOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const FlagsOptionData*>(a);
    const auto* right = static_cast<const FlagsOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    return (left->mode == right->mode && left->flags == right->flags &&
            left->ignore_mask == right->ignore_mask)
               ? 0
               : 1;
}
