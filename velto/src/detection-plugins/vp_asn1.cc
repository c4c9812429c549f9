// The asn1 rule option (see vp_asn1.h).  Decoding and the walks run over the
// decoder's module-wide node pool: nothing is allocated per packet, and the
// decoder never reads outside [position, end of payload).
#include "detection-plugins/vp_asn1.h"

#include <strings.h>

#include <climits>
#include <cstdlib>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "kvutil/asn1.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kAsn1Option = {
    .keyword = "asn1",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = Asn1OptionInit,
    .kind = RULE_OPTION_TYPE_ASN1,
    .kind_ops = {.hash = Asn1OptionHash, .compare = Asn1OptionCompare},
};

namespace {

constexpr char kSeparators[] = " ,\t\n";
constexpr uint32_t kTagBitString = 3;
constexpr uint32_t kTagReal = 9;
// A REAL whose first content byte has both top bits clear is in decimal
// (character) form; one longer than this is built to overflow a parser.
constexpr uint8_t kRealEncodingBits = 0xC0;
constexpr uint32_t kRealDecimalMax = 256;
constexpr uint64_t kBitsPerByte = 8;

// The word after `keyword` (fatal when there is none).
const char* ArgumentOf(char** words, int count, int* index, const char* keyword) {
    if (*index + 1 >= count) {
        ReportParseFatal(PositionLayout::kParenArrow,
                         "No option to '%s' in 'asn1' detection plugin\n", keyword);
    }
    return words[++*index];
}

void ParseOversizeLength(const char* text, const char* keyword, Asn1OptionData* data) {
    int64_t value = 0;
    if (!ParseDecimal(text, true, &value) || value < 0 || value > UINT32_MAX) {
        ReportParseFatal(
            PositionLayout::kParenArrow,
            "Negative size, underflow or overflow (of long int) to '%s' in 'asn1' detection plugin. Must be positive or zero.\n",
            keyword);
    }
    data->oversize_set = 1;
    data->oversize_length = static_cast<uint32_t>(value);
}

// Text that is not a number gives 0; a value beyond 32 bits is held at the
// nearest bound, which lies outside every payload just as the value does.
int32_t ParseOffset(const char* text) {
    int64_t value = 0;
    if (!ParseDecimal(text, false, &value)) {
        return 0;
    }
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    return value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

// A primitive node of `tag` whose declared length is not 0 and whose first
// content byte lies inside the decoded buffer.
bool PrimitiveWithContent(const ASN1_TYPE* node, uint32_t tag) {
    return node->flag == 0 && node->tag_num == tag && node->length != 0 && node->data != nullptr &&
           node->data_len >= 1;
}

// The first content byte counts the unused bits of the last byte; 64 bits,
// so that a huge declared length cannot wrap the bound.
bool BitstringOverflows(const ASN1_TYPE* node) {
    return PrimitiveWithContent(node, kTagBitString) &&
           node->data[0] > (static_cast<uint64_t>(node->length) - 1) * kBitsPerByte;
}

bool DecimalRealTooLong(const ASN1_TYPE* node) {
    return PrimitiveWithContent(node, kTagReal) && (node->data[0] & kRealEncodingBits) == 0 &&
           node->length > kRealDecimalMax;
}

bool ReachesLimit(const ASN1_TYPE* node, uint32_t limit) {
    return limit != 0 && node->length >= limit;
}

// Visitor answering 1 for a node that any check the option asks for finds.
int AnyFinding(ASN1_TYPE* node, void* user) {
    const auto* option = static_cast<const Asn1OptionData*>(user);
    return (option->bitstring_overflow != 0 && BitstringOverflows(node)) ||
                   (option->double_overflow != 0 && DecimalRealTooLong(node)) ||
                   (option->oversize_set != 0 && ReachesLimit(node, option->oversize_length))
               ? 1
               : 0;
}

// The checks after the tree is decoded.  Asked for one after the other,
// each answers 1 on a finding and otherwise sets the answer to 0, the
// oversize check to whether the decoder stopped on a length overflow; so one
// walk asking every check at each node gives the same answer at a third of
// the cost.  print comes first and makes the answer 1 when nothing follows.
int RunChecks(ASN1_TYPE* root, int decode_result, const Asn1OptionData* option) {
    int result = 0;
    if (option->print != 0) {
        asn1_traverse(root, nullptr, asn1_print_node);
        result = 1;
    }
    const bool checks = option->bitstring_overflow != 0 || option->double_overflow != 0 ||
                        option->oversize_set != 0;
    if (!checks) {
        return result;
    }
    if (asn1_traverse(root, const_cast<Asn1OptionData*>(option), AnyFinding) != 0) {
        return 1;
    }
    return option->oversize_set != 0 && decode_result == ASN1_ERR_LENGTH_OVERFLOW ? 1 : 0;
}

}  // namespace

void Asn1OptionSetup() {
    RegisterRuleOptionDescriptor(kAsn1Option);
}

void Asn1OptionInit(char* args, OptTreeNode* rule, int) {
    auto* data = static_cast<Asn1OptionData*>(ZeroAlloc(sizeof(Asn1OptionData)));
    Asn1OptionParse(args, data);
    void* kept = ShareOptionData(RULE_OPTION_TYPE_ASN1, data);
    OptionCheckNode* node = AddOptionCheckFunc(Asn1OptionEval, RuleOptionListHead(rule));
    node->type = RULE_OPTION_TYPE_ASN1;
    node->option_data = kept;
    node->relative =
        static_cast<Asn1OptionData*>(kept)->offset_type == ASN1_OFFSET_RELATIVE ? 1 : 0;
}

void Asn1OptionParse(const char* args, Asn1OptionData* data) {
    int count = 0;
    char** words = args != nullptr ? str_split(args, kSeparators, 0, &count, 0) : nullptr;
    if (count == 0) {
        ReportParseFatal(PositionLayout::kParenArrow, "No options to 'asn1' detection plugin.\n");
    }
    for (int i = 0; i < count; i++) {
        const char* word = words[i];
        if (strcasecmp(word, "bitstring_overflow") == 0) {
            data->bitstring_overflow = 1;
        } else if (strcasecmp(word, "double_overflow") == 0) {
            data->double_overflow = 1;
        } else if (strcasecmp(word, "print") == 0) {
            data->print = 1;
        } else if (strcasecmp(word, "oversize_length") == 0) {
            ParseOversizeLength(ArgumentOf(words, count, &i, word), word, data);
        } else if (strcasecmp(word, "absolute_offset") == 0) {
            data->offset = ParseOffset(ArgumentOf(words, count, &i, word));
            data->offset_type = ASN1_OFFSET_ABSOLUTE;
        } else if (strcasecmp(word, "relative_offset") == 0) {
            data->offset = ParseOffset(ArgumentOf(words, count, &i, word));
            data->offset_type = ASN1_OFFSET_RELATIVE;
        } else {
            ReportParseFatal(PositionLayout::kParenArrow, "Unknown ('%s') asn1 detection option.\n",
                             word);
        }
    }
    str_split_free(&words, count);
}

int Asn1OptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const Asn1OptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->payload == nullptr ||
        packet->payload_size == 0) {
        return 0;
    }
    return Asn1OptionDetect(packet->payload, packet->payload_size, data, detection_cursor) != 0 ? 1
                                                                                                : 0;
}

