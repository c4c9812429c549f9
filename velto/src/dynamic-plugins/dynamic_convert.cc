// Conversion of library rules into the engine's own rule options (see
// dynamic_convert.h).  Each converter reads one library record in place
// (velto_dynamic.h gives the layouts) and maps the library's flag bits onto
// the built-in option's fields.
#include "dynamic-plugins/dynamic_convert.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "detection-plugins/detection_options.h"
#include "detection-plugins/vp_asn1.h"
#include "detection-plugins/vp_byte_jump.h"
#include "detection-plugins/vp_byte_test.h"
#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_flow.h"
#include "detection-plugins/vp_flowbits.h"
#include "detection-plugins/vp_isdataat.h"
#include "detection-plugins/vp_option_share.h"
#include "detection-plugins/vp_pcre.h"
#include "dynamic-plugins/dynamic_rules.h"
#include "dynamic-plugins/header_check.h"
#include "messages_alloc.h"
#include "plugbase.h"
#include "signature.h"
#include "velto_config.h"

namespace {

using Converter = int (*)(DynamicRule* rule, int index, OptTreeNode* stub);

// Indexed by library option kind; 0 and the kinds only libraries evaluate
// have none.
constexpr Converter kConverters[] = {
    nullptr,
    ConvertDynamicContent,
    ConvertDynamicPcre,
    ConvertDynamicFlowbits,
    ConvertDynamicFlow,
    ConvertDynamicAsn1,
    ConvertDynamicIsDataAt,
    ConvertDynamicHeaderCheck,
    ConvertDynamicByteTest,
    ConvertDynamicByteJump,
};
constexpr uint32_t kConverterCount = sizeof kConverters / sizeof kConverters[0];

// A content's HTTP buffer bits and the buffers they name.
struct HttpBufferBit {
    uint32_t flag;
    uint32_t buffer;
};
constexpr HttpBufferBit kContentBuffers[] = {
    {DYNAMIC_FLAG_URI, HTTP_BUFFER_URI},
    {DYNAMIC_FLAG_RAW_URI, HTTP_BUFFER_RAW_URI},
    {DYNAMIC_FLAG_HEADER, HTTP_BUFFER_HEADER},
    {DYNAMIC_FLAG_RAW_HEADER, HTTP_BUFFER_RAW_HEADER},
    {DYNAMIC_FLAG_CLIENT_BODY, HTTP_BUFFER_CLIENT_BODY},
    {DYNAMIC_FLAG_METHOD, HTTP_BUFFER_METHOD},
    {DYNAMIC_FLAG_COOKIE, HTTP_BUFFER_COOKIE},
    {DYNAMIC_FLAG_RAW_COOKIE, HTTP_BUFFER_RAW_COOKIE},
    {DYNAMIC_FLAG_STAT_CODE, HTTP_BUFFER_STAT_CODE},
    {DYNAMIC_FLAG_STAT_MSG, HTTP_BUFFER_STAT_MSG},
};

// A pcre's flag bits and the pcre option's modifier flags (raw bytes is
// applied first, so that DYNAMIC_FLAG_NOT_RAW can take it back).
constexpr HttpBufferBit kPcreFlags[] = {
    {DYNAMIC_FLAG_RELATIVE, PCRE_RELATIVE},
    {DYNAMIC_FLAG_NEGATED, PCRE_NEGATED},
    {DYNAMIC_FLAG_URI, PCRE_HTTP_URI},
    {DYNAMIC_FLAG_CLIENT_BODY, PCRE_HTTP_BODY},
    {DYNAMIC_FLAG_HEADER, PCRE_HTTP_HEADER},
    {DYNAMIC_FLAG_METHOD, PCRE_HTTP_METHOD},
    {DYNAMIC_FLAG_COOKIE, PCRE_HTTP_COOKIE},
    {DYNAMIC_FLAG_RAW_URI, PCRE_HTTP_RAW_URI},
    {DYNAMIC_FLAG_RAW_HEADER, PCRE_HTTP_RAW_HEADER},
    {DYNAMIC_FLAG_RAW_COOKIE, PCRE_HTTP_RAW_COOKIE},
    {DYNAMIC_FLAG_STAT_CODE, PCRE_HTTP_STAT_CODE},
    {DYNAMIC_FLAG_STAT_MSG, PCRE_HTTP_STAT_MSG},
};

template <typename Record>
Record* RecordOf(DynamicRule* rule, int index) {
    return static_cast<Record*>(rule->options[index]->record);
}

bool Has(uint32_t flags, uint32_t bit) {
    return (flags & bit) != 0;
}

// Shares `data` of `kind` and appends its node behind everything the stub
// holds; the node is relative when asked.
OptionCheckNode* AppendShared(OptTreeNode* stub, uint32_t kind, OptionEvalFunc eval, void* data,
                              bool relative) {
    OptionCheckNode* node = AddOptionCheckFunc(eval, RuleOptionListHead(stub));
    node->type = kind;
    node->option_data = ShareOptionData(kind, data);
    node->relative = relative ? 1 : 0;
    return node;
}

// 0x00100000, 0x00200000, 0x00400000 in the order given, the later
// winning; 0 (automatic) when none is set.
uint32_t TextBase(uint32_t flags, std::initializer_list<uint32_t> order) {
    uint32_t base = TEXT_BASE_AUTO;
    for (uint32_t bit : order) {
        if (Has(flags, bit)) {
            base = bit == DYNAMIC_FLAG_BASE10 ? 10 : bit == DYNAMIC_FLAG_BASE8 ? 8 : 16;
        }
    }
    return base;
}

// Checks and shares the converted contents in every policy the stub is in.
void FinalizeContents(OptTreeNode* stub) {
    for (uint16_t policy = 0; policy < stub->proto_node_num; policy++) {
        if (stub->proto_nodes[policy] != nullptr) {
            parse_policy_id = policy;
            ContentOptionFinalize(stub);
        }
    }
}

}  // namespace

