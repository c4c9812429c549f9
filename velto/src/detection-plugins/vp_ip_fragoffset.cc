// The fragoffset rule option (see vp_ip_fragoffset.h).
#include "detection-plugins/vp_ip_fragoffset.h"

#include <cctype>
#include <cstdlib>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kFragOffsetOption = {
    .keyword = "fragoffset",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = FragOffsetOptionInit,
    .kind = RULE_OPTION_TYPE_IP_FRAG_OFFSET,
    .kind_ops = {.hash = FragOffsetOptionHash, .compare = FragOffsetOptionCompare},
};

namespace {
// The packet keeps the offset in the header's 8-byte units.
constexpr uint32_t kFragmentUnit = 8;
}  // namespace

void FragOffsetOptionSetup() {
    RegisterRuleOptionDescriptor(kFragOffsetOption);
}

void FragOffsetOptionInit(char* args, OptTreeNode* rule, int) {
    auto* data = static_cast<FragOffsetOptionData*>(ZeroAlloc(sizeof(FragOffsetOptionData)));
    FragOffsetOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_FRAG_OFFSET, RULE_OPTION_TYPE_IP_FRAG_OFFSET, FragOffsetOptionEval,
                    data);
}

void FragOffsetOptionParse(const char* args, FragOffsetOptionData* data) {
    if (IsBlankArgument(args)) {
        ReportParseFatal(PositionLayout::kMarkedLineFirst,
                         "No arguments to the fragoffset keyword\n");
    }
    const char* c = SkipSpace(args);
    if (*c == '!') {
        data->negated = 1;
        c++;
    }
    if (*c == '>') {
        data->comparison = FRAGOFFSET_GREATER;
        c++;
    } else if (*c == '<') {
        data->comparison = FRAGOFFSET_LESS;
        c++;
    }
    if (!isdigit(static_cast<unsigned char>(*c))) {
        ReportParseFatal(PositionLayout::kMarkedLineFirst,
                         "Argument to fragoffset is not a number: %s\n", args);
    }
    data->offset = static_cast<uint16_t>(strtoul(c, nullptr, 10));  // kept in 16 bits
}

int FragOffsetOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const FragOffsetOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->ip_header == nullptr) {
        return 0;
    }
    uint32_t offset = static_cast<uint32_t>(packet->fragment_offset) * kFragmentUnit;
    bool match = false;
    switch (data->comparison) {
        case FRAGOFFSET_EQUAL:
            match = offset == data->offset;
            break;
        case FRAGOFFSET_GREATER:
            match = offset > data->offset;
            break;
        case FRAGOFFSET_LESS:
            match = offset < data->offset;
            break;
        default:
            return 0;
    }
    return match != (data->negated != 0) ? 1 : 0;
}

uint32_t FragOffsetOptionHash(const void* option_data) {
    const auto* data = static_cast<const FragOffsetOptionData*>(option_data);
    // The comparison and the negation share one word, as 1 when either is set.
    const uint32_t words[] = {(data->comparison != 0 || data->negated != 0) ? 1u : 0u, data->offset,
                              RULE_OPTION_TYPE_IP_FRAG_OFFSET};
    return OptionDataHash(words, 3);
}

int FragOffsetOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const FragOffsetOptionData*>(a);
    const auto* right = static_cast<const FragOffsetOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    return (left->comparison == right->comparison && left->negated == right->negated &&
            left->offset == right->offset)
               ? 0
               : 1;
}
