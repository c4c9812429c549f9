// The content options (see vp_content.h): keyword parsing, the pattern
// language, the search window and the evaluation functions.
#include "detection-plugins/vp_content.h"

#include <strings.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "decode.h"
#include "detect.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_replace.h"
#include "http_buffers.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser.h"
#include "plugbase.h"
#include "signature.h"
#include "velto_config.h"
#include "wire.h"

namespace {

constexpr int kOffsetLimit = 65535;
constexpr long kFastPatternLimit = 65536;
constexpr uint32_t kHttpInspectPreprocId = 5;
// Bytes 31 to 126 stand for themselves outside a hex block.
constexpr int kFirstLiteral = 31;
constexpr int kLastLiteral = 126;

void ContentOptionInit(char* args, OptTreeNode* rule, int protocol);
void UriContentOptionInit(char* args, OptTreeNode* rule, int protocol);
void HttpMethodOptionInit(char* args, OptTreeNode* rule, int protocol);
void HttpUriOptionInit(char* args, OptTreeNode* rule, int protocol);
void HttpHeaderOptionInit(char* args, OptTreeNode* rule, int protocol);
void HttpCookieOptionInit(char* args, OptTreeNode* rule, int protocol);
void HttpClientBodyOptionInit(char* args, OptTreeNode* rule, int protocol);
void HttpRawUriOptionInit(char* args, OptTreeNode* rule, int protocol);
void HttpRawHeaderOptionInit(char* args, OptTreeNode* rule, int protocol);
void HttpRawCookieOptionInit(char* args, OptTreeNode* rule, int protocol);
void HttpStatCodeOptionInit(char* args, OptTreeNode* rule, int protocol);
void HttpStatMsgOptionInit(char* args, OptTreeNode* rule, int protocol);
void OffsetOptionInit(char* args, OptTreeNode* rule, int protocol);
void DepthOptionInit(char* args, OptTreeNode* rule, int protocol);
void DistanceOptionInit(char* args, OptTreeNode* rule, int protocol);
void WithinOptionInit(char* args, OptTreeNode* rule, int protocol);
void NocaseOptionInit(char* args, OptTreeNode* rule, int protocol);
void RawbytesOptionInit(char* args, OptTreeNode* rule, int protocol);
void FastPatternOptionInit(char* args, OptTreeNode* rule, int protocol);
void ReplaceOptionInit(char* args, OptTreeNode* rule, int protocol);

struct ContentKeyword {
    const char* keyword;
    RuleOptionParseFunc init;
};

// What the tree walk changes of a payload content, in the walk's local
// copy: where it searches (relative once searched again) and where its last
// match lies, for a replacement.  Everything else is read in the shared
// record.
struct ContentWalkCopy {
    const ContentOptionData* content;
    const uint8_t* last_match_buffer;
    int32_t relative;
    int32_t last_match_offset;  // -1: no match recorded
};

// Where an evaluation records the match a replacement needs.
struct MatchPlace {
    int32_t* offset;
    const uint8_t** buffer;
};
int EvaluateContent(const ContentOptionData* content, Packet* packet, int relative,
                    MatchPlace place);

void ContentOptionTableFree(void* data);
void ContentOptionTableCopy(void* local_copy, const void* data);
void ContentWalkCopyFill(void* local_copy, const void* data);
int ContentWalkCopyEval(void* local_copy, Packet* packet);
const uint8_t* ContentOptionBufferStart(const Packet* packet, const void* local_copy);
bool ContentLeavesTree(const void* data);
uint8_t ContentWalkBits(const void* data, int32_t relative_children);
uint8_t UriContentWalkBits(const void* data, int32_t relative_children);
const uint8_t* ContentMatchNextStart(const void* local_copy);
int ContentResearch(void* local_copy, const uint8_t* entry_cursor, const uint8_t* next_start,
                    const uint8_t* buffer_start);
int ContentProveAtMatch(const void* data, const Packet* packet, const uint8_t* match_buffer,
                        int match_end);
const DetectOptPacketStamp* ContentSeenStamp(const void* data);
int ContentRulesMatched(const void* local_copy);

// The payload content kind: the table's operations and the walk's (local
// copies, the matcher's stamp of negated patterns, the proof at the
// matcher's report, re-searching after a match, replacements).
constexpr DetectOptKindOps kContentKindOps = {
    .hash = ContentOptionHash,
    .compare = ContentOptionCompare,
    .free_data = ContentOptionTableFree,
    .copy_size = sizeof(ContentWalkCopy),
    .copy = ContentWalkCopyFill,
    .buffer_start = ContentOptionBufferStart,
    .leaves_tree = ContentLeavesTree,
    .walk_bits = ContentWalkBits,
    .match_next_start = ContentMatchNextStart,
    .research = ContentResearch,
    .prove_at_match = ContentProveAtMatch,
    .seen_stamp = ContentSeenStamp,
    .rules_matched = ContentRulesMatched,
    .evaluate_copy = ContentWalkCopyEval,
};

// The URI kind searches the HTTP buffers one after the other: it is copied
// only to hold a replacement and never searched again in the walk.
constexpr DetectOptKindOps kUriContentKindOps = {
    .hash = ContentOptionHash,
    .compare = ContentOptionCompare,
    .free_data = ContentOptionTableFree,
    .copy_size = sizeof(ContentOptionData),
    .copy = ContentOptionTableCopy,
    .leaves_tree = ContentLeavesTree,
    .walk_bits = UriContentWalkBits,
};

// Every keyword of the family is a detection option; the two content
// keywords also bring their kind.
constexpr RuleOptionDescriptor ContentFamilyOption(const char* keyword, RuleOptionParseFunc init,
                                                   uint32_t kind = RULE_OPTION_NO_KIND,
                                                   const DetectOptKindOps& ops = kContentKindOps) {
    return {.keyword = keyword,
            .option_class = RULE_OPTION_CLASS_DETECTION,
            .init = init,
            .kind = kind,
            .kind_ops = ops};
}

// Registration order: the keywords, then the modifiers of the last content.
constexpr RuleOptionDescriptor kContentOptions[] = {
    ContentFamilyOption("content", ContentOptionInit, RULE_OPTION_TYPE_CONTENT),
    ContentFamilyOption("uricontent", UriContentOptionInit, RULE_OPTION_TYPE_CONTENT_URI,
                        kUriContentKindOps),
    ContentFamilyOption("http_method", HttpMethodOptionInit),
    ContentFamilyOption("http_uri", HttpUriOptionInit),
    ContentFamilyOption("http_header", HttpHeaderOptionInit),
    ContentFamilyOption("http_cookie", HttpCookieOptionInit),
    ContentFamilyOption("http_client_body", HttpClientBodyOptionInit),
    ContentFamilyOption("http_raw_uri", HttpRawUriOptionInit),
    ContentFamilyOption("http_raw_header", HttpRawHeaderOptionInit),
    ContentFamilyOption("http_raw_cookie", HttpRawCookieOptionInit),
    ContentFamilyOption("http_stat_code", HttpStatCodeOptionInit),
    ContentFamilyOption("http_stat_msg", HttpStatMsgOptionInit),
    ContentFamilyOption("offset", OffsetOptionInit),
    ContentFamilyOption("depth", DepthOptionInit),
    ContentFamilyOption("distance", DistanceOptionInit),
    ContentFamilyOption("within", WithinOptionInit),
    ContentFamilyOption("nocase", NocaseOptionInit),
    ContentFamilyOption("rawbytes", RawbytesOptionInit),
    ContentFamilyOption("fast_pattern", FastPatternOptionInit),
    ContentFamilyOption("replace", ReplaceOptionInit),
};

// Modifiers accepted inline after a content's pattern.
const ContentKeyword kInlineModifiers[] = {
    {"offset", OffsetOptionInit},
    {"depth", DepthOptionInit},
    {"nocase", NocaseOptionInit},
    {"rawbytes", RawbytesOptionInit},
    {"http_uri", HttpUriOptionInit},
    {"http_client_body", HttpClientBodyOptionInit},
    {"http_header", HttpHeaderOptionInit},
    {"http_method", HttpMethodOptionInit},
    {"http_cookie", HttpCookieOptionInit},
    {"http_raw_uri", HttpRawUriOptionInit},
    {"http_raw_header", HttpRawHeaderOptionInit},
    {"http_raw_cookie", HttpRawCookieOptionInit},
    {"http_stat_code", HttpStatCodeOptionInit},
    {"http_stat_msg", HttpStatMsgOptionInit},
    {"fast_pattern", FastPatternOptionInit},
    {"distance", DistanceOptionInit},
    {"within", WithinOptionInit},
    {"replace", ReplaceOptionInit},
};

// The list the most recent content or move went to.
int last_content_list = PLUGIN_PATTERN_MATCH;

ContentOptionData* ListHead(OptTreeNode* rule, int slot) {
    return static_cast<ContentOptionData*>(rule->ds_list[slot]);
}

ContentOptionData* LastContent(OptTreeNode* rule, int slot) {
    ContentOptionData* content = ListHead(rule, slot);
    while (content != nullptr && content->next != nullptr) {
        content = content->next;
    }
    return content;
}

ContentOptionData* ModifierTarget(OptTreeNode* rule, const char* keyword) {
    ContentOptionData* content = LastContent(rule, last_content_list);
    if (content == nullptr) {
        ReportParseFatal("Please place \"content\" rules before \"%s\" modifier", keyword);
    }
    return content;
}

void RefuseArgument(const char* args, const char* keyword) {
    if (args != nullptr && *args != '\0') {
        ReportParseFatal("'%s' does not take an argument", keyword);
    }
}

void Unlink(OptTreeNode* rule, int slot, ContentOptionData* content) {
    if (content->prev != nullptr) {
        content->prev->next = content->next;
    } else if (rule != nullptr && rule->ds_list[slot] == content) {
        rule->ds_list[slot] = content->next;
    }
    if (content->next != nullptr) {
        content->next->prev = content->prev;
    }
    content->prev = nullptr;
    content->next = nullptr;
}

void AppendToList(OptTreeNode* rule, int slot, ContentOptionData* content) {
    ContentOptionData* last = LastContent(rule, slot);
    if (last == nullptr) {
        rule->ds_list[slot] = content;
    } else {
        last->next = content;
        content->prev = last;
    }
}

void FreeOwned(ContentOptionData* content) {
    free(content->pattern_buf);
    free(content->replace_buf);
    free(content->skip_stride);
    free(content->shift_stride);
    free(content);
}

// The table frees stored records without touching list links, which may
// point into rules already released.
void ContentOptionTableFree(void* data) {
    FreeOwned(static_cast<ContentOptionData*>(data));
}

void ContentOptionTableCopy(void* local_copy, const void* data) {
    ContentOptionCopy(static_cast<const ContentOptionData*>(data),
                      static_cast<ContentOptionData*>(local_copy));
}

void ContentWalkCopyFill(void* local_copy, const void* data) {
    const auto* content = static_cast<const ContentOptionData*>(data);
    *static_cast<ContentWalkCopy*>(local_copy) = {content, nullptr, content->relative, -1};
}

int ContentWalkCopyEval(void* local_copy, Packet* packet) {
    auto* copy = static_cast<ContentWalkCopy*>(local_copy);
    return EvaluateContent(copy->content, packet, copy->relative,
                           {&copy->last_match_offset, &copy->last_match_buffer});
}

// Raw-bytes contents search the payload; the others the decoded buffer when
// a preprocessor filled it.
const uint8_t* ContentOptionBufferStart(const Packet* packet, const void* local_copy) {
    const ContentOptionData* content = static_cast<const ContentWalkCopy*>(local_copy)->content;
    if ((packet->flags & PKT_ALT_DECODE) != 0 && content->rawbytes == 0) {
        return decode_buffer;
    }
    return packet->payload;
}

bool ContentLeavesTree(const void* data) {
    return static_cast<const ContentOptionData*>(data)->fp_only != 0;
}

// The walk writes into a content's data only when it searches it again (the
// copy turns relative) or records where a replacement goes, and then only
// into its small local copy (ContentWalkCopy); other contents are read where
// they are shared.  Only a content without relative
// children may be proved at the matcher's report: below it nothing reads
// the cursor, which may then stand after a later occurrence than the
// search's first.
uint8_t ContentWalkBits(const void* data, int32_t relative_children) {
    const auto* content = static_cast<const ContentOptionData*>(data);
    uint8_t bits = 0;
    if (content->replace_buf != nullptr || relative_children != 0) {
        bits |= DETECT_OPT_WALK_COPY;
    }
    if (content->replace_buf != nullptr) {
        bits |= DETECT_OPT_WALK_AFTER;
    }
    if (content->exception_flag != 0) {
        bits |= DETECT_OPT_WALK_SEEN;
    }
    if (relative_children != 0) {
        bits |= DETECT_OPT_WALK_MARK;
    } else if (ContentProvableAtMatch(content)) {
        bits |= DETECT_OPT_WALK_PROVE;
    }
    return bits;
}

uint8_t UriContentWalkBits(const void* data, int32_t) {
    return static_cast<const ContentOptionData*>(data)->replace_buf != nullptr
               ? DETECT_OPT_WALK_COPY
               : 0;
}

// A negated content's match (its absence) leaves nothing to search again
// from; otherwise the next search may begin one jump after this match's
// start, so no overlapping occurrence is skipped.
const uint8_t* ContentMatchNextStart(const void* local_copy) {
    const ContentOptionData* content = static_cast<const ContentWalkCopy*>(local_copy)->content;
    if (content->exception_flag != 0) {
        return nullptr;
    }
    return detection_cursor + content->match_delta - content->pattern_size;
}

// The copy searches again relative to the cursor placed at `next_start`.
int ContentResearch(void* local_copy, const uint8_t* entry_cursor, const uint8_t* next_start,
                    const uint8_t* buffer_start) {
    auto* copy = static_cast<ContentWalkCopy*>(local_copy);
    const int allowed =
        ContentOptionCanResearch(copy->content, entry_cursor, next_start, buffer_start);
    copy->relative = 1;
    detection_cursor = next_start;
    return allowed;
}

// A content that only has to occur somewhere in its buffer, reached from a
// report of the matcher over that same buffer, is proved by one compare
// where the reported patterns end: the content often is one of them.  When
// the compare fails the walk searches.
int ContentProveAtMatch(const void* data, const Packet* packet, const uint8_t* match_buffer,
                        int match_end) {
    const auto* content = static_cast<const ContentOptionData*>(data);
    int length = 0;
    const uint8_t* buffer = ContentEvalBuffer(content, packet, &length);
    return buffer == match_buffer && ContentMatchesEndingAt(content, buffer, length, match_end) != 0
               ? 1
               : 0;
}

const DetectOptPacketStamp* ContentSeenStamp(const void* data) {
    return &static_cast<const ContentOptionData*>(data)->last_seen;
}

// A content with a replacement that matched queues it (inline only).
int ContentRulesMatched(const void* local_copy) {
    const auto* copy = static_cast<const ContentWalkCopy*>(local_copy);
    if (copy->last_match_offset < 0 || !RuntimePolicyIsInline()) {
        return 0;
    }
    ReplaceQueueAddAt(copy->content, copy->last_match_offset, copy->last_match_buffer);
    return 1;
}

int HexValue(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return toupper(c) - 'A' + 10;
}

// Walks the text between the quotes into `out` (CONTENT_PATTERN_MAX bytes);
// answers the number of bytes.
uint32_t DecodePattern(const char* start, const char* end, uint8_t* out) {
    bool escaped = false;
    bool hex_mode = false;
    int hex_digits = 0;
    int pending = -1;
    uint32_t size = 0;
    const char* block_start = start;
    auto put = [&](uint8_t byte) {
        if (size >= static_cast<uint32_t>(CONTENT_PATTERN_MAX)) {
            ReportParseFatal(
                "ParsePattern() dummy buffer overflow, make a smaller pattern please! (Max size = %d)",
                CONTENT_PATTERN_MAX);
        }
        out[size++] = byte;
    };
    for (const char* p = start; p < end; p++) {
        const char c = *p;
        if (escaped) {
            if (c != '\\' && c != '"' && c != ':' && c != ';') {
                ReportParseFatal("Bad escape sequence starting with \"%s\".", p - 1);
            }
            put(static_cast<uint8_t>(c));
            escaped = false;
            continue;
        }
        if (c == '\\' && !hex_mode) {
            escaped = true;
            continue;
        }
        if (c == '|') {
            if (hex_mode && (hex_digits == 0 || hex_digits % 2 != 0)) {
                ReportParseFatal(
                    "Content hexmode argument has invalid number of hex digits.  The argument '%s' must contain a full even byte string.",
                    block_start);
            }
            hex_mode = !hex_mode;
            hex_digits = 0;
            block_start = p;
            continue;
        }
        if (c == '"') {
            ReportParseFatal("Non-escaped '\"' character!");
        }
        if (hex_mode) {
            if (c == ' ' || c == '\t') {
                continue;
            }
            if (!isxdigit(static_cast<unsigned char>(c))) {
                ReportParseFatal(
                    "What is this \"%c\"(0x%X) doing in your binary buffer?  Valid hex values only please! (0x0 - 0xF) Position: %d",
                    c, static_cast<unsigned>(static_cast<unsigned char>(c)),
                    static_cast<int>(p - start));
            }
            hex_digits++;
            if (pending < 0) {
                pending = HexValue(c);
            } else {
                put(static_cast<uint8_t>(pending * 16 + HexValue(c)));
                pending = -1;
            }
            continue;
        }
        const int value = static_cast<unsigned char>(c);
        if (value < kFirstLiteral || value > kLastLiteral) {
            ReportParseFatal("Character value out of range, try a binary buffer.");
        }
        put(static_cast<uint8_t>(c));
    }
    if (escaped) {
        ReportParseFatal("Backslash escape is not completed.");
    }
    if (hex_mode) {
        ReportParseFatal("Hexmode is not completed.");
    }
    return size;
}

// End of a content's pattern text: the first comma after the closing quote.
const char* PatternTextEnd(const char* text) {
    const char* p = strchr(text, '"');
    if (p == nullptr) {
        return text + strlen(text);
    }
    for (p++; *p != '\0'; p++) {
        if (*p == '\\' && p[1] != '\0') {
            p++;
        } else if (*p == '"') {
            break;
        }
    }
    const char* comma = *p != '\0' ? strchr(p, ',') : nullptr;
    return comma != nullptr ? comma : text + strlen(text);
}

bool AllDigits(const char* text) {
    while (*text == ' ' || *text == '\t') {
        text++;
    }
    if (!isdigit(static_cast<unsigned char>(*text))) {
        return false;
    }
    while (isalnum(static_cast<unsigned char>(*text))) {
        text++;
    }
    while (*text == ' ' || *text == '\t') {
        text++;
    }
    return *text == '\0';
}

void ApplyInlineModifier(char* part, OptTreeNode* rule, int protocol) {
    char* keyword = part + strspn(part, " \t");
    char* argument = keyword + strcspn(keyword, " \t");
    if (*argument != '\0') {
        *argument++ = '\0';
        argument += strspn(argument, " \t");
        size_t length = strlen(argument);
        while (length > 0 && (argument[length - 1] == ' ' || argument[length - 1] == '\t')) {
            argument[--length] = '\0';
        }
    }
    for (const auto& row : kInlineModifiers) {
        if (strcasecmp(keyword, row.keyword) == 0) {
            row.init(*argument != '\0' ? argument : nullptr, rule, protocol);
            return;
        }
    }
    ReportParseFatal("Invalid Content parameter specified!");
}

// The comma-separated modifiers after a pattern; a fast_pattern argument
// <offset>,<length> holds a comma of its own.
void ApplyInlineModifiers(char* text, OptTreeNode* rule, int protocol) {
    char* part = text;
    while (part != nullptr) {
        char* comma = strchr(part, ',');
        if (comma != nullptr) {
            *comma = '\0';
        }
        char* keyword = part + strspn(part, " \t");
        if (comma != nullptr && strncasecmp(keyword, "fast_pattern", strlen("fast_pattern")) == 0 &&
            AllDigits(keyword + strlen("fast_pattern"))) {
            char* second_comma = strchr(comma + 1, ',');
            if (second_comma != nullptr) {
                *second_comma = '\0';
            }
            if (AllDigits(comma + 1)) {
                *comma = ',';
                comma = second_comma;
            } else if (second_comma != nullptr) {
                *second_comma = ',';
            }
        }
        ApplyInlineModifier(part, rule, protocol);
        part = comma != nullptr ? comma + 1 : nullptr;
    }
}

OptionCheckNode* AddContentNode(OptTreeNode* rule, ContentOptionData* content, uint32_t type,
                                OptionEvalFunc eval) {
    OptionCheckNode* node = AddOptionCheckFunc(eval, &rule->opt_func);
    node->option_data = content;
    node->type = type;
    content->option_node = node;
    return node;
}

void ContentMoveToHttpList(OptTreeNode* rule, ContentOptionData* content) {
    if (last_content_list == PLUGIN_PATTERN_MATCH_URI) {
        return;
    }
    Unlink(rule, PLUGIN_PATTERN_MATCH, content);
    AppendToList(rule, PLUGIN_PATTERN_MATCH_URI, content);
    content->kind = CONTENT_KIND_URI;
    if (content->option_node != nullptr) {
        content->option_node->type = RULE_OPTION_TYPE_CONTENT_URI;
        content->option_node->func = UriContentOptionEval;
    }
    last_content_list = PLUGIN_PATTERN_MATCH_URI;
}

void SetHttpBuffer(char* args, OptTreeNode* rule, const char* keyword, uint32_t bit) {
    ContentOptionData* content = ModifierTarget(rule, keyword);
    RefuseArgument(args, keyword);
    content->http_buffers |= bit;
    ContentMoveToHttpList(rule, content);
}

void HttpMethodOptionInit(char* args, OptTreeNode* rule, int) {
    SetHttpBuffer(args, rule, "http_method", HTTP_BUFFER_METHOD);
}
void HttpUriOptionInit(char* args, OptTreeNode* rule, int) {
    SetHttpBuffer(args, rule, "http_uri", HTTP_BUFFER_URI);
}
void HttpHeaderOptionInit(char* args, OptTreeNode* rule, int) {
    SetHttpBuffer(args, rule, "http_header", HTTP_BUFFER_HEADER);
}
void HttpCookieOptionInit(char* args, OptTreeNode* rule, int) {
    SetHttpBuffer(args, rule, "http_cookie", HTTP_BUFFER_COOKIE);
}
void HttpClientBodyOptionInit(char* args, OptTreeNode* rule, int) {
    SetHttpBuffer(args, rule, "http_client_body", HTTP_BUFFER_CLIENT_BODY);
}
void HttpRawUriOptionInit(char* args, OptTreeNode* rule, int) {
    SetHttpBuffer(args, rule, "http_raw_uri", HTTP_BUFFER_RAW_URI);
}
void HttpRawHeaderOptionInit(char* args, OptTreeNode* rule, int) {
    SetHttpBuffer(args, rule, "http_raw_header", HTTP_BUFFER_RAW_HEADER);
}
void HttpRawCookieOptionInit(char* args, OptTreeNode* rule, int) {
    SetHttpBuffer(args, rule, "http_raw_cookie", HTTP_BUFFER_RAW_COOKIE);
}
void HttpStatCodeOptionInit(char* args, OptTreeNode* rule, int) {
    SetHttpBuffer(args, rule, "http_stat_code", HTTP_BUFFER_STAT_CODE);
}
void HttpStatMsgOptionInit(char* args, OptTreeNode* rule, int) {
    SetHttpBuffer(args, rule, "http_stat_msg", HTTP_BUFFER_STAT_MSG);
}

int ParseWindowValue(char* args, OptTreeNode* rule, const char* keyword,
                     ContentOptionData** content) {
    *content = ModifierTarget(rule, keyword);
    if (args == nullptr || *args == '\0') {
        ReportParseFatal("Missing argument to '%s' option", keyword);
    }
    return ContentParseOffsetValue(args, keyword);
}

void MarkRelative(ContentOptionData* content) {
    if (last_content_list != PLUGIN_PATTERN_MATCH) {
        return;
    }
    content->relative = 1;
    if (content->option_node != nullptr) {
        content->option_node->relative = 1;
    }
}

void OffsetOptionInit(char* args, OptTreeNode* rule, int) {
    ContentOptionData* content = nullptr;
    const int value = ParseWindowValue(args, rule, "offset", &content);
    content->offset = value;
}

void DepthOptionInit(char* args, OptTreeNode* rule, int) {
    ContentOptionData* content = nullptr;
    const int value = ParseWindowValue(args, rule, "depth", &content);
    if (value != 0 && value < static_cast<int>(content->pattern_size)) {
        ReportParseFatal("The depth (%d) is less than the size of the content(%u)!", value,
                         content->pattern_size);
    }
    content->depth = value;
}

void DistanceOptionInit(char* args, OptTreeNode* rule, int) {
    ContentOptionData* content = nullptr;
    const int value = ParseWindowValue(args, rule, "distance", &content);
    content->distance = value;
    MarkRelative(content);
}

void WithinOptionInit(char* args, OptTreeNode* rule, int) {
    ContentOptionData* content = nullptr;
    const int value = ParseWindowValue(args, rule, "within", &content);
    // Compared unsigned, as written: a negative within passes.
    if (static_cast<uint32_t>(value) < content->pattern_size) {
        ReportParseFatal("within (%d) is smaller than size of pattern", value);
    }
    content->within = value;
    MarkRelative(content);
}

void NocaseOptionInit(char* args, OptTreeNode* rule, int) {
    ContentOptionData* content = ModifierTarget(rule, "nocase");
    RefuseArgument(args, "nocase");
    for (uint32_t i = 0; i < content->pattern_size; i++) {
        content->pattern_buf[i] = static_cast<uint8_t>(toupper(content->pattern_buf[i]));
    }
    content->nocase = 1;
    content->search = ContentSearchNocase;
    ContentPrepareSearch(content);
}

void RawbytesOptionInit(char* args, OptTreeNode* rule, int) {
    ContentOptionData* content = ModifierTarget(rule, "rawbytes");
    RefuseArgument(args, "rawbytes");
    content->rawbytes = 1;
}

bool RuleHasFastPattern(OptTreeNode* rule) {
    for (int slot :
         {static_cast<int>(PLUGIN_PATTERN_MATCH), static_cast<int>(PLUGIN_PATTERN_MATCH_URI)}) {
        for (ContentOptionData* c = ListHead(rule, slot); c != nullptr; c = c->next) {
            if (c->fp != 0) {
                return true;
            }
        }
    }
    return false;
}

[[noreturn]] void FastPatternInvalid(const char* args, const ContentOptionData* content) {
    ReportParseFatal(
        "Rule option \"fast_pattern\": Invalid parameter: \"%s\".  Valid parameters are: \"only\" | <offset>,<length>.  Offset and length must be integers less than 65536, offset cannot be negative, length must be positive and (offset + length) must evaluate to less than or equal to the actual pattern length.  Pattern length: %u",
        args, content->pattern_size);
}

// "<offset>,<length>", each with the base its text says (0x hex, 0 octal).
void ParseFastPatternRange(const char* args, ContentOptionData* content) {
    char* end = nullptr;
    errno = 0;
    const long offset = strtol(args, &end, 0);
    while (*end == ' ' || *end == '\t') {
        end++;
    }
    if (errno != 0 || *end != ',' || offset < 0 || offset >= kFastPatternLimit) {
        FastPatternInvalid(args, content);
    }
    const char* second = end + 1;
    const long length = strtol(second, &end, 0);
    while (*end == ' ' || *end == '\t') {
        end++;
    }
    if (errno != 0 || end == second || *end != '\0' || length <= 0 || length >= kFastPatternLimit ||
        offset + length > static_cast<long>(content->pattern_size)) {
        FastPatternInvalid(args, content);
    }
    content->fp_offset = static_cast<uint16_t>(offset);
    content->fp_length = static_cast<uint16_t>(length);
}

void FastPatternOptionInit(char* args, OptTreeNode* rule, int) {
    ContentOptionData* content = ModifierTarget(rule, "fast_pattern");
    if (content->fp != 0) {
        ReportParseFatal(
            "Cannot set fast_pattern modifier more than once for the same \"content\".");
    }
    if (RuleHasFastPattern(rule)) {
        ReportParseFatal("Can only use the fast_pattern modifier once in a rule.");
    }
    content->fp = 1;
    if (args == nullptr || *args == '\0') {
        return;
    }
    if (isdigit(static_cast<unsigned char>(*args))) {
        ParseFastPatternRange(args, content);
    } else if (strcasecmp(args, "only") == 0) {
        content->fp_only = 1;
    } else {
        FastPatternInvalid(args, content);
    }
}

// A replacement is heard only under an inline policy: the one
// runtime_policy_id selects in the configuration being read, which is the
// default policy while rules are read, whichever policy's file holds them.
bool ReplaceHeard() {
    const VeltoConfig* config = parse_config;
    if (config == nullptr || runtime_policy_id >= config->num_policies) {
        return false;
    }
    const PolicyConfig* policy = config->policies[runtime_policy_id];
    return policy != nullptr && policy->policy_mode == POLICY_MODE_INLINE;
}

void ReplaceOptionInit(char* args, OptTreeNode* rule, int) {
    if (!ReplaceHeard()) {
        return;
    }
    if (last_content_list == PLUGIN_PATTERN_MATCH_URI &&
        ListHead(rule, PLUGIN_PATTERN_MATCH_URI) != nullptr) {
        ReportParseFatal(
            PositionLayout::kParenArrow,
            "\"replace\" option is not supported with uricontent, nor in conjunction with http_uri, http_header, http_method http_cookie,http_raw_uri, http_raw_header, or http_raw_cookie modifiers.\n");
    }
    if (ListHead(rule, PLUGIN_PATTERN_MATCH) == nullptr) {
        ReportParseFatal(
            PositionLayout::kParenArrow,
            "Please place \"content\" rules before depth, nocase, replace or offset modifiers.\n");
    }
    ReplaceOptionParse(args, rule);
}

void NewContent(char* args, OptTreeNode* rule, int slot) {
    ContentOptionNew(rule, slot);
    last_content_list = slot;
    if (args == nullptr || *args == '\0') {
        ReportParseFatal("No Content Pattern specified!");
    }
}

void ContentOptionInit(char* args, OptTreeNode* rule, int protocol) {
    NewContent(args, rule, PLUGIN_PATTERN_MATCH);
    char* end = const_cast<char*>(PatternTextEnd(args));
    const bool has_modifiers = *end == ',';
    *end = '\0';
    ParsePattern(args, rule, PLUGIN_PATTERN_MATCH);
    ContentOptionData* content = LastContent(rule, PLUGIN_PATTERN_MATCH);
    content->kind = CONTENT_KIND_NORMAL;
    OptionCheckNode* node =
        AddContentNode(rule, content, RULE_OPTION_TYPE_CONTENT, ContentOptionEval);
    if (has_modifiers) {
        ApplyInlineModifiers(end + 1, rule, protocol);
    }
    if (content->relative != 0) {
        node->relative = 1;
    }
}

void UriContentOptionInit(char* args, OptTreeNode* rule, int) {
    NewContent(args, rule, PLUGIN_PATTERN_MATCH_URI);
    ParsePattern(args, rule, PLUGIN_PATTERN_MATCH_URI);
    ContentOptionData* content = LastContent(rule, PLUGIN_PATTERN_MATCH_URI);
    content->http_buffers |= HTTP_BUFFER_URI;
    content->kind = CONTENT_KIND_URI;
    AddContentNode(rule, content, RULE_OPTION_TYPE_CONTENT_URI, UriContentOptionEval);
}

void ContentCheckHttpModifiers(const ContentOptionData* content) {
    if (IsPreprocRegistered(kHttpInspectPreprocId) == 0) {
        ReportParseFatal(
            "Please enable the HTTP Inspect preprocessor before using the http content modifiers");
    }
    if (content->replace_buf != nullptr) {
        ReportParseFatal(
            "\"replace\" option is not supported in conjunction with http content modifiers");
    }
    if (content->rawbytes != 0) {
        ReportParseFatal(
            "Cannot use 'rawbytes' and http content as modifiers for the same \"content\"");
    }
    const uint32_t mask = content->http_buffers;
    if ((mask & HTTP_BUFFER_URI) != 0 && (mask & HTTP_BUFFER_RAW_URI) != 0) {
        ReportParseFatal(
            "Cannot use 'http_uri' and 'http_raw_uri' modifiers for the same \"content\"");
    }
    if ((mask & HTTP_BUFFER_HEADER) != 0 && (mask & HTTP_BUFFER_RAW_HEADER) != 0) {
        ReportParseFatal(
            "Cannot use 'http_header' and 'http_raw_header' modifiers for the same \"content\"");
    }
    if ((mask & HTTP_BUFFER_COOKIE) != 0 && (mask & HTTP_BUFFER_RAW_COOKIE) != 0) {
        ReportParseFatal(
            "Cannot use 'http_cookie' and 'http_raw_cookie' modifiers for the same \"content\"");
    }
}

void CheckFastPattern(const ContentOptionData* content, uint32_t type) {
    if (type == RULE_OPTION_TYPE_CONTENT_URI && content->fp != 0 &&
        (content->http_buffers & HTTP_BUFFERS_WITH_MATCHER) == 0) {
        ReportParseFatal(
            "Cannot use the fast_pattern content modifier for a lone http cookie/http raw uri /http raw header /http raw cookie /status code / status msg buffer content.");
    }
    if (content->fp == 0) {
        return;
    }
    if (content->relative != 0 || content->offset != 0 || content->depth != 0) {
        if (content->exception_flag != 0) {
            ReportParseFatal(
                "Cannot use the fast_pattern modifier for negated, relative or non-zero offset/depth content searches.");
        }
        if (content->fp_only != 0) {
            ReportParseFatal(
                "Fast pattern only contents cannot be relative or have non-zero offset/depth content modifiers.");
        }
    }
    if (content->fp_only != 0 && content->replace_buf != nullptr) {
        ReportParseFatal("Fast pattern only contents cannot use replace modifier.");
    }
    if (content->fp_only != 0 && content->exception_flag != 0) {
        ReportParseFatal("Fast pattern only contents cannot be negated.");
    }
}

void ShareContent(OptTreeNode* rule, OptionCheckNode* node) {
    auto* content = static_cast<ContentOptionData*>(node->option_data);
    void* existing = nullptr;
    if (DetectOptTableAdd(node->type, content, &existing) != 0 || existing == nullptr ||
        existing == content) {
        return;
    }
    const int slot = node->type == RULE_OPTION_TYPE_CONTENT_URI ? PLUGIN_PATTERN_MATCH_URI
                                                                : PLUGIN_PATTERN_MATCH;
    const bool was_head = rule->ds_list[slot] == content;
    Unlink(rule, slot, content);
    if (was_head) {
        rule->ds_list[slot] = existing;
    }
    FreeOwned(content);
    node->option_data = existing;
}

// The case fold of nocase patterns, as the case-insensitive search applies
// it: only a-z change.
uint8_t FoldedByte(uint8_t byte) {
    return byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - ('a' - 'A')) : byte;
}

