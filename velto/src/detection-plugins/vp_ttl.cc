// The ttl rule option (see vp_ttl.h).
#include "detection-plugins/vp_ttl.h"

#include <cstdlib>
#include <utility>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kTtlOption = {
    .keyword = "ttl",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = TtlOptionInit,
    .kind = RULE_OPTION_TYPE_TTL,
    .kind_ops = {.hash = TtlOptionHash, .compare = TtlOptionCompare},
};

namespace {
// An open upper end ("5-") reaches the largest TTL.
constexpr int32_t kTtlMax = 255;
}  // namespace

void TtlOptionSetup() {
    RegisterRuleOptionDescriptor(kTtlOption);
}

void TtlOptionInit(char* args, OptTreeNode* rule, int) {
    if (*RuleOptionSlot(rule, PLUGIN_TTL_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple IP ttl options in rule\n");
    }
    auto* data = static_cast<TtlOptionData*>(ZeroAlloc(sizeof(TtlOptionData)));
    TtlOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_TTL_CHECK, RULE_OPTION_TYPE_TTL, TtlOptionEval, data);
}

void TtlOptionParse(const char* args, TtlOptionData* data) {
    if (args == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "IP ttl option missing argument\n");
    }
    const char* c = SkipSpace(args);
    bool leading_dash = false;
    data->comparison = RANGE_EQUAL;
    switch (*c) {
        case '<':
            data->comparison = RANGE_LESS;
            c = SkipSpace(c + 1);
            break;
        case '>':
            data->comparison = RANGE_GREATER;
            c = SkipSpace(c + 1);
            break;
        case '=':
            c = SkipSpace(c + 1);
            break;
        case '-':
            leading_dash = true;
            c = SkipSpace(c + 1);
            break;
        default:
            break;
    }
    char* stop = nullptr;
    data->low = static_cast<int32_t>(strtol(c, &stop, 10));
    c = SkipSpace(stop);
    if (leading_dash) {
        data->comparison = RANGE_BETWEEN;  // "-5": 0 to 5
        data->high = data->low;
        data->low = 0;
        return;
    }
    if (*c == '-') {
        data->comparison = RANGE_BETWEEN;
        data->high = static_cast<int32_t>(strtol(SkipSpace(c + 1), nullptr, 10));
        if (data->high == 0) {
            data->high = kTtlMax;  // "5-": up to the largest TTL
        }
        if (data->low > data->high) {
            std::swap(data->low, data->high);
        }
    }
}

int TtlOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const TtlOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->ip_header == nullptr) {
        return 0;
    }
    uint8_t ttl = packet->ip_header[IPV4_TTL_OFFSET];
    return RangeMatch(data->comparison, ttl, data->low, data->high, true) ? 1 : 0;
}

uint32_t TtlOptionHash(const void* data) {
    return RangeTestHash(static_cast<const TtlOptionData*>(data), RULE_OPTION_TYPE_TTL);
}

int TtlOptionCompare(const void* a, const void* b) {
    return RangeTestCompare(a, b);
}