int Asn1OptionDetect(const uint8_t* data, uint16_t size, const Asn1OptionData* option,
                     const uint8_t* cursor) {
    if (data == nullptr || option == nullptr) {
        return 0;
    }
    // Positions are counted from `data` in 64 bits, so no offset can move a
    // pointer outside the buffer before it is checked.
    int64_t position = option->offset_type != ASN1_OFFSET_NONE ? option->offset : 0;
    if (option->offset_type == ASN1_OFFSET_RELATIVE) {
        if (cursor == nullptr || cursor < data || cursor >= data + size) {
            return 0;
        }
        position += cursor - data;
    }
    if (position < 0 || position >= size) {
        return 0;
    }
    ASN1_TYPE* root = nullptr;
    const int result = asn1_decode(data + position, static_cast<uint32_t>(size - position), &root);
    if (root == nullptr) {
        return 0;
    }
    return RunChecks(root, result, option);
}

int Asn1CheckBitstringOverflow(ASN1_TYPE* node, void*) {
    return BitstringOverflows(node) ? 1 : 0;
}

int Asn1CheckDoubleOverflow(ASN1_TYPE* node, void*) {
    return DecimalRealTooLong(node) ? 1 : 0;
}

int Asn1CheckOversizeLength(ASN1_TYPE* node, void* user) {
    return ReachesLimit(node, *static_cast<const uint32_t*>(user)) ? 1 : 0;
}

uint32_t Asn1OptionHash(const void* option_data) {
    const auto* data = static_cast<const Asn1OptionData*>(option_data);
    const uint32_t words[] = {
        data->bitstring_overflow, data->double_overflow, data->print,
        data->oversize_set,       data->oversize_length, static_cast<uint32_t>(data->offset),
        data->offset_type,        RULE_OPTION_TYPE_ASN1};
    return OptionDataHash(words, sizeof words / sizeof words[0]);
}

int Asn1OptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const Asn1OptionData*>(a);
    const auto* right = static_cast<const Asn1OptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    return (left->bitstring_overflow == right->bitstring_overflow &&
            left->double_overflow == right->double_overflow && left->print == right->print &&
            left->oversize_set == right->oversize_set &&
            left->oversize_length == right->oversize_length && left->offset == right->offset &&
            left->offset_type == right->offset_type)
               ? 0
               : 1;
}