bool InsideBuffer(uintptr_t position, uintptr_t start, uintptr_t end) {
    return position >= start && position < end;
}

}  // namespace

void ContentOptionSetup() {
    for (const RuleOptionDescriptor& option : kContentOptions) {
        RegisterRuleOptionDescriptor(option);
    }
}

ContentOptionData* ContentOptionNew(OptTreeNode* rule, int slot) {
    auto* content = static_cast<ContentOptionData*>(ZeroAllocLines(sizeof(ContentOptionData)));
    content->last_match_offset = -1;
    AppendToList(rule, slot, content);
    return content;
}

void ContentOptionFree(ContentOptionData* content) {
    if (content == nullptr) {
        return;
    }
    Unlink(nullptr, 0, content);
    FreeOwned(content);
}

void ContentOptionFreeList(ContentOptionData* list) {
    while (list != nullptr) {
        ContentOptionData* next = list->next;
        FreeOwned(list);
        list = next;
    }
}

void ContentPrepareSearch(ContentOptionData* content) {
    free(content->skip_stride);
    free(content->shift_stride);
    const int size = static_cast<int>(content->pattern_size);
    content->skip_stride = bm_skip_table_new(content->pattern_buf, size);
    content->shift_stride = bm_shift_table_new(content->pattern_buf, size);
}

