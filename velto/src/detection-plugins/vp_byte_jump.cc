// The byte_jump rule option (see vp_byte_jump.h).
#include "detection-plugins/vp_byte_jump.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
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

constexpr RuleOptionDescriptor kByteJumpOption = {
    .keyword = "byte_jump",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = ByteJumpOptionInit,
    .override_registrar = ByteJumpAddByteOrderKeyword,
    .kind = RULE_OPTION_TYPE_BYTE_JUMP,
    .kind_ops = {.hash = ByteJumpOptionHash, .compare = ByteJumpOptionCompare},
    .clean_exit = ByteJumpFreeByteOrderKeywordsIfAny,
    .post_rule_build = ByteJumpFreeByteOrderKeywords,
};

namespace {

// bytes and offset come before the modifiers.
constexpr int kRequiredTokens = 2;
constexpr uint64_t kAlignment = 4;
// Jumps past this cannot be added to an offset and a post offset in 64 bits.
constexpr uint64_t kLargestJump = static_cast<uint64_t>(INT64_MAX) / 2;
constexpr char kMultiplierPrefix[] = "multiplier ";
constexpr char kPostOffsetPrefix[] = "post_offset ";

ByteOrderKeyword* byte_jump_keywords = nullptr;

// The rest after `prefix` (ignoring case) as a whole decimal number.
bool ParsePrefixedNumber(const char* word, const char* prefix, int64_t* out) {
    size_t length = strlen(prefix);
    if (strncasecmp(word, prefix, length) != 0 || word[length] == '\0') {
        return false;
    }
    const char* rest = word + length;
    char* stop = nullptr;
    errno = 0;
    long long value = strtoll(rest, &stop, 10);
    if (stop == rest || *stop != '\0' || errno == ERANGE) {
        return false;
    }
    *out = value;
    return true;
}

// Multiplier and post_offset words; fatal when malformed.  Answers false for
// any other word.
bool ApplyNumericModifier(const char* word, void* record) {
    auto* data = static_cast<ByteJumpOptionData*>(record);
    int64_t value = 0;
    if (strncasecmp(word, kMultiplierPrefix, strlen(kMultiplierPrefix)) == 0) {
        if (!ParsePrefixedNumber(word, kMultiplierPrefix, &value) || value <= 0 ||
            value > UINT32_MAX) {
            ReportParseFatal(PositionLayout::kParenColon, "invalid length multiplier \"%s\"\n",
                             word);
        }
        data->multiplier = static_cast<uint32_t>(value);
        return true;
    }
    if (strncasecmp(word, kPostOffsetPrefix, strlen(kPostOffsetPrefix)) == 0) {
        if (!ParsePrefixedNumber(word, kPostOffsetPrefix, &value) || value < INT32_MIN ||
            value > INT32_MAX) {
            ReportParseFatal(PositionLayout::kParenColon, "invalid post_offset \"%s\"\n", word);
        }
        data->post_offset = static_cast<int32_t>(value);
        return true;
    }
    return false;
}

}  // namespace

void ByteJumpOptionSetup() {
    if (byte_jump_keywords != nullptr) {
        ByteJumpFreeByteOrderKeywords();
    }
    RegisterRuleOptionDescriptor(kByteJumpOption);
}

ByteOrderKeyword* ByteJumpOptionParse(const char* args, ByteJumpOptionData* data) {
    int count = 0;
    char** tokens = SplitByteOptionArguments(args, "byte_jump", kRequiredTokens, &count);
    data->bytes = ParseByteCount(tokens[0], "byte_jump");
    char* stop = nullptr;
    long offset = strtol(tokens[1], &stop, 10);
    if (stop == tokens[1]) {
        ReportParseFatal(PositionLayout::kParenColon, "Unable to parse as offset %s\n", tokens[1]);
    }
    data->offset = static_cast<int32_t>(offset);
    const ByteModifier modifiers[] = {
        {"relative", &data->relative, 1, nullptr, 0},
        {"from_beginning", &data->from_beginning, 1, nullptr, 0},
        {"string", &data->string, 1, nullptr, 0},
        {"little", &data->endianness, 1, nullptr, 0},
        {"big", &data->endianness, 0, nullptr, 0},
        {"hex", nullptr, 0, &data->base, 16},
        {"dec", nullptr, 0, &data->base, 10},
        {"oct", nullptr, 0, &data->base, 8},
        {"align", &data->align, 1, nullptr, 0},
    };
    ByteOrderKeyword* extension = ParseByteModifiers(
        tokens, kRequiredTokens, count, modifiers, sizeof modifiers / sizeof modifiers[0],
        ApplyNumericModifier, data, byte_jump_keywords);
    if (extension == nullptr) {
        CheckTextBase(data->base, data->string);
    }
    return extension;
}

