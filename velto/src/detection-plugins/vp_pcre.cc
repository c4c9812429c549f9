// The pcre rule option (see vp_pcre.h).
#include "detection-plugins/vp_pcre.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_byte_extract.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "http_buffers.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "velto_config.h"

namespace {

void CopyForTree(void* local_copy, const void* data);

constexpr RuleOptionDescriptor kPcreOption = {
    .keyword = "pcre",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = PcreOptionInit,
    .kind = RULE_OPTION_TYPE_PCRE,
    .kind_ops =
        {
            .hash = PcreOptionHash,
            .compare = PcreOptionCompare,
            .free_data = PcreOptionFree,
            .copy_size = sizeof(PcreOptionData),
            .copy = CopyForTree,
            .next_search = PcreOptionNextSearch,
        },
};

// The whole match only: pcre_exec needs three integers per captured pair.
constexpr int kOutputVectorSize = 3;
constexpr int64_t kNoLimit = -1;
constexpr char kSourceName[] = "../../../src/detection-plugins/vp_pcre.cc";

struct Letter {
    char letter;
    uint32_t flag;       // option flag, or 0
    int compile_option;  // libpcre compile option, or 0
};

const Letter kLetters[] = {
    {'i', 0, PCRE_CASELESS},       {'s', 0, PCRE_DOTALL},          {'m', 0, PCRE_MULTILINE},
    {'x', 0, PCRE_EXTENDED},       {'A', 0, PCRE_ANCHORED},        {'E', 0, PCRE_DOLLAR_ENDONLY},
    {'G', 0, PCRE_UNGREEDY},       {'R', PCRE_RELATIVE, 0},        {'U', PCRE_HTTP_URI, 0},
    {'B', PCRE_RAWBYTES, 0},       {'P', PCRE_HTTP_BODY, 0},       {'O', PCRE_NO_MATCH_LIMIT, 0},
    {'H', PCRE_HTTP_HEADER, 0},    {'M', PCRE_HTTP_METHOD, 0},     {'C', PCRE_HTTP_COOKIE, 0},
    {'I', PCRE_HTTP_RAW_URI, 0},   {'D', PCRE_HTTP_RAW_HEADER, 0}, {'K', PCRE_HTTP_RAW_COOKIE, 0},
    {'S', PCRE_HTTP_STAT_CODE, 0}, {'Y', PCRE_HTTP_STAT_MSG, 0},
};

// HTTP buffer index -> the letter's flag.
const uint32_t kHttpBufferFlags[HTTP_BUFFER_COUNT] = {
    PCRE_HTTP_URI,       PCRE_HTTP_RAW_URI,  PCRE_HTTP_HEADER, PCRE_HTTP_RAW_HEADER,
    PCRE_HTTP_BODY,      PCRE_HTTP_METHOD,   PCRE_HTTP_COOKIE, PCRE_HTTP_RAW_COOKIE,
    PCRE_HTTP_STAT_CODE, PCRE_HTTP_STAT_MSG,
};

[[noreturn]] void RefuseExpression(const char* args) {
    ReportParseFatal(PositionLayout::kLineArrow, "unable to parse pcre regex %s\n", args);
}

const Letter* FindLetter(char c) {
    for (const Letter& letter : kLetters) {
        if (letter.letter == c) {
            return &letter;
        }
    }
    return nullptr;
}

// Trims the copy, takes the negation, and answers the text after the
// opening quote with the closing quote dropped.
char* StripQuotes(char* work, const char* args, PcreOptionData* data) {
    size_t length = strlen(work);
    while (length > 0 && isspace(static_cast<unsigned char>(work[length - 1]))) {
        work[--length] = '\0';
    }
    char* text = SkipSpace(work);
    if (*text == '!') {
        data->options |= PCRE_NEGATED;
        text = SkipSpace(text + 1);
    }
    length = strlen(text);
    if (length < 2 || text[0] != '"' || text[length - 1] != '"') {
        printf("It isn't followed by a double-quote character\n");
        RefuseExpression(args);
    }
    text[length - 1] = '\0';
    return text + 1;
}

void ApplyMatchLimits(PcreOptionData* data) {
    if ((data->options & PCRE_NO_MATCH_LIMIT) == 0) {
        PcreApplyMatchLimits(&data->pe, parse_config != nullptr ? parse_config : current_config);
    }
}

void CopyForTree(void* local_copy, const void* data) {
    PcreOptionCopy(static_cast<const PcreOptionData*>(data),
                   static_cast<PcreOptionData*>(local_copy));
}

}  // namespace