uint32_t ContentJumpSize(const uint8_t* pattern, uint32_t length) {
    // Length less the longest proper border (a prefix that is also a
    // suffix), from the prefix function: moving on by that much after a
    // match never skips an occurrence overlapping the one just found.
    uint32_t border[CONTENT_PATTERN_MAX] = {};
    for (uint32_t i = 1; i < length; i++) {
        uint32_t k = border[i - 1];
        while (k > 0 && pattern[i] != pattern[k]) {
            k = border[k - 1];
        }
        border[i] = pattern[i] == pattern[k] ? k + 1 : 0;
    }
    return length == 0 ? 0 : length - border[length - 1];
}

int ContentParseOffsetValue(const char* text, const char* keyword) {
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno == ERANGE) {
        ReportParseFatal("Range problem on '%s' value.", keyword);
    }
    while (*end == ' ' || *end == '\t') {
        end++;
    }
    if (end == text || *end != '\0') {
        ReportParseFatal("Invalid '%s' format.", keyword);
    }
    if (value < -kOffsetLimit || value > kOffsetLimit) {
        ReportParseFatal("'%s' must in -65535:65535", keyword);
    }
    return static_cast<int>(value);
}

void ParsePattern(const char* text, OptTreeNode* rule, int slot) {
    if (text == nullptr) {
        ReportParseFatal("ParsePattern Got Null enclosed in quotation marks (\")!");
    }
    ContentOptionData* content = LastContent(rule, slot);
    while (isspace(static_cast<unsigned char>(*text))) {
        text++;
    }
    if (*text == '!') {
        content->exception_flag = 1;
        text++;
        while (isspace(static_cast<unsigned char>(*text))) {
            text++;
        }
    }
    const char* close = strrchr(text, '"');
    if (*text != '"' || close == text) {
        ReportParseFatal("Content data needs to be enclosed in quotation marks (\")!");
    }
    for (const char* p = close + 1; *p != '\0'; p++) {
        if (!isspace(static_cast<unsigned char>(*p))) {
            ReportParseFatal(
                "Bad data (possibly due to missing semicolon) after trailing double quote.");
        }
    }
    if (close == text + 1) {
        ReportParseFatal("Bad pattern length!");
    }
    uint8_t bytes[CONTENT_PATTERN_MAX];
    const uint32_t size = DecodePattern(text + 1, close, bytes);
    if (size == 0) {
        ReportParseFatal("Bad pattern length!");
    }
    free(content->pattern_buf);
    content->pattern_buf = static_cast<uint8_t*>(ZeroAlloc(size + 1));
    memcpy(content->pattern_buf, bytes, size);
    content->pattern_size = size;
    content->search = ContentSearchCase;
    ContentPrepareSearch(content);
    content->match_delta = ContentJumpSize(content->pattern_buf, size);
}

