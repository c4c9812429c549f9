// Text helpers of the rule-option parsers.
#include "detection-plugins/vp_option_parse.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_share.h"
#include "parse_report.h"

const char* SkipSpace(const char* text) {
    while (text != nullptr && *text != '\0' && isspace(static_cast<unsigned char>(*text))) {
        text++;
    }
    return text;
}

char* SkipSpace(char* text) {
    return const_cast<char*>(SkipSpace(static_cast<const char*>(text)));
}

bool IsBlankArgument(const char* text) {
    text = SkipSpace(text);
    return text == nullptr || *text == '\0';
}

bool ParseDecimal(const char* text, bool complete, int64_t* out) {
    if (text == nullptr) {
        return false;
    }
    char* stop = nullptr;
    errno = 0;
    long long value = strtoll(text, &stop, 10);
    if (stop == text || errno == ERANGE) {
        return false;
    }
    if (complete && *SkipSpace(stop) != '\0') {
        return false;
    }
    *out = value;
    return true;
}

void* AddSharedOption(OptTreeNode* rule, int slot, uint32_t kind, OptionEvalFunc eval, void* data) {
    void* kept = ShareOptionData(kind, data);
    if (slot >= 0) {
        *RuleOptionSlot(rule, slot) = kept;
    }
    OptionCheckNode* node = AddOptionCheckFunc(eval, RuleOptionListHead(rule));
    node->type = kind;
    node->option_data = kept;
    return kept;
}

bool RangeMatch(uint8_t comparison, int64_t v, int64_t low, int64_t high, bool inclusive) {
    switch (comparison) {
        case RANGE_EQUAL:
            return v == low;
        case RANGE_GREATER:
            return v > low;
        case RANGE_LESS:
            return v < low;
        case RANGE_BETWEEN:
            return inclusive ? (low <= v && v <= high) : (low < v && v < high);
        default:
            return false;
    }
}

uint32_t RangeTestHash(const RangeTestData* data, uint32_t kind) {
    const uint32_t words[] = {static_cast<uint32_t>(data->low), static_cast<uint32_t>(data->high),
                              data->comparison, kind};
    return OptionDataHash(words, sizeof words / sizeof words[0]);
}

int RangeTestCompare(const void* a, const void* b) {
    const auto* left = static_cast<const RangeTestData*>(a);
    const auto* right = static_cast<const RangeTestData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    return (left->low == right->low && left->high == right->high &&
            left->comparison == right->comparison)
               ? 0
               : 1;
}
