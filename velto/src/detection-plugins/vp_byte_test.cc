// The byte_test rule option (see vp_byte_test.h).
#include "detection-plugins/vp_byte_test.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_byte_extract.h"
#include "detection-plugins/vp_byte_order_keywords.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kByteTestOption = {
    .keyword = "byte_test",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = ByteTestOptionInit,
    .override_registrar = ByteTestAddByteOrderKeyword,
    .kind = RULE_OPTION_TYPE_BYTE_TEST,
    .kind_ops = {.hash = ByteTestOptionHash, .compare = ByteTestOptionCompare},
    .clean_exit = ByteTestFreeByteOrderKeywordsIfAny,
    .post_rule_build = ByteTestFreeByteOrderKeywords,
};

namespace {

// bytes, operator, value and offset come before the modifiers.
constexpr int kRequiredTokens = 4;

ByteOrderKeyword* byte_test_keywords = nullptr;

uint32_t ParseOperator(const char* token, ByteTestOptionData* data) {
    const char* cursor = SkipSpace(token);
    if (*cursor == '!') {
        data->negated = 1;
        cursor++;
        if (*cursor == '\0') {
            return BYTE_TEST_EQUAL;  // a lone "!" means "not equal"
        }
    }
    switch (*cursor) {
        case '=':
            return BYTE_TEST_EQUAL;
        case '<':
            return cursor[1] == '=' ? BYTE_TEST_LESS_EQUAL : BYTE_TEST_LESS;
        case '>':
            return cursor[1] == '=' ? BYTE_TEST_GREATER_EQUAL : BYTE_TEST_GREATER;
        case '&':
            return BYTE_TEST_AND;
        case '^':
            return BYTE_TEST_XOR;
        default:
            ReportParseFatal(PositionLayout::kParenColon, "byte_test unknown operator ('%c, %s')\n",
                             *cursor, token);
    }
}

}  // namespace

void ByteTestOptionSetup() {
    RegisterRuleOptionDescriptor(kByteTestOption);
}

ByteOrderKeyword* ByteTestOptionParse(const char* args, ByteTestOptionData* data) {
    int count = 0;
    char** tokens = SplitByteOptionArguments(args, "byte_test", kRequiredTokens, &count);
    data->bytes = ParseByteCount(tokens[0], "byte_test");
    data->op = ParseOperator(tokens[1], data);
    char* stop = nullptr;
    errno = 0;
    unsigned long value = strtoul(tokens[2], &stop, 0);
    if (stop == tokens[2]) {
        ReportParseFatal(PositionLayout::kParenColon, "Unable to parse as comparison value %s\n",
                         tokens[2]);
    }
    if (errno == ERANGE) {
        printf("Bad range: %s\n", tokens[2]);
    }
    data->value = static_cast<uint32_t>(value);  // kept in 32 bits, as documented
    long offset = strtol(tokens[3], &stop, 10);
    if (stop == tokens[3]) {
        ReportParseFatal(PositionLayout::kParenColon, "Unable to parse as offset value %s\n",
                         tokens[3]);
    }
    data->offset = static_cast<int32_t>(offset);
    const ByteModifier modifiers[] = {
        {"relative", &data->relative, 1, nullptr, 0}, {"string", &data->string, 1, nullptr, 0},
        {"little", &data->endianness, 1, nullptr, 0}, {"big", &data->endianness, 0, nullptr, 0},
        {"hex", nullptr, 0, &data->base, 16},         {"dec", nullptr, 0, &data->base, 10},
        {"oct", nullptr, 0, &data->base, 8},
    };
    ByteOrderKeyword* extension = ParseByteModifiers(tokens, kRequiredTokens, count, modifiers,
                                                     sizeof modifiers / sizeof modifiers[0],
                                                     nullptr, nullptr, byte_test_keywords);
    if (extension == nullptr) {
        CheckTextBase(data->base, data->string);
    }
    return extension;
}