void ByteJumpOptionInit(char* args, OptTreeNode* rule, int) {
    auto* data = static_cast<ByteJumpOptionData*>(ZeroAlloc(sizeof(ByteJumpOptionData)));
    ByteOrderKeyword* extension = ByteJumpOptionParse(args, data);
    if (extension != nullptr) {
        free(data);
        extension->parse(extension->owner_keyword, extension->keyword, args, rule);
        return;
    }
    OptionCheckNode* node = AddOptionCheckFunc(ByteJumpOptionEval, RuleOptionListHead(rule));
    node->type = RULE_OPTION_TYPE_BYTE_JUMP;
    node->relative = data->relative;
    node->option_data = ShareOptionData(RULE_OPTION_TYPE_BYTE_JUMP, data);
}

int ByteJumpOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const ByteJumpOptionData*>(option_data);
    if (data == nullptr || packet == nullptr) {
        return 0;
    }
    InspectedBuffer buffer = SelectInspectedBuffer(packet, false);
    int64_t base = 0;
    if (buffer.start == nullptr || !ResolveReadBase(buffer, data->relative, &base)) {
        return 0;
    }
    const int64_t size = buffer.end - buffer.start;
    int64_t position = base + data->offset;
    if (position < 0 || position >= size) {
        return 0;
    }
    const uint8_t* at = buffer.start + position;
    uint64_t value = 0;
    int64_t consumed = data->bytes;
    if (data->string) {
        bool overflow = false;
        int used = ExtractTextNumberWide(data->bytes, static_cast<int32_t>(data->base), at,
                                         buffer.start, buffer.end, &value, &overflow);
        if (used < 0 || overflow) {
            return 0;
        }
        consumed = used;
    } else {
        uint32_t binary = 0;
        if (ExtractBinaryNumber(data->endianness, static_cast<int32_t>(data->bytes), at,
                                buffer.start, buffer.end, &binary) < 0) {
            return 0;
        }
        value = binary;
    }
    // At most 2^32 * 2^32: the product fits 64 bits, and so does the rounding.
    uint64_t jump = data->multiplier != 0 ? value * data->multiplier : value;
    if (data->align && jump % kAlignment != 0) {
        jump = (jump & ~(kAlignment - 1)) + kAlignment;
    }
    if (jump > kLargestJump) {
        return 0;  // the target would overflow a signed 64-bit offset
    }
    int64_t target = (data->from_beginning ? 0 : position + consumed) + static_cast<int64_t>(jump) +
                     data->post_offset;
    if (target < 0 || target >= size) {
        return 0;
    }
    detection_cursor = buffer.start + target;
    return 1;
}

uint32_t ByteJumpOptionHash(const void* option_data) {
    const auto* data = static_cast<const ByteJumpOptionData*>(option_data);
    const uint32_t words[] = {
        data->bytes,
        static_cast<uint32_t>(data->offset),
        data->base,
        PackFlagBytes(data->relative, data->string, data->from_beginning, data->align),
        data->endianness,
        data->multiplier,
        RULE_OPTION_TYPE_BYTE_JUMP,
        static_cast<uint32_t>(data->post_offset),
    };
    return OptionDataHash(words, sizeof words / sizeof words[0]);
}

int ByteJumpOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const ByteJumpOptionData*>(a);
    const auto* right = static_cast<const ByteJumpOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    bool equal = left->bytes == right->bytes && left->offset == right->offset &&
                 left->relative == right->relative && left->string == right->string &&
                 left->from_beginning == right->from_beginning && left->align == right->align &&
                 left->endianness == right->endianness && left->base == right->base &&
                 left->multiplier == right->multiplier && left->post_offset == right->post_offset;
    return equal ? 0 : 1;
}

void ByteJumpAddByteOrderKeyword(char* owner, char* keyword, RuleOptionOverrideParseFunc parse) {
    PushByteOrderKeyword(&byte_jump_keywords, owner, keyword, parse);
}

void ByteJumpFreeByteOrderKeywords() {
    FreeByteOrderKeywordList(&byte_jump_keywords);
}

void ByteJumpFreeByteOrderKeywordsIfAny(int, void*) {
    if (byte_jump_keywords != nullptr) {
        ByteJumpFreeByteOrderKeywords();
    }
}