void ContentOptionFinalize(OptTreeNode* rule) {
    for (OptionCheckNode* node = rule->opt_func; node != nullptr; node = node->next) {
        if (node->type != RULE_OPTION_TYPE_CONTENT && node->type != RULE_OPTION_TYPE_CONTENT_URI) {
            continue;
        }
        const auto* content = static_cast<const ContentOptionData*>(node->option_data);
        CheckFastPattern(content, node->type);
        if (node->type == RULE_OPTION_TYPE_CONTENT_URI) {
            ContentCheckHttpModifiers(content);
        }
        ShareContent(rule, node);
    }
    last_content_list = PLUGIN_PATTERN_MATCH;
}

uint32_t ContentOptionHash(const void* data) {
    const auto* c = static_cast<const ContentOptionData*>(data);
    uint32_t a = static_cast<uint32_t>(c->offset);
    uint32_t b = static_cast<uint32_t>(c->depth);
    uint32_t h = static_cast<uint32_t>(c->distance);
    DetectOptHashMix(a, b, h);
    a += static_cast<uint32_t>(c->within);
    b += static_cast<uint32_t>(c->rawbytes);
    h += static_cast<uint32_t>(c->nocase);
    DetectOptHashMix(a, b, h);
    a += static_cast<uint32_t>(c->relative);
    b += c->http_buffers;
    h += static_cast<uint32_t>(c->kind);
    DetectOptHashMix(a, b, h);
    a += c->pattern_size;
    b += c->replace_size;
    h += c->match_delta;
    DetectOptHashMix(a, b, h);
    a += c->exception_flag;
    b += static_cast<uint32_t>(c->fp) | static_cast<uint32_t>(c->fp_only) << 8;
    h += static_cast<uint32_t>(c->fp_offset) << 16 | c->fp_length;
    DetectOptHashMix(a, b, h);
    auto fold = [&](const uint8_t* bytes, uint32_t size) {
        for (uint32_t i = 0; i < size; i += sizeof(uint32_t)) {
            uint32_t word = 0;
            memcpy(&word, bytes + i, size - i < sizeof(word) ? size - i : sizeof(word));
            a += word;
            DetectOptHashMix(a, b, h);
        }
    };
    fold(c->pattern_buf, c->pattern_size);
    if (c->replace_buf != nullptr) {
        fold(c->replace_buf, c->replace_size);
    }
    DetectOptHashFinal(a, b, h);
    return h;
}