void ByteTestOptionInit(char* args, OptTreeNode* rule, int) {
    auto* data = static_cast<ByteTestOptionData*>(ZeroAlloc(sizeof(ByteTestOptionData)));
    ByteOrderKeyword* extension = ByteTestOptionParse(args, data);
    if (extension != nullptr) {
        free(data);
        extension->parse(extension->owner_keyword, extension->keyword, args, rule);
        return;
    }
    OptionCheckNode* node = AddOptionCheckFunc(ByteTestOptionEval, RuleOptionListHead(rule));
    node->type = RULE_OPTION_TYPE_BYTE_TEST;
    node->relative = data->relative;
    node->option_data = ShareOptionData(RULE_OPTION_TYPE_BYTE_TEST, data);
}

bool ByteTestCompare(uint32_t op, uint32_t x, uint32_t v) {
    switch (op) {
        case BYTE_TEST_EQUAL:
            return x == v;
        case BYTE_TEST_LESS:
            return x < v;
        case BYTE_TEST_GREATER:
            return x > v;
        case BYTE_TEST_LESS_EQUAL:
            return x <= v;
        case BYTE_TEST_GREATER_EQUAL:
            return x >= v;
        case BYTE_TEST_AND:
        case BYTE_TEST_ANY_BITS:
            return (x & v) != 0;
        case BYTE_TEST_XOR:
            return x != v;
        case BYTE_TEST_ALL_BITS:
            return (x & v) == v;
        case BYTE_TEST_NO_BITS:
            return (x & v) == 0;
        default:  // BYTE_TEST_FALSE and unknown operators
            return false;
    }
}

int ByteTestOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const ByteTestOptionData*>(option_data);
    if (data == nullptr || packet == nullptr) {
        return 0;
    }
    InspectedBuffer buffer = SelectInspectedBuffer(packet, false);
    int64_t base = 0;
    if (buffer.start == nullptr || !ResolveReadBase(buffer, data->relative, &base)) {
        return 0;
    }
    // The position is checked as an offset first: a pointer outside the
    // buffer may not even be formed.
    int64_t position = base + data->offset;
    if (position < 0 || position >= buffer.end - buffer.start) {
        return 0;
    }
    const uint8_t* at = buffer.start + position;
    uint32_t x = 0;
    int result = data->string
                     ? ExtractTextNumber(data->bytes, static_cast<int32_t>(data->base), at,
                                         buffer.start, buffer.end, &x)
                     : ExtractBinaryNumber(data->endianness, static_cast<int32_t>(data->bytes), at,
                                           buffer.start, buffer.end, &x);
    if (result < 0) {
        return 0;
    }
    bool match = ByteTestCompare(data->op, x, data->value);
    return (match != (data->negated != 0)) ? 1 : 0;
}

uint32_t ByteTestOptionHash(const void* option_data) {
    const auto* data = static_cast<const ByteTestOptionData*>(option_data);
    const uint32_t words[] = {
        data->bytes,
        data->value,
        data->op,
        static_cast<uint32_t>(data->offset),
        PackFlagBytes(data->negated, data->relative, data->string, data->endianness),
        data->base,
        RULE_OPTION_TYPE_BYTE_TEST,
    };
    return OptionDataHash(words, sizeof words / sizeof words[0]);
}

int ByteTestOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const ByteTestOptionData*>(a);
    const auto* right = static_cast<const ByteTestOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    bool equal = left->bytes == right->bytes && left->value == right->value &&
                 left->op == right->op && left->offset == right->offset &&
                 left->negated == right->negated && left->relative == right->relative &&
                 left->string == right->string && left->endianness == right->endianness &&
                 left->base == right->base;
    return equal ? 0 : 1;
}

void ByteTestAddByteOrderKeyword(char* owner, char* keyword, RuleOptionOverrideParseFunc parse) {
    PushByteOrderKeyword(&byte_test_keywords, owner, keyword, parse);
}

void ByteTestFreeByteOrderKeywords() {
    FreeByteOrderKeywordList(&byte_test_keywords);
}

void ByteTestFreeByteOrderKeywordsIfAny(int, void*) {
    if (byte_test_keywords != nullptr) {
        ByteTestFreeByteOrderKeywords();
    }
}