int ConvertDynamicRule(DynamicRule* rule, OptTreeNode* stub) {
    if (rule == nullptr || stub == nullptr || rule->evaluate != nullptr) {
        return -1;
    }
    for (uint32_t i = 0; i < rule->num_options; i++) {
        uint32_t kind = rule->options[i]->kind;
        if (kind == 0 || kind >= kConverterCount) {
            return -1;
        }
    }
    int result = 1;
    for (uint32_t i = 0; i < rule->num_options && result > 0; i++) {
        if (kConverters[rule->options[i]->kind](rule, static_cast<int>(i), stub) < 0) {
            result = -1;
        }
    }
    FinalizeContents(stub);
    if (result > 0) {
        stub->shared = 0;
    }
    return result;
}

int ConvertDynamicContent(DynamicRule* rule, int index, OptTreeNode* stub) {
    const auto* record = RecordOf<DynamicContent>(rule, index);
    const uint32_t flags = record->flags;
    const bool http = Has(flags, DYNAMIC_FLAG_HTTP_BUFFERS);
    const int slot = http ? PLUGIN_PATTERN_MATCH_URI : PLUGIN_PATTERN_MATCH;
    ContentOptionData* content = ContentOptionNew(stub, slot);
    const char* text = record->pattern != nullptr ? record->pattern : "";
    if (*text == '"') {
        ParsePattern(text, stub, slot);
    } else {
        std::string quoted = std::string("\"") + text + "\"";
        ParsePattern(quoted.c_str(), stub, slot);
    }
    content->kind = http ? CONTENT_KIND_URI : CONTENT_KIND_NORMAL;
    for (const HttpBufferBit& bit : kContentBuffers) {
        if (Has(flags, bit.flag)) {
            content->http_buffers |= bit.buffer;
        }
    }
    content->rawbytes = Has(flags, DYNAMIC_FLAG_RAW) ? 1 : 0;
    if (Has(flags, DYNAMIC_FLAG_NOCASE)) {
        for (uint32_t i = 0; i < content->pattern_size; i++) {
            content->pattern_buf[i] = static_cast<uint8_t>(toupper(content->pattern_buf[i]));
        }
        content->nocase = 1;
        content->search = ContentSearchNocase;
        ContentPrepareSearch(content);
    }
    const bool relative = Has(flags, DYNAMIC_FLAG_RELATIVE);
    if (relative) {
        content->distance = record->offset;
        content->within = static_cast<int32_t>(record->depth);
        content->relative = 1;
    } else {
        content->offset = record->offset;
        content->depth = static_cast<int32_t>(record->depth);
    }
    content->fp = Has(flags, DYNAMIC_FLAG_FAST_PATTERN) ? 1 : 0;
    if (Has(flags, DYNAMIC_FLAG_FAST_PATTERN_ONLY)) {
        content->fp_only = 1;
    } else {
        content->fp_offset = record->fast_pattern_offset;
        content->fp_length = record->fast_pattern_length;
    }
    if (Has(flags, DYNAMIC_FLAG_NEGATED)) {
        content->exception_flag = 1;
    }
    OptionCheckNode* node = AddOptionCheckFunc(http ? UriContentOptionEval : ContentOptionEval,
                                               RuleOptionListHead(stub));
    node->type = http ? RULE_OPTION_TYPE_CONTENT_URI : RULE_OPTION_TYPE_CONTENT;
    node->option_data = content;
    node->relative = relative ? 1 : 0;
    content->option_node = node;
    return 1;
}

