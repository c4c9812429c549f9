// The dsize rule option and the grammar it shares with urilen (see
// vp_dsize_check.h).
#include "detection-plugins/vp_dsize_check.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kDsizeOption = {
    .keyword = "dsize",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = DsizeOptionInit,
    .kind = RULE_OPTION_TYPE_DSIZE,
    .kind_ops = {.hash = DsizeOptionHash, .compare = DsizeOptionCompare},
};

namespace {

constexpr char kDsizeInvalid[] = "Invalid 'dsize' argument.\n";
// Sizes are 16-bit on the wire: values are kept modulo 65536.
constexpr uint32_t kSizeModulus = 0x10000;
constexpr int kRangeTokens = 2;

// A whole decimal number that is not negative as a 32-bit value.
bool TakeSize(const char* text, int32_t* out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* stop = nullptr;
    errno = 0;
    long long value = strtoll(text, &stop, 10);
    if (stop == text || *stop != '\0' || errno == ERANGE ||
        static_cast<int32_t>(static_cast<uint32_t>(value)) < 0) {
        return false;
    }
    *out = static_cast<int32_t>(static_cast<uint32_t>(value) % kSizeModulus);
    return true;
}

bool ParseRange(const char* text, SizeTestData* data) {
    int count = 0;
    char** tokens = str_split(text, " <>", kRangeTokens + 1, &count, 0);
    bool ok = tokens != nullptr && count >= kRangeTokens && TakeSize(tokens[0], &data->low) &&
              TakeSize(tokens[1], &data->high);
    str_split_free(&tokens, count);
    data->comparison = RANGE_BETWEEN;
    return ok;
}

}  // namespace

void ParseSizeTest(const char* args, SizeTestData* data, const char* invalid) {
    if (args == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "%s", invalid);
    }
    const char* c = SkipSpace(args);
    bool parsed = false;
    if (isdigit(static_cast<unsigned char>(*c)) && strchr(c, '<') != nullptr &&
        strchr(c, '>') != nullptr) {
        parsed = ParseRange(c, data);
    } else {
        data->comparison = RANGE_EQUAL;
        if (*c == '>' || *c == '<') {
            data->comparison = *c == '>' ? RANGE_GREATER : RANGE_LESS;
            c = SkipSpace(c + 1);
        }
        // Trailing blanks after the number are not part of it.
        size_t length = strlen(c);
        while (length > 0 && isspace(static_cast<unsigned char>(c[length - 1]))) {
            length--;
        }
        char number[32];
        parsed = length < sizeof number;
        if (parsed) {
            memcpy(number, c, length);
            number[length] = '\0';
            parsed = TakeSize(number, &data->low);
        }
    }
    if (!parsed) {
        ReportParseFatal(PositionLayout::kParenColon, "%s", invalid);
    }
}

bool SizeTestMatch(const SizeTestData* data, uint32_t size) {
    return RangeMatch(data->comparison, size, data->low, data->high, true);
}

void DsizeOptionSetup() {
    RegisterRuleOptionDescriptor(kDsizeOption);
}

void DsizeOptionInit(char* args, OptTreeNode* rule, int) {
    if (*RuleOptionSlot(rule, PLUGIN_DSIZE_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple dsize options in rule\n");
    }
    auto* data = static_cast<DsizeOptionData*>(ZeroAlloc(sizeof(DsizeOptionData)));
    DsizeOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_DSIZE_CHECK, RULE_OPTION_TYPE_DSIZE, DsizeOptionEval, data);
}

void DsizeOptionParse(const char* args, DsizeOptionData* data) {
    ParseSizeTest(args, data, kDsizeInvalid);
}

int DsizeOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const DsizeOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || (packet->flags & PKT_REBUILT_STREAM)) {
        return 0;
    }
    return SizeTestMatch(data, packet->payload_size) ? 1 : 0;
}

uint32_t DsizeOptionHash(const void* data) {
    return RangeTestHash(static_cast<const DsizeOptionData*>(data), RULE_OPTION_TYPE_DSIZE);
}

int DsizeOptionCompare(const void* a, const void* b) {
    return RangeTestCompare(a, b);
}