int ContentOptionCompare(const void* left, const void* right) {
    const auto* a = static_cast<const ContentOptionData*>(left);
    const auto* b = static_cast<const ContentOptionData*>(right);
    if (a->kind != b->kind || a->pattern_size != b->pattern_size || a->nocase != b->nocase) {
        return 1;
    }
    // Case-insensitive patterns are stored upper-cased: bytewise equal is
    // equal ignoring case.
    const bool same_pattern = memcmp(a->pattern_buf, b->pattern_buf, a->pattern_size) == 0;
    if (!same_pattern || a->replace_size != b->replace_size) {
        return 1;
    }
    if (a->replace_size != 0 && memcmp(a->replace_buf, b->replace_buf, a->replace_size) != 0) {
        return 1;
    }
    const bool same_fields =
        a->exception_flag == b->exception_flag && a->offset == b->offset && a->depth == b->depth &&
        a->distance == b->distance && a->within == b->within && a->rawbytes == b->rawbytes &&
        a->relative == b->relative && a->http_buffers == b->http_buffers &&
        a->search == b->search && a->match_delta == b->match_delta && a->fp == b->fp &&
        a->fp_only == b->fp_only && a->fp_offset == b->fp_offset && a->fp_length == b->fp_length;
    return same_fields ? 0 : 1;
}