int ConvertDynamicPcre(DynamicRule* rule, int index, OptTreeNode* stub) {
    const auto* record = RecordOf<DynamicPcre>(rule, index);
    const char* error = nullptr;
    int error_offset = 0;
    const int compile_options = static_cast<int>(record->compile_options);
    pcre* re =
        DynamicPcreCompile(record->expression, compile_options, &error, &error_offset, nullptr);
    if (re == nullptr) {
        return -1;
    }
    error = nullptr;
    pcre_extra* pe = DynamicPcreStudy(re, compile_options, &error);
    if (error != nullptr) {
        pcre_free_study(pe);
        pcre_free(re);
        return -1;
    }
    auto* data = static_cast<PcreOptionData*>(ZeroAlloc(sizeof(PcreOptionData)));
    data->re = re;
    data->pe = pe;
    data->expression = DupStringOrDie(record->expression);
    const uint32_t flags = record->flags;
    if (Has(flags, DYNAMIC_FLAG_RAW) && !Has(flags, DYNAMIC_FLAG_NOT_RAW)) {
        data->options |= PCRE_RAWBYTES;
    }
    for (const HttpBufferBit& bit : kPcreFlags) {
        if (Has(flags, bit.flag)) {
            data->options |= bit.buffer;
        }
    }
    PcreCheckAnchored(data);
    OptionCheckNode* node = AppendShared(stub, RULE_OPTION_TYPE_PCRE, PcreOptionEval, data,
                                         (data->options & PCRE_RELATIVE) != 0);
    void** slot = RuleOptionSlot(stub, PLUGIN_PCRE);
    if (*slot == nullptr) {
        *slot = node->option_data;
    }
    return 1;
}

int ConvertDynamicFlowbits(DynamicRule* rule, int index, OptTreeNode* stub) {
    const auto* record = RecordOf<DynamicFlowbits>(rule, index);
    auto* data = static_cast<FlowBitsOptionData*>(ZeroAlloc(sizeof(FlowBitsOptionData)));
    data->id = record->id;
    data->operation = record->operation;
    data->name = record->name != nullptr ? DupStringOrDie(record->name) : nullptr;
    OptionCheckNode* node =
        AppendShared(stub, RULE_OPTION_TYPE_FLOWBIT, FlowBitsOptionEval, data, false);
    *RuleOptionSlot(stub, PLUGIN_FLOWBIT) = node->option_data;
    return 1;
}

int ConvertDynamicFlow(DynamicRule* rule, int index, OptTreeNode* stub) {
    const uint32_t flags = RecordOf<DynamicFlow>(rule, index)->flags;
    auto* data = static_cast<FlowData*>(ZeroAlloc(sizeof(FlowData)));
    data->to_client = Has(flags, DYNAMIC_FLAG_TO_CLIENT) ? 1 : 0;
    data->to_server = Has(flags, DYNAMIC_FLAG_TO_SERVER) ? 1 : 0;
    data->ignore_reassembled =
        Has(flags, DYNAMIC_FLAG_IGNORE_REASSEMBLED) ? FLOW_REBUILT_STREAM : 0;
    data->only_reassembled = Has(flags, DYNAMIC_FLAG_ONLY_REASSEMBLED) ? FLOW_REBUILT_STREAM : 0;
    data->established = Has(flags, DYNAMIC_FLAG_ESTABLISHED) ? 1 : 0;
    data->unestablished = data->established != 0 ? 0 : 1;
    stub->stateless = 0;
    stub->established = data->established;
    stub->unestablished = data->unestablished;
    OptionCheckNode* node = AppendShared(stub, RULE_OPTION_TYPE_FLOW, FlowOptionEval, data, false);
    *RuleOptionSlot(stub, PLUGIN_CLIENTSERVER) = node->option_data;
    return 1;
}