void PcreApplyMatchLimits(pcre_extra** extra, const VeltoConfig* config) {
    if (config == nullptr) {
        return;
    }
    int64_t limit = config->pcre_match_limit;
    int64_t recursion = config->pcre_match_limit_recursion;
    if (limit == kNoLimit && recursion == kNoLimit) {
        return;
    }
    if (*extra == nullptr) {
        // Carries the limits only; pcre_free_study releases it like study data.
        *extra = static_cast<pcre_extra*>(pcre_malloc(sizeof(pcre_extra)));
        if (*extra == nullptr) {
            ReportFatal("Unable to allocate memory!  (%lu requested)\n",
                        static_cast<unsigned long>(sizeof(pcre_extra)));
        }
        memset(*extra, 0, sizeof(pcre_extra));
    }
    if (limit != kNoLimit) {
        (*extra)->flags |= PCRE_EXTRA_MATCH_LIMIT;
        (*extra)->match_limit = static_cast<unsigned long>(limit);
    }
    if (recursion != kNoLimit) {
        (*extra)->flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
        (*extra)->match_limit_recursion = static_cast<unsigned long>(recursion);
    }
}

void PcreOptionSetup() {
    RegisterRuleOptionDescriptor(kPcreOption);
}

void PcreOptionParse(const char* args, PcreOptionData* data) {
    if (args == nullptr) {
        ReportParseFatal(PositionLayout::kSpacedParenColon, "pcre requires a regular expression\n");
    }
    char* work = DupStringOrDie(args);
    char* text = StripQuotes(work, args, data);
    char delimiter = '/';
    char* body = nullptr;
    if (text[0] == '/') {
        body = text + 1;
    } else if (text[0] == 'm' && text[1] != '\0' && !isspace(static_cast<unsigned char>(text[1])) &&
               text[1] != 'R') {
        delimiter = text[1];
        body = text + 2;
    } else {
        RefuseExpression(args);
    }
    char* close = strrchr(body, delimiter);
    if (close == nullptr || close < body || close == body) {
        RefuseExpression(args);  // no closing delimiter, or an empty expression
    }
    data->expression = DupStringOrDie(body - 1);
    int compile_options = 0;
    for (const char* c = close + 1; *c != '\0'; c++) {
        const Letter* letter = FindLetter(*c);
        if (letter == nullptr) {
            ReportParseFatal(PositionLayout::kSpacedParenColon,
                             "unknown/extra pcre option encountered\n");
        }
        data->options |= letter->flag;
        compile_options |= letter->compile_option;
    }
    if ((data->options & PCRE_RELATIVE) && (data->options & PCRE_HTTP_BUFS)) {
        ReportParseFatal(
            PositionLayout::kParenColon,
            "PCRE unsupported configuration : both relative & uri options specified\n");
    }
    *close = '\0';
    const char* error = nullptr;
    int error_offset = 0;
    data->re = pcre_compile(body, compile_options, &error, &error_offset, nullptr);
    if (data->re == nullptr) {
        ReportParseFatal(PositionLayout::kParenSpacedColon,
                         "pcre compile of \"%s\" failed at offset %d : %s\n", body, error_offset,
                         error);
    }
    error = nullptr;
    data->pe = pcre_study(data->re, 0, &error);
    ApplyMatchLimits(data);
    if (error != nullptr) {
        ReportParseFatal(PositionLayout::kParenSpacedColon, "pcre study failed : %s\n", error);
    }
    free(work);
    PcreCheckAnchored(data);
}

void PcreCheckAnchored(PcreOptionData* data) {
    unsigned long options = 0;
    int result = pcre_fullinfo(data->re, data->pe, PCRE_INFO_OPTIONS, &options);
    switch (result) {
        case 0:
            break;
        case PCRE_ERROR_BADMAGIC:
            ReportFatal("%s(%d) pcre_fullinfo: compiled code didn't have correct magic.\n",
                        kSourceName, __LINE__);
        case PCRE_ERROR_BADOPTION:
            ReportFatal("%s(%d) pcre_fullinfo: option type is invalid.\n", kSourceName, __LINE__);
        case PCRE_ERROR_NULL:
            ReportFatal("%s(%d) pcre_fullinfo: code and/or where were NULL.\n", kSourceName,
                        __LINE__);
        default:
            ReportFatal("%s(%d) pcre_fullinfo: Unknown error code.\n", kSourceName, __LINE__);
    }
    if ((options & PCRE_ANCHORED) && !(options & PCRE_MULTILINE)) {
        data->options |= PCRE_ANCHORED_EXPRESSION;
    }
}

void PcreOptionInit(char* args, OptTreeNode* rule, int) {
    auto* data = static_cast<PcreOptionData*>(ZeroAlloc(sizeof(PcreOptionData)));
    PcreOptionParse(args, data);
    OptionCheckNode* node = AddOptionCheckFunc(PcreOptionEval, RuleOptionListHead(rule));
    node->type = RULE_OPTION_TYPE_PCRE;
    node->relative = (data->options & PCRE_RELATIVE) ? 1 : 0;
    node->option_data = ShareOptionData(RULE_OPTION_TYPE_PCRE, data);
    void** slot = RuleOptionSlot(rule, PLUGIN_PCRE);
    if (*slot == nullptr) {
        *slot = node->option_data;
    }
}