void ContentOptionCopy(const ContentOptionData* source, ContentOptionData* copy) {
    *copy = *source;
    copy->prev = nullptr;
    copy->next = nullptr;
    copy->option_node = nullptr;
    copy->last_match_offset = -1;
    copy->last_match_buffer = nullptr;
}

bool IsContentEvalFunc(DetectOptEvalFunc func) {
    return func == ContentOptionEval || func == UriContentOptionEval;
}

namespace {

// The search of ContentSearch, relative to the cursor when `relative` is
// set rather than when the record says so.
int SearchIn(const uint8_t* buffer, int length, const ContentOptionData* content, int nocase,
             int relative) {
    // Positions as offsets from the buffer start: the cursor may point into
    // another buffer (a relative content after a match elsewhere).
    const auto base = reinterpret_cast<uintptr_t>(buffer);
    int64_t start = 0;
    int64_t remaining = length;
    if (relative != 0 && detection_cursor != nullptr) {
        start = static_cast<int64_t>(reinterpret_cast<uintptr_t>(detection_cursor) - base);
        remaining = length - start;
    } else if (relative == 0) {
        detection_cursor = nullptr;
    }
    const int64_t shift = content->distance != 0 ? content->distance : content->offset;
    remaining -= shift;
    if (content->within != 0) {
        if (remaining >= content->within) {
            remaining = content->within;
        } else if (remaining < static_cast<int64_t>(content->pattern_size)) {
            return -1;
        }
    }
    start += shift;
    if (!InsideBuffer(base + static_cast<uintptr_t>(start), base,
                      base + static_cast<uintptr_t>(length)) ||
        start < 0 || remaining < 0) {
        return -1;
    }
    const int64_t limit = remaining < length ? remaining : length;
    const int64_t window = content->depth > 0 && content->depth < limit ? content->depth : limit;
    if (start + window > length) {
        return 0;
    }
    const uint8_t* from = buffer + start;
    const int n = static_cast<int>(window);
    const int m = static_cast<int>(content->pattern_size);
    return nocase != 0 ? bm_search_nocase(from, n, content->pattern_buf, m, content->skip_stride,
                                          content->shift_stride)
                       : bm_search(from, n, content->pattern_buf, m, content->skip_stride,
                                   content->shift_stride);
}

// The evaluation of ContentOptionEval, searching relative to the cursor when
// `relative` is set.
int EvaluateContent(const ContentOptionData* content, Packet* packet, int relative,
                    MatchPlace place) {
    int length = 0;
    const uint8_t* buffer = ContentEvalBuffer(content, packet, &length);
    if (buffer == nullptr) {
        return 0;
    }
    const int nocase = content->search == ContentSearchNocase ? 1 : 0;
    const int found = SearchIn(buffer, length, content, nocase, relative);
    if (found < 0 || found == content->exception_flag) {
        return 0;
    }
    if (content->replace_buf != nullptr && found == 1) {
        const int64_t offset =
            detection_cursor - buffer - static_cast<int64_t>(content->pattern_size);
        if (offset < 0) {
            return 0;
        }
        *place.offset = static_cast<int32_t>(offset);
        *place.buffer = buffer;
    }
    return 1;
}

}  // namespace