int ConvertDynamicAsn1(DynamicRule* rule, int index, OptTreeNode* stub) {
    auto* data = static_cast<Asn1OptionData*>(ZeroAlloc(sizeof(Asn1OptionData)));
    memcpy(data, RecordOf<DynamicAsn1>(rule, index), sizeof(Asn1OptionData));
    AppendShared(stub, RULE_OPTION_TYPE_ASN1, Asn1OptionEval, data,
                 data->offset_type == ASN1_OFFSET_RELATIVE);
    return 1;
}

int ConvertDynamicIsDataAt(DynamicRule* rule, int index, OptTreeNode* stub) {
    const auto* record = RecordOf<DynamicIsDataAt>(rule, index);
    auto* data = static_cast<IsDataAtOptionData*>(ZeroAlloc(sizeof(IsDataAtOptionData)));
    data->offset = record->offset;
    const bool relative = Has(record->flags, DYNAMIC_FLAG_RELATIVE);
    data->flags = (relative ? ISDATAAT_RELATIVE_FLAG : 0) |
                  (Has(record->flags, DYNAMIC_FLAG_RAW) ? ISDATAAT_RAWBYTES_FLAG : 0) |
                  (Has(record->flags, DYNAMIC_FLAG_NEGATED) ? ISDATAAT_NOT_FLAG : 0);
    AppendShared(stub, RULE_OPTION_TYPE_IS_DATA_AT, IsDataAtOptionEval, data, relative);
    return 1;
}

int ConvertDynamicHeaderCheck(DynamicRule* rule, int index, OptTreeNode* stub) {
    AppendShared(stub, RULE_OPTION_TYPE_HEADER_CHECK, HeaderCheckOptionEval,
                 RecordOf<HeaderCheckOptionData>(rule, index), false);
    return 1;
}

int ConvertDynamicByteTest(DynamicRule* rule, int index, OptTreeNode* stub) {
    const auto* record = RecordOf<DynamicByteTest>(rule, index);
    const uint32_t flags = record->flags;
    auto* data = static_cast<ByteTestOptionData*>(ZeroAlloc(sizeof(ByteTestOptionData)));
    data->bytes = record->bytes;
    data->value = record->value;
    data->offset = record->offset;
    data->negated = Has(flags, DYNAMIC_FLAG_NEGATED) ? 1 : 0;
    data->op = record->op;
    if (record->op == DYNAMIC_BYTE_TEST_NOT_EQUAL) {
        data->op = BYTE_TEST_EQUAL;
        data->negated ^= 1;
    }
    const bool relative = Has(flags, DYNAMIC_FLAG_RELATIVE);
    data->relative = relative ? 1 : 0;
    data->string = Has(flags, DYNAMIC_FLAG_STRING) ? 1 : 0;
    data->endianness = Has(flags, DYNAMIC_FLAG_BIG_ENDIAN) ? 0 : 1;
    data->base = TextBase(flags, {DYNAMIC_FLAG_BASE10, DYNAMIC_FLAG_BASE8, DYNAMIC_FLAG_BASE16});
    AppendShared(stub, RULE_OPTION_TYPE_BYTE_TEST, ByteTestOptionEval, data, relative);
    return 1;
}

int ConvertDynamicByteJump(DynamicRule* rule, int index, OptTreeNode* stub) {
    const auto* record = RecordOf<DynamicByteJump>(rule, index);
    const uint32_t flags = record->flags;
    auto* data = static_cast<ByteJumpOptionData*>(ZeroAlloc(sizeof(ByteJumpOptionData)));
    data->bytes = record->bytes;
    data->offset = record->offset;
    const bool relative = Has(flags, DYNAMIC_FLAG_RELATIVE);
    data->relative = relative ? 1 : 0;
    data->string = Has(flags, DYNAMIC_FLAG_STRING) ? 1 : 0;
    data->from_beginning = Has(flags, DYNAMIC_FLAG_FROM_BEGINNING) ? 1 : 0;
    data->align = Has(flags, DYNAMIC_FLAG_ALIGN) ? 1 : 0;
    data->endianness = Has(flags, DYNAMIC_FLAG_BIG_ENDIAN) ? 0 : 1;
    data->base = TextBase(flags, {DYNAMIC_FLAG_BASE16, DYNAMIC_FLAG_BASE10, DYNAMIC_FLAG_BASE8});
    data->multiplier = record->multiplier;
    data->post_offset = record->post_offset;
    AppendShared(stub, RULE_OPTION_TYPE_BYTE_JUMP, ByteJumpOptionEval, data, relative);
    return 1;
}
