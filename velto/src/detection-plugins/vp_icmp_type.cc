// The itype rule option and the grammar it shares with icode (see
// vp_icmp_type.h).
#include "detection-plugins/vp_icmp_type.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kItypeOption = {
    .keyword = "itype",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = ItypeOptionInit,
    .kind = RULE_OPTION_TYPE_ICMP_TYPE,
    .kind_ops = {.hash = ItypeOptionHash, .compare = ItypeOptionCompare},
};

namespace {

constexpr size_t kIcmpTypeOffset = 0;

// Where the icode and itype messages put the file and line.
constexpr PositionLayout kIcmpFieldLayout = PositionLayout::kSpacedParenColon;

const IcmpFieldMessages kItypeMessages = {
    "No ICMP Type Specified\n",
    "No ICMP Type Specified : %s\n",
    true,
    "Invalid ICMP itype in rule: %s\n",
};

// A decimal number at *c; moves *c past it.  False when there is none.
bool TakeNumber(const char** c, int32_t* out) {
    char* stop = nullptr;
    long value = strtol(*c, &stop, 10);
    if (stop == *c) {
        return false;
    }
    *out = static_cast<int32_t>(value);
    *c = stop;
    return true;
}

bool ParseRange(const char* c, IcmpFieldTestData* data) {
    if (!TakeNumber(&c, &data->low)) {
        return false;
    }
    c = SkipSpace(c);
    if (*c != '<') {
        return false;
    }
    c = SkipSpace(c + 2);  // "<>": the second character is not looked at
    if (!TakeNumber(&c, &data->high)) {
        return false;
    }
    data->comparison = RANGE_BETWEEN;
    return *c == '\0';
}

bool ParseSingle(const char* c, IcmpFieldTestData* data) {
    data->comparison = RANGE_EQUAL;
    if (*c == '>' || *c == '<') {
        data->comparison = *c == '>' ? RANGE_GREATER : RANGE_LESS;
        c = SkipSpace(c + 1);
    }
    return TakeNumber(&c, &data->low) && *c == '\0';
}

}  // namespace

void ParseIcmpFieldTest(const char* args, IcmpFieldTestData* data,
                        const IcmpFieldMessages& messages) {
    if (args == nullptr) {
        ReportParseFatal(kIcmpFieldLayout, "%s", messages.absent);
    }
    const char* c = SkipSpace(args);
    if (*c == '\0') {
        if (messages.blank_shows_argument) {
            ReportParseFatal(kIcmpFieldLayout, messages.blank, args);
        }
        ReportParseFatal(kIcmpFieldLayout, "%s", messages.blank);
    }
    bool parsed = (isdigit(static_cast<unsigned char>(*c)) && strstr(c, "<>") != nullptr)
                      ? ParseRange(c, data)
                      : ParseSingle(c, data);
    if (!parsed) {
        ReportParseFatal(kIcmpFieldLayout, messages.invalid, args);
    }
}

bool IcmpFieldTestMatch(const IcmpFieldTestData* data, uint8_t value) {
    return RangeMatch(data->comparison, value, data->low, data->high, false);
}

void ItypeOptionSetup() {
    RegisterRuleOptionDescriptor(kItypeOption);
}

void ItypeOptionInit(char* args, OptTreeNode* rule, int protocol) {
    if (protocol != RULE_PROTOCOL_ICMP) {
        ReportParseFatal(PositionLayout::kParenColon, "ICMP Options on non-ICMP rule\n");
    }
    if (*RuleOptionSlot(rule, PLUGIN_ICMP_TYPE) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple ICMP type options in rule\n");
    }
    auto* data = static_cast<ItypeOptionData*>(ZeroAlloc(sizeof(ItypeOptionData)));
    ItypeOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_ICMP_TYPE, RULE_OPTION_TYPE_ICMP_TYPE, ItypeOptionEval, data);
}

void ItypeOptionParse(const char* args, ItypeOptionData* data) {
    ParseIcmpFieldTest(args, data, kItypeMessages);
}

int ItypeOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const ItypeOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->icmp_header == nullptr) {
        return 0;
    }
    return IcmpFieldTestMatch(data, packet->icmp_header[kIcmpTypeOffset]) ? 1 : 0;
}

uint32_t ItypeOptionHash(const void* data) {
    return RangeTestHash(static_cast<const ItypeOptionData*>(data), RULE_OPTION_TYPE_ICMP_TYPE);
}

int ItypeOptionCompare(const void* a, const void* b) {
    return RangeTestCompare(a, b);
}