int ContentSearch(const uint8_t* buffer, int length, ContentOptionData* content, int nocase) {
    return SearchIn(buffer, length, content, nocase, content->relative);
}

int ContentSearchCase(const uint8_t* buffer, int length, ContentOptionData* content) {
    return ContentSearch(buffer, length, content, 0);
}

int ContentSearchNocase(const uint8_t* buffer, int length, ContentOptionData* content) {
    return ContentSearch(buffer, length, content, 1);
}

const uint8_t* ContentEvalBuffer(const ContentOptionData* content, const Packet* packet,
                                 int* length) {
    if ((packet->flags & PKT_ALT_DECODE) != 0 && content->rawbytes == 0) {
        *length = packet->alternate_size;
        return decode_buffer;
    }
    if ((packet->flags & PKT_RESPONSE_BODY) != 0) {
        const uint8_t* payload_end = packet->payload + packet->payload_size;
        if (file_data_ptr == nullptr || file_data_ptr > payload_end) {
            return nullptr;
        }
        const int rest = static_cast<int>(payload_end - file_data_ptr);
        *length = rest < packet->alternate_size ? rest : packet->alternate_size;
        return file_data_ptr;
    }
    *length = packet->payload_size;
    return packet->payload;
}

int ContentOptionEval(void* option_data, Packet* packet) {
    auto* content = static_cast<ContentOptionData*>(option_data);
    return EvaluateContent(content, packet, content->relative,
                           {&content->last_match_offset, &content->last_match_buffer});
}