int PcreSearch(const PcreOptionData* data, const uint8_t* buffer, int length, int start,
               int* end_offset) {
    if (data == nullptr || buffer == nullptr || start < 0 || length <= 0 || start >= length) {
        return 0;
    }
    *end_offset = -1;
    int vector[kOutputVectorSize];
    int result = pcre_exec(data->re, data->pe, reinterpret_cast<const char*>(buffer), length, start,
                           0, vector, kOutputVectorSize);
    int matched = 0;
    if (result >= 0) {
        *end_offset = vector[1];
        matched = 1;
    } else if (result != PCRE_ERROR_NOMATCH) {
        return 0;  // match limit reached or bad data: no answer either way
    }
    return (data->options & PCRE_NEGATED) ? !matched : matched;
}

int PcreOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const PcreOptionData*>(option_data);
    if (data == nullptr || packet == nullptr) {
        return 0;
    }
    if (current_config != nullptr && (current_config->run_flags & RUN_FLAG_NO_PCRE)) {
        return 0;
    }
    int end_offset = -1;
    if (data->options & PCRE_HTTP_BUFS) {
        int count = packet->http_buffer_count < HTTP_BUFFER_COUNT ? packet->http_buffer_count
                                                                  : HTTP_BUFFER_COUNT;
        for (int i = 0; i < count; i++) {
            const HttpBuffer& buffer = http_buffers[i];
            if ((data->options & kHttpBufferFlags[i]) && buffer.buf != nullptr &&
                buffer.length > 0 && PcreSearch(data, buffer.buf, buffer.length, 0, &end_offset)) {
                return 1;
            }
        }
        return 0;
    }
    InspectedBuffer buffer = SelectInspectedBuffer(packet, (data->options & PCRE_RAWBYTES) != 0);
    int64_t base = 0;
    if (buffer.start == nullptr ||
        !ResolveReadBase(buffer, (data->options & PCRE_RELATIVE) != 0, &base)) {
        return 0;
    }
    const uint8_t* from = buffer.start + base;
    int found = PcreSearch(data, from, static_cast<int>(buffer.end - from), data->search_start,
                           &end_offset);
    if (end_offset > 0) {
        detection_cursor = from + end_offset;
    }
    return found;
}

void PcreOptionCopy(const PcreOptionData* data, PcreOptionData* copy) {
    copy->re = data->re;
    copy->pe = data->pe;
    copy->options = data->options;
    copy->expression = data->expression;
    copy->search_start = 0;
}

int PcreOptionNextSearch(void* local_copy, const uint8_t*, const uint8_t* previous_start,
                         const uint8_t** next_start) {
    auto* copy = static_cast<PcreOptionData*>(local_copy);
    if ((copy->options & PCRE_NO_RESEARCH) || detection_cursor == nullptr) {
        return 0;
    }
    // The cursor stands at the match end, where the next search starts.  A
    // match that ended where the previous search started was empty: the
    // next search starts one byte later, so the loop always moves on.
    const uint8_t* next = detection_cursor;
    if (previous_start != nullptr && next <= previous_start) {
        next = previous_start + 1;
    }
    *next_start = next;
    copy->search_start = 0;
    copy->options |= PCRE_RELATIVE;
    return 1;
}

uint32_t PcreOptionHash(const void* option_data) {
    const auto* data = static_cast<const PcreOptionData*>(option_data);
    OptionHashState state;
    const auto* text = reinterpret_cast<const uint8_t*>(data->expression);
    size_t length = data->expression != nullptr ? strlen(data->expression) : 0;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4 && i + k < length; k++) {
            word |= static_cast<uint32_t>(text[i + k]) << (8 * k);  // little-endian words
        }
        state.Add(word);
    }
    state.Add(data->options);
    state.Add(RULE_OPTION_TYPE_PCRE);
    return state.Hash();
}

int PcreOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const PcreOptionData*>(a);
    const auto* right = static_cast<const PcreOptionData*>(b);
    if (left == nullptr || right == nullptr || left->expression == nullptr ||
        right->expression == nullptr) {
        return 1;
    }
    return (strcmp(left->expression, right->expression) == 0 && left->options == right->options)
               ? 0
               : 1;
}

void PcreOptionFree(void* option_data) {
    auto* data = static_cast<PcreOptionData*>(option_data);
    if (data == nullptr) {
        return;
    }
    free(data->expression);
    if (data->pe != nullptr) {
        pcre_free_study(data->pe);
    }
    if (data->re != nullptr) {
        pcre_free(data->re);
    }
    free(data);
}
