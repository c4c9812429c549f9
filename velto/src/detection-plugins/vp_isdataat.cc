// The isdataat rule option (see vp_isdataat.h).
#include "detection-plugins/vp_isdataat.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_byte_extract.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kIsDataAtOption = {
    .keyword = "isdataat",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = IsDataAtOptionInit,
    .kind = RULE_OPTION_TYPE_IS_DATA_AT,
    .kind_ops = {.hash = IsDataAtOptionHash, .compare = IsDataAtOptionCompare},
};

namespace {

// The offset, then at most two modifiers (the last takes the rest).
constexpr int kMaxTokens = 3;
// The largest IPv4 datagram bounds any offset worth asking about.
constexpr long kMaxOffset = 65535;

}  // namespace

void IsDataAtOptionSetup() {
    RegisterRuleOptionDescriptor(kIsDataAtOption);
}

void IsDataAtOptionInit(char* args, OptTreeNode* rule, int) {
    auto* data = static_cast<IsDataAtOptionData*>(ZeroAlloc(sizeof(IsDataAtOptionData)));
    IsDataAtOptionParse(args, data);
    void* kept = ShareOptionData(RULE_OPTION_TYPE_IS_DATA_AT, data);
    OptionCheckNode* node = AddOptionCheckFunc(IsDataAtOptionEval, RuleOptionListHead(rule));
    node->type = RULE_OPTION_TYPE_IS_DATA_AT;
    node->option_data = kept;
    node->relative =
        (static_cast<IsDataAtOptionData*>(kept)->flags & ISDATAAT_RELATIVE_FLAG) ? 1 : 0;
}

void IsDataAtOptionParse(const char* args, IsDataAtOptionData* data) {
    int count = 0;
    char** tokens = args != nullptr ? str_split(args, ",", kMaxTokens, &count, 0) : nullptr;
    if (tokens == nullptr || count < 1) {
        ReportParseFatal(PositionLayout::kParenColon, "isdataat requires an offset\n");
    }
    const char* c = SkipSpace(tokens[0]);
    if (*c == '!') {
        data->flags |= ISDATAAT_NOT_FLAG;
        c = SkipSpace(c + 1);
    }
    char* stop = nullptr;
    long offset = strtol(c, &stop, 10);
    if (stop == c) {
        ReportParseFatal(PositionLayout::kParenColon, "Unable to parse as byte value %s\n",
                         tokens[0]);
    }
    if (offset < 0 || offset > kMaxOffset) {
        ReportParseFatal(PositionLayout::kParenColon,
                         "IsDataAt offset greater than max IPV4 packet size\n");
    }
    data->offset = static_cast<uint32_t>(offset);
    for (int i = 1; i < count; i++) {
        const char* word = SkipSpace(tokens[i]);
        if (strcasecmp(word, "relative") == 0) {
            data->flags |= ISDATAAT_RELATIVE_FLAG;
        } else if (strcasecmp(word, "rawbytes") == 0) {
            data->flags |= ISDATAAT_RAWBYTES_FLAG;
        } else {
            ReportParseFatal(PositionLayout::kParenColon, "unknown modifier \"%s\"\n", tokens[i]);
        }
    }
    str_split_free(&tokens, count);
}

int IsDataAtOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const IsDataAtOptionData*>(option_data);
    if (data == nullptr || packet == nullptr) {
        return 0;
    }
    InspectedBuffer buffer =
        SelectInspectedBuffer(packet, (data->flags & ISDATAAT_RAWBYTES_FLAG) != 0);
    int64_t base = 0;
    if (!ResolveReadBase(buffer, (data->flags & ISDATAAT_RELATIVE_FLAG) != 0, &base)) {
        return 0;  // a cursor outside the buffer: no answer, negated or not
    }
    int64_t position = base + data->offset;
    bool present = buffer.start != nullptr && position < buffer.end - buffer.start;
    return present != ((data->flags & ISDATAAT_NOT_FLAG) != 0) ? 1 : 0;
}

uint32_t IsDataAtOptionHash(const void* option_data) {
    const auto* data = static_cast<const IsDataAtOptionData*>(option_data);
    const uint32_t words[] = {data->offset, data->flags, RULE_OPTION_TYPE_IS_DATA_AT};
    return OptionDataHash(words, 3);
}

int IsDataAtOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const IsDataAtOptionData*>(a);
    const auto* right = static_cast<const IsDataAtOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    return (left->offset == right->offset && left->flags == right->flags) ? 0 : 1;
}