bool ContentProvableAtMatch(const ContentOptionData* content) {
    return content->relative == 0 && content->offset == 0 && content->depth == 0 &&
           content->distance == 0 && content->within == 0 && content->exception_flag == 0 &&
           content->replace_buf == nullptr;
}

int ContentMatchesEndingAt(const ContentOptionData* content, const uint8_t* buffer, int length,
                           int end) {
    const int64_t start = static_cast<int64_t>(end) - content->pattern_size;
    if (start < 0 || end > length) {
        return 0;
    }
    const uint8_t* at = buffer + start;
    const uint8_t* pattern = content->pattern_buf;
    if (content->nocase != 0) {
        for (uint32_t i = 0; i < content->pattern_size; i++) {
            if (FoldedByte(at[i]) != pattern[i]) {
                return 0;
            }
        }
    } else if (memcmp(at, pattern, content->pattern_size) != 0) {
        return 0;
    }
    detection_cursor = buffer + end;
    return 1;
}

int UriContentOptionEval(void* option_data, Packet* packet) {
    auto* content = static_cast<ContentOptionData*>(option_data);
    const int count = packet->http_buffer_count < HTTP_BUFFER_COUNT ? packet->http_buffer_count
                                                                    : HTTP_BUFFER_COUNT;
    for (int i = 0; i < count; i++) {
        const HttpBuffer& http = http_buffers[i];
        if (http.buf == nullptr || http.length == 0 || (content->http_buffers & (1u << i)) == 0) {
            continue;
        }
        detection_cursor = nullptr;
        const int found = content->search(http.buf, http.length, content);
        if (found < 0) {
            continue;
        }
        if (found != content->exception_flag) {
            return 1;
        }
    }
    return 0;
}

int ContentOptionCanResearch(const ContentOptionData* content, const uint8_t* entry_cursor,
                             const uint8_t* next_start, const uint8_t* buffer_start) {
    const uint8_t* base = entry_cursor != nullptr ? entry_cursor : buffer_start;
    const int64_t moved = next_start - base;
    const int64_t reach = moved + static_cast<int64_t>(content->pattern_size);
    if ((content->within != 0 && content->within < reach) ||
        (content->depth != 0 && content->depth < reach)) {
        return 0;
    }
    return (content->distance == 0 || moved <= content->distance) &&
                   (content->offset == 0 || moved <= content->offset)
               ? 1
               : 0;
}
