// Fast-pattern selection, the port groups and the compilation of their
// matchers (see fpcreate.h).  The detection settings and `config detection`
// are detection_settings.cc's.
#include "fpcreate.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "detection-plugins/detection_options.h"
#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_dynamic_option.h"
#include "detection-plugins/vp_flow.h"
#include "detection-plugins/vp_ip_proto.h"
#include "detection-plugins/vp_preprocopt.h"
#include "detection_filter.h"
#include "event_filter.h"
#include "kvutil/kvghash.h"
#include "kvutil/kvlist.h"
#include "kvutil/mpse.h"
#include "kvutil/port_table.h"
#include "kvutil/rule_index_map.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser.h"
#include "port_rule_map.h"
#include "rules.h"
#include "signature.h"
#include "tag.h"
#include "velto_config.h"
#include "wire.h"

namespace {
constexpr size_t kPatternTextSize = 1024;
// Rendered patterns are cut here, leaving room for the closing note.
constexpr size_t kPatternTextLimit = 960;

bool IsContentNode(const OptionCheckNode* node, int list_kind) {
    const uint32_t wanted =
        list_kind == FP_CONTENT_LIST ? RULE_OPTION_TYPE_CONTENT : RULE_OPTION_TYPE_CONTENT_URI;
    return node->type == wanted && node->option_data != nullptr;
}

// Negated contents can stand as fast patterns only when a match anywhere
// proves their absence everywhere: case-insensitive, absolute, unbounded.
bool NegatedQualifies(const ContentOptionData* content) {
    return content->nocase != 0 && content->relative == 0 && content->offset == 0 &&
           content->depth == 0;
}

}  // namespace

int fpSkipNullPrefix(const uint8_t* bytes, int length, const uint8_t** start) {
    int skipped = 0;
    while (skipped < length && bytes[skipped] == 0) {
        skipped++;
    }
    if (start != nullptr) {
        *start = skipped < length ? bytes + skipped : nullptr;
    }
    return length - skipped;
}

ContentOptionData* fpSelectContentFastPattern(OptTreeNode* rule, int list_kind) {
    ContentOptionData* longest = nullptr;
    int longest_size = 0;
    ContentOptionData* longest_zero = nullptr;
    ContentOptionData* negated = nullptr;
    ContentOptionData* negated_zero = nullptr;
    for (OptionCheckNode* node = rule->opt_func; node != nullptr; node = node->next) {
        if (!IsContentNode(node, list_kind)) {
            continue;
        }
        auto* content = static_cast<ContentOptionData*>(node->option_data);
        if (content->fp != 0) {
            return content;
        }
        if (content->pattern_size == 0) {
            continue;
        }
        if (content->http_buffers != 0 &&
            (content->http_buffers & HTTP_BUFFERS_WITH_MATCHER) == 0) {
            continue;
        }
        if (content->exception_flag != 0 && !NegatedQualifies(content)) {
            continue;
        }
        const int trimmed = fpSkipNullPrefix(content->pattern_buf,
                                             static_cast<int>(content->pattern_size), nullptr);
        if (content->exception_flag != 0) {
            (trimmed != 0 ? negated : negated_zero) = content;
        } else if (trimmed == 0) {
            if (longest_zero == nullptr || content->pattern_size > longest_zero->pattern_size) {
                longest_zero = content;
            }
        } else if (trimmed > longest_size) {
            longest = content;
            longest_size = trimmed;
        }
    }
    if (longest != nullptr) {
        return longest;
    }
    if (longest_zero != nullptr) {
        return longest_zero;
    }
    return negated != nullptr ? negated : negated_zero;
}

namespace {

void FreeCandidates(FastPatternCandidate* list) {
    while (list != nullptr) {
        FastPatternCandidate* next = list->next;
        free(list->bytes);
        free(list);
        list = next;
    }
}

// A new content record standing for the candidate: its own copy of the
// bytes, found by the matcher alone (no search tables).
ContentOptionData* ContentOfCandidate(const FastPatternCandidate* candidate, int list_kind) {
    auto* content = static_cast<ContentOptionData*>(ZeroAlloc(sizeof(ContentOptionData)));
    content->kind = list_kind == FP_URI_CONTENT_LIST ? CONTENT_KIND_URI : CONTENT_KIND_NORMAL;
    // A library's URI-list candidate names no HTTP buffer: the URI's.
    content->http_buffers = list_kind == FP_URI_CONTENT_LIST ? HTTP_BUFFER_URI : 0;
    content->pattern_size = candidate->length;
    content->pattern_buf = static_cast<uint8_t*>(ZeroAlloc(candidate->length + 1));
    if (candidate->length != 0) {
        memcpy(content->pattern_buf, candidate->bytes, candidate->length);
    }
    content->nocase = candidate->nocase;
    content->exception_flag = candidate->negated;
    content->fp = candidate->fast_pattern;
    content->fp_only = candidate->fast_pattern_only;
    content->fp_offset = candidate->fast_pattern_offset;
    content->fp_length = candidate->fast_pattern_length;
    content->last_match_offset = -1;
    return content;
}

int TrimmedLength(const uint8_t* bytes, uint32_t length) {
    return fpSkipNullPrefix(bytes, static_cast<int>(length), nullptr);
}

// The packet direction a rule's flow option names (PKT_FROM_SERVER for
// to_client, PKT_FROM_CLIENT for to_server), or 0.
int FlowDirectionOf(const OptTreeNode* rule) {
    const auto* flow = static_cast<const FlowData*>(rule->ds_list[PLUGIN_CLIENTSERVER]);
    if (flow == nullptr) {
        return 0;
    }
    if (flow->to_client != 0) {
        return PKT_FROM_SERVER;
    }
    return flow->to_server != 0 ? PKT_FROM_CLIENT : 0;
}

// Appends the candidates of `list` to `*tail` as fast-pattern-only records.
void AppendOptionPatterns(FastPatternCandidate* list, ContentOptionData*** tail) {
    for (const FastPatternCandidate* c = list; c != nullptr; c = c->next) {
        ContentOptionData* content = ContentOfCandidate(c, FP_CONTENT_LIST);
        content->fp = 1;
        content->fp_only = 1;
        **tail = content;
        *tail = &content->next;
    }
    FreeCandidates(list);
}

}  // namespace

ContentOptionData* fpSelectSoFastPattern(DynamicOptionData* provider, int list_kind) {
    FastPatternCandidate* list = nullptr;
    if (provider == nullptr || provider->fast_pattern == nullptr ||
        provider->fast_pattern(provider->rule, list_kind, &list) != 0) {
        FreeCandidates(list);
        return nullptr;
    }
    const FastPatternCandidate* chosen = nullptr;
    const FastPatternCandidate* longest_zero = nullptr;
    int longest = 0;
    for (const FastPatternCandidate* c = list; c != nullptr; c = c->next) {
        if (c->fast_pattern != 0) {
            chosen = c;
            break;
        }
        if (c->length == 0 || c->negated != 0) {
            continue;
        }
        const int trimmed = TrimmedLength(c->bytes, c->length);
        if (trimmed > longest) {
            chosen = c;
            longest = trimmed;
        } else if (trimmed == 0 && (longest_zero == nullptr || c->length > longest_zero->length)) {
            longest_zero = c;
        }
    }
    if (chosen == nullptr) {
        chosen = longest_zero;
    }
    ContentOptionData* content =
        chosen != nullptr ? ContentOfCandidate(chosen, list_kind) : nullptr;
    FreeCandidates(list);
    if (content != nullptr) {
        content->next = provider->fast_pattern_contents;
        provider->fast_pattern_contents = content;
    }
    return content;
}

int fpGetOptionPatterns(OptTreeNode* rule, ContentOptionData** list) {
    *list = nullptr;
    ContentOptionData** tail = list;
    DynamicOptionData* provider = DynamicOptionOf(rule);
    if (provider != nullptr) {
        FastPatternCandidate* candidates = nullptr;
        if (provider->pattern_getter != nullptr &&
            provider->pattern_getter(provider->rule, &candidates) == 0) {
            AppendOptionPatterns(candidates, &tail);
        } else {
            FreeCandidates(candidates);
        }
        return *list != nullptr ? 0 : -1;
    }
    const int direction = FlowDirectionOf(rule);
    for (OptionCheckNode* node = rule->opt_func; node != nullptr; node = node->next) {
        if (node->type != RULE_OPTION_TYPE_PREPROCESSOR) {
            continue;
        }
        FastPatternCandidate* candidates = nullptr;
        if (PreprocOptionFastPattern(node->option_data, static_cast<int>(rule->proto), direction,
                                     &candidates) == 0) {
            AppendOptionPatterns(candidates, &tail);
        } else {
            FreeCandidates(candidates);
        }
    }
    return *list != nullptr ? 0 : -1;
}

int fpOptionPatternsBetter(const ContentOptionData* chosen, const ContentOptionData* list) {
    if (chosen == nullptr || chosen->pattern_size == 0 ||
        (chosen->http_buffers != 0 && (chosen->http_buffers & HTTP_BUFFERS_WITH_MATCHER) == 0) ||
        (chosen->exception_flag != 0 && !NegatedQualifies(chosen))) {
        return 1;
    }
    const int chosen_length = TrimmedLength(chosen->pattern_buf, chosen->pattern_size);
    for (const ContentOptionData* p = list; p != nullptr; p = p->next) {
        const int length = TrimmedLength(p->pattern_buf, p->pattern_size);
        if (p->exception_flag == 0 && (chosen->exception_flag != 0 || length > chosen_length)) {
            return 1;
        }
        if (p->exception_flag != 0 && chosen->exception_flag != 0 && length > chosen_length) {
            return 1;
        }
    }
    return 0;
}

void fpFreeDynamicOptionData(void* data) {
    auto* record = static_cast<DynamicOptionData*>(data);
    if (record == nullptr) {
        return;
    }
    ContentOptionFreeList(record->fast_pattern_contents);
    free(record);
}

const char* fpPatternToText(const uint8_t* bytes, int length) {
    static char text[kPatternTextSize];
    size_t used = 0;
    bool in_block = false;
    text[0] = '\0';
    if (bytes == nullptr || length <= 0) {
        return text;
    }
    text[used++] = '"';
    for (int i = 0; i < length && used < kPatternTextLimit; i++) {
        const int c = bytes[i];
        const bool plain = isprint(c) != 0 && c != ' ' && c != '"' && c != ';' && c != '|';
        if (plain) {
            if (in_block) {
                text[used - 1] = '|';  // the block's last blank closes it
                in_block = false;
            }
            text[used++] = static_cast<char>(c);
            continue;
        }
        if (!in_block) {
            text[used++] = '|';
            in_block = true;
        }
        used += static_cast<size_t>(snprintf(text + used, sizeof(text) - used, "%02X ", c));
    }
    if (in_block) {
        text[used - 1] = '|';
    }
    if (used >= kPatternTextLimit) {
        used = kPatternTextLimit;
        snprintf(text + used, sizeof(text) - used, " ... \" (pattern too large)");
        return text;
    }
    text[used++] = '"';
    text[used] = '\0';
    return text;
}

void fpFreeDetectionTables(VeltoConfig* config) {
    DetectOptTableFree(config);
    DetectOptTreeTableFree(config);
    for (PtrList*& list : config->ip_proto_rules) {
        ptrlist_free(list);  // the rules belong to otn_map
        list = nullptr;
    }
    for (PortRuleMap** map : {&config->tcp_rule_map, &config->udp_rule_map, &config->ip_rule_map,
                              &config->icmp_rule_map}) {
        PortRuleMapFree(*map);
        *map = nullptr;
    }
}

void fpPrintRuleMapEventStats(const VeltoConfig* config) {
    if (config == nullptr || config->detection == nullptr || config->detection->debug == 0) {
        return;
    }
    const struct {
        const char* title;
        const PortRuleMap* map;
    } maps[] = {
        {"** TCP Event Stats --\n", config->tcp_rule_map},
        {"** UDP Event Stats --\n", config->udp_rule_map},
        {"** ICMP Event Stats --\n", config->icmp_rule_map},
        {"** IP Event Stats --\n", config->ip_rule_map},
    };
    ReportInfo("\n");
    for (const auto& [title, map] : maps) {
        ReportInfo("%s", title);
        RuleMapPrintStats(map);
    }
}

// ---- Port groups ----

namespace {

constexpr int kIpProtocolCount = 256;

const char* const kMatcherNames[PM_TYPE_MAX] = {"Normal Content", "HTTP Uri content",
                                                "HTTP Header content", "HTTP Client body content",
                                                "HTTP Method content"};

bool BuildDetails(const DetectionSettings* s) {
    return (s->flags & FP_FLAG_PRINT_GROUP_BUILD_DETAILS) != 0;
}

void FreeMatchers(PortGroup* group) {
    for (auto& matcher : group->pattern_matchers) {
        MultiSearchFree(matcher);
        matcher = nullptr;
    }
}

// The part of the candidate that enters the matcher.
struct FastPatternBytes {
    const uint8_t* bytes;
    int length;
    int truncated_from;  // 0 when not cut
};

FastPatternBytes SelectPatternBytes(const ContentOptionData* k, DetectionSettings* s) {
    FastPatternBytes out{k->pattern_buf, static_cast<int>(k->pattern_size), 0};
    if (k->fp_only != 0 || k->exception_flag != 0) {
        return out;
    }
    if (k->fp_length != 0) {
        out.bytes = k->pattern_buf + k->fp_offset;
        out.length = k->fp_length;
    } else if (!MultiSearchWholePatterns(static_cast<unsigned>(s->search_method))) {
        const uint8_t* start = nullptr;
        const int trimmed = fpSkipNullPrefix(k->pattern_buf, out.length, &start);
        if (trimmed != 0 && trimmed != out.length) {
            out.bytes = start;
            out.length = trimmed;
            s->num_patterns_trimmed++;
        }
    }
    if (s->max_pattern_len != 0 && s->max_pattern_len < out.length) {
        out.truncated_from = out.length;
        out.length = s->max_pattern_len;
        s->num_patterns_truncated++;
    }
    return out;
}

void PrintFastPattern(int type, const OptTreeNode* rule, const ContentOptionData* k,
                      const FastPatternBytes& p) {
    auto yes_no = [](bool on) { return on ? "yes" : "no"; };
    ReportInfo("%u:%u\n", rule->gid, rule->sid);
    ReportInfo("  Fast pattern matcher: %s\n", kMatcherNames[type]);
    ReportInfo("  Fast pattern set: %s\n", yes_no(k->fp != 0));
    ReportInfo("  Fast pattern only: %s\n", yes_no(k->fp_only != 0));
    ReportInfo("  Negated: %s\n", yes_no(k->exception_flag != 0));
    if (k->fp_length != 0) {
        ReportInfo("  Pattern <offset,length>: %d,%d\n", k->fp_offset, k->fp_length);
        ReportInfo("    %s\n", fpPatternToText(k->pattern_buf + k->fp_offset, k->fp_length));
    } else {
        ReportInfo("  Pattern offset,length: none\n");
    }
    if (p.truncated_from != 0) {
        ReportInfo("  Pattern truncated: %d to %d bytes\n", p.truncated_from, p.length);
    } else {
        ReportInfo("  Pattern truncated: no\n");
    }
    ReportInfo("  Original pattern\n");
    ReportInfo("    %s\n", fpPatternToText(k->pattern_buf, static_cast<int>(k->pattern_size)));
    ReportInfo("  Final pattern\n");
    ReportInfo("    %s\n", fpPatternToText(p.bytes, p.length));
}

int UriMatcherType(const ContentOptionData* content) {
    const uint32_t mask = content->http_buffers;
    if ((mask & HTTP_BUFFER_URI) != 0) {
        return PM_TYPE_HTTP_URI;
    }
    if ((mask & HTTP_BUFFER_HEADER) != 0) {
        return PM_TYPE_HTTP_HEADER;
    }
    if ((mask & HTTP_BUFFER_CLIENT_BODY) != 0) {
        return PM_TYPE_HTTP_CLIENT_BODY;
    }
    return PM_TYPE_HTTP_METHOD;
}

// Chooses the rule's fast pattern and files the rule: in a matcher, or on
// the no-content list.
// The rule's fast pattern of the list kind: a library rule's provider
// offers its own, other rules choose among their contents.
ContentOptionData* SelectFastPattern(OptTreeNode* rule, int list_kind) {
    DynamicOptionData* provider = DynamicOptionOf(rule);
    return provider != nullptr ? fpSelectSoFastPattern(provider, list_kind)
                               : fpSelectContentFastPattern(rule, list_kind);
}

// Adds every pattern of the list; 0 when all were added.
int AddPatternsToGroup(PortGroup* group, OptTreeNode* rule, ContentOptionData* list,
                       DetectionSettings* s) {
    for (ContentOptionData* p = list; p != nullptr; p = p->next) {
        if (fpAddPatternToGroup(group, PM_TYPE_CONTENT, rule, p, s) != 0) {
            return -1;
        }
    }
    return 0;
}

// Keeps option patterns in use with the rule (freed with it).
void KeepOptionPatterns(OptTreeNode* rule, ContentOptionData* list) {
    ContentOptionData** tail = &list;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = rule->fast_pattern_contents;
    rule->fast_pattern_contents = list;
}

// Chooses the rule's fast pattern and files the rule: in a matcher, or on
// the no-content list.
void AddRuleToGroup(PortGroup* group, OptTreeNode* rule, DetectionSettings* s) {
    ContentOptionData* content = SelectFastPattern(rule, FP_CONTENT_LIST);
    if (content != nullptr && content->fp != 0 &&
        fpAddPatternToGroup(group, PM_TYPE_CONTENT, rule, content, s) == 0) {
        return;
    }
    ContentOptionData* uri = SelectFastPattern(rule, FP_URI_CONTENT_LIST);
    if (uri != nullptr && fpAddPatternToGroup(group, UriMatcherType(uri), rule, uri, s) == 0) {
        return;
    }
    ContentOptionData* options = nullptr;
    if (fpGetOptionPatterns(rule, &options) == 0) {
        if (fpOptionPatternsBetter(content, options) != 0) {
            KeepOptionPatterns(rule, options);
            if (AddPatternsToGroup(group, rule, options, s) == 0) {
                return;
            }
            content = nullptr;
        } else {
            ContentOptionFreeList(options);
        }
    }
    if (content != nullptr && fpAddPatternToGroup(group, PM_TYPE_CONTENT, rule, content, s) == 0) {
        return;
    }
    fpAddPatternToGroup(group, PM_TYPE_MAX, rule, nullptr, s);
}

bool OnlyIpProtoOption(const OptTreeNode* rule) {
    int options = 0;
    bool ip_proto = false;
    for (const OptionCheckNode* node = rule->opt_func; node != nullptr; node = node->next) {
        if (node->type == RULE_OPTION_TYPE_LEAF_NODE) {
            continue;
        }
        options++;
        ip_proto = ip_proto || node->type == RULE_OPTION_TYPE_IP_PROTO;
    }
    return options == 1 && ip_proto;
}

void AddIpProtoRule(VeltoConfig* config, OptTreeNode* rule, const uint8_t* protocols) {
    for (int p = 0; p < kIpProtocolCount; p++) {
        if (protocols[p] == 0) {
            continue;
        }
        PtrList*& list = config->ip_proto_rules[p];
        if (list == nullptr && (list = ptrlist_new()) == nullptr) {
            ReportFatal("%s(%d) Could not allocate memory for ip_proto array\n", __FILE__,
                        __LINE__);
        }
        bool present = false;
        for (void* r = ptrlist_first(list); r != nullptr; r = ptrlist_next(list)) {
            present = present || r == rule;
        }
        if (!present && ptrlist_add_tail(list, rule) != 0) {
            ReportFatal("%s(%d) Failed to add otn to ip_proto array\n", __FILE__, __LINE__);
        }
    }
}

// `ip` rules: those whose only option is ip_proto are tested from the
// decoder and leave the groups (true); the others mark the protocols they
// may match.
bool FileIpRule(VeltoConfig* config, OptTreeNode* rule) {
    uint8_t protocols[kIpProtocolCount] = {};
    auto* data = static_cast<const IpProtoData*>(rule->ds_list[PLUGIN_IP_PROTO_CHECK]);
    if (data == nullptr) {
        memset(protocols, 1, sizeof protocols);
    } else if (IpProtoFillMap(data, protocols, kIpProtocolCount) != 0) {
        ReportFatal("%s(%d) Error getting ip protocols\n", __FILE__, __LINE__);
    }
    if (data != nullptr && OnlyIpProtoOption(rule)) {
        AddIpProtoRule(config, rule, protocols);
        return true;
    }
    for (int p = 0; p < kIpProtocolCount; p++) {
        config->ip_proto_has_rules[p] |= protocols[p];
    }
    return false;
}

void AddRulesOf(VeltoConfig* config, PortGroup* group, GHashTable* rule_hash) {
    if (rule_hash == nullptr) {
        return;
    }
    for (GHashNode* node = kvghash_findfirst(rule_hash); node != nullptr;
         node = kvghash_findnext(rule_hash)) {
        const int index = *static_cast<const int*>(node->data);
        const uint32_t gid = RuleIndexMapGid(rule_index_map, index);
        const uint32_t sid = RuleIndexMapSid(rule_index_map, index);
        OptTreeNode* rule = OtnLookup(config->otn_map, gid, sid);
        if (rule == nullptr) {
            ReportError("fpCreatePortObject2PortGroup...failed otn lookup, gid=%u sid=%u\n", gid,
                        sid);
            continue;
        }
        // Disabled rules and decoder or preprocessor rules never match
        // here, also not through the ip_proto list (checked first for that
        // reason).
        if (rule->rule_class != RULE_CLASS_DETECT || rule->rule_state != RULE_STATE_ENABLED) {
            continue;
        }
        if (rule->proto == RULE_PROTO_IP && FileIpRule(config, rule)) {
            continue;
        }
        AddRuleToGroup(group, rule, config->detection);
    }
}

void PrintGroupSummary(const PortGroup* group) {
    ReportInfo("PortGroup rule summary:\n");
    ReportInfo("\tContent: %d\n",
               MultiSearchPatternCount(group->pattern_matchers[PM_TYPE_CONTENT]));
    ReportInfo("\tHttp Uri Content: %d\n",
               MultiSearchPatternCount(group->pattern_matchers[PM_TYPE_HTTP_URI]));
    ReportInfo("\tHttp Header Content: %d\n",
               MultiSearchPatternCount(group->pattern_matchers[PM_TYPE_HTTP_HEADER]));
    ReportInfo("\tHttp Client Body Content: %d\n",
               MultiSearchPatternCount(group->pattern_matchers[PM_TYPE_HTTP_CLIENT_BODY]));
    ReportInfo("\tHttp Method Content: %d\n",
               MultiSearchPatternCount(group->pattern_matchers[PM_TYPE_HTTP_METHOD]));
    ReportInfo("\tNo content: %u\n", static_cast<unsigned>(group->no_content_rules.count));
}

// Compiles the matchers that hold patterns and frees the others; true when
// any holds patterns.
bool CompileMatchers(PortGroup* group, const DetectionSettings* s) {
    bool any = false;
    for (auto& matcher : group->pattern_matchers) {
        if (MultiSearchPatternCount(matcher) == 0) {
            MultiSearchFree(matcher);
            matcher = nullptr;
            continue;
        }
        if (MultiSearchCompile(matcher, fpBuildOptionTreeCallback, fpAddNegPattern) != 0) {
            PortGroupFree(group);
            ReportFatal("%s(%d) Failed to compile port group patterns.\n", __FILE__, __LINE__);
        }
        if (s->debug != 0) {
            MultiSearchPrintInfo(matcher);
        }
        any = true;
    }
    return any;
}

struct ProtocolTables {
    const char* name;
    const char* upper;
    PortTable* src;
    PortTable* dst;
    PortObject* any_any;
};

void BuildProtocolGroups(VeltoConfig* config, const ProtocolTables& p) {
    const bool details = BuildDetails(config->detection);
    PortObject2* any_any = PortObjectCloneAs2(p.any_any);
    if (any_any == nullptr) {
        ReportFatal("Could not create a PortObject version 2 for %s-any-any rules\n!", p.name);
    }
    PortObject2* merged = config->detection->split_any_any != 0 ? nullptr : any_any;
    const char* failed = nullptr;
    if (details) {
        ReportInfo("\n%s-SRC ", p.upper);
    }
    if (fpCreatePorTablePortGroups(config, p.src, merged) != 0) {
        failed = "src";
    }
    if (failed == nullptr && details) {
        ReportInfo("\n%s-DST ", p.upper);
    }
    if (failed == nullptr && fpCreatePorTablePortGroups(config, p.dst, merged) != 0) {
        failed = "dst";
    }
    if (failed == nullptr && details) {
        ReportInfo("\n%s-ANYANY ", p.upper);
    }
    if (failed == nullptr && fpCreatePortObject2PortGroup(config, any_any, nullptr) != 0) {
        failed = "anyany";
    }
    if (failed != nullptr) {
        ReportError("fpCreatePorTablePortGroups failed-%s_%s\n", p.name, failed);
        ReportFatal("Could not create PortGroup objects for PortObjects\n");
    }
    // The any-any object takes the group over.
    p.any_any->data = any_any->data;
    p.any_any->data_free = any_any->data_free;
    any_any->data = nullptr;
    any_any->data_free = nullptr;
    PortObject2Delete(any_any);
}

// Counts the groups of the table's object lists and stores each for every
// port it covers.
void MapTableGroups(PortTable* table, PortRuleMap* map, PortRuleMapSide side, int* group_count,
                    int* rule_count) {
    if (table == nullptr || table->object_lists == nullptr) {
        return;
    }
    for (GHashNode* node = kvghash_findfirst(table->object_lists); node != nullptr;
         node = kvghash_findnext(table->object_lists)) {
        auto* object = static_cast<PortObject2*>(node->data);
        auto* group = object != nullptr ? static_cast<PortGroup*>(object->data) : nullptr;
        if (group == nullptr) {
            continue;
        }
        (*group_count)++;
        *rule_count += object->rule_hash != nullptr ? object->rule_hash->count : 0;
        for (void* data = ptrlist_first(object->item_list); data != nullptr;
             data = ptrlist_next(object->item_list)) {
            const auto* item = static_cast<const PortObjectItem*>(data);
            for (uint32_t port = item->lport; port <= item->hport; port++) {
                RuleMapSetGroup(map, side, static_cast<int>(port), group);
            }
        }
    }
}

}  // namespace

int fpBuildPortRuleMap(PortRuleMap* map, PortTable* source, PortTable* destination,
                       PortObject* any_any) {
    map->generic_group = static_cast<PortGroup*>(any_any->data);
    map->generic_rule_count = ptrlist_count(any_any->rule_list);
    MapTableGroups(source, map, PortRuleMapSide::kSource, &map->source_group_count,
                   &map->source_rule_count);
    MapTableGroups(destination, map, PortRuleMapSide::kDestination, &map->destination_group_count,
                   &map->destination_rule_count);
    return 0;
}

int fpAddRuleToGroupList(PortGroup* group, OptTreeNode* rule, int list) {
    if (group == nullptr || rule == nullptr) {
        return -1;
    }
    int failed = 1;
    switch (list) {
        case PG_LIST_NO_CONTENT:
            failed = PortGroupAddNoContentRule(group, rule);
            break;
        case PG_LIST_CONTENT:
            failed = PortGroupAddContentRule(group, rule);
            break;
        case PG_LIST_URI:
            failed = PortGroupAddUriRule(group, rule);
            break;
        default:
            return -1;
    }
    if (failed != 0) {
        ReportFatal("%s(%d) Failed to add a rule to a port group list.\n", __FILE__, __LINE__);
    }
    return 0;
}

int fpAddPatternToGroup(PortGroup* group, int type, OptTreeNode* rule, ContentOptionData* content,
                        DetectionSettings* settings) {
    if (group == nullptr || rule == nullptr || settings == nullptr || type < 0) {
        return -1;
    }
    if (type >= PM_TYPE_MAX) {
        return content != nullptr ? -1 : fpAddRuleToGroupList(group, rule, PG_LIST_NO_CONTENT);
    }
    if (content == nullptr || group->pattern_matchers[type] == nullptr) {
        return -1;
    }
    // A negated pattern proves nothing by occurring: its rule is evaluated
    // with the no-content rules, and the match only stamps the content.
    if (content->exception_flag != 0) {
        fpAddRuleToGroupList(group, rule, PG_LIST_NO_CONTENT);
    } else {
        fpAddRuleToGroupList(group, rule, type == PM_TYPE_CONTENT ? PG_LIST_CONTENT : PG_LIST_URI);
    }
    const FastPatternBytes pattern = SelectPatternBytes(content, settings);
    if (settings->debug_print_fast_pattern != 0) {
        PrintFastPattern(type, rule, content, pattern);
    }
    auto* user = static_cast<PatternUserData*>(ZeroAlloc(sizeof(PatternUserData)));
    user->ref = static_cast<PatternRuleRef*>(ZeroAlloc(sizeof(PatternRuleRef)));
    user->ref->rule = rule;
    user->content = content;
    user->length = pattern.length;
    if (MultiSearchAddPattern(group->pattern_matchers[type], pattern.bytes, pattern.length,
                              content->nocase, content->offset, content->depth,
                              content->exception_flag, user, 0) != 0) {
        fpFreePatternUserData(user);
        return -1;
    }
    return 0;
}

int fpCreatePortObject2PortGroup(VeltoConfig* config, PortObject2* object, PortObject2* any_any) {
    DetectionSettings* s = config->detection;
    object->data = nullptr;
    if (BuildDetails(s)) {
        PortObject2DumpBrief(object);
    }
    if (object->rule_hash == nullptr) {
        return 0;
    }
    auto* group = static_cast<PortGroup*>(ZeroAlloc(sizeof(PortGroup)));
    for (int type = 0; type < PM_TYPE_MAX; type++) {
        group->pattern_matchers[type] =
            MultiSearchNew(static_cast<unsigned>(s->search_method), 1, fpFreePatternUserData,
                           fpFreeRootList, fpFreeNegPatternList);
        if (group->pattern_matchers[type] == nullptr) {
            PortGroupFree(group);
            ReportError("%s(%d) Failed to create pattern matcher for pattern matcher type: %d\n",
                        __FILE__, __LINE__, type);
            return -1;
        }
        MultiSearchSetQueueStats(group->pattern_matchers[type], &config->mpse_queue_stats);
        if (s->search_optimize != 0) {
            MultiSearchSetOption(group->pattern_matchers[type], 1);
        }
    }
    AddRulesOf(config, group, object->rule_hash);
    if (any_any != nullptr && any_any != object) {
        AddRulesOf(config, group, any_any->rule_hash);
    }
    if (BuildDetails(s)) {
        PrintGroupSummary(group);
    }
    const bool has_patterns = CompileMatchers(group, s);
    if (group->no_content_rules.count == 0 && !has_patterns) {
        PortGroupFree(group);
        return 0;
    }
    for (PortGroupRuleNode* node = group->no_content_rules.first; node != nullptr;
         node = node->next) {
        fpAddRuleToOptionTree(static_cast<OptTreeNode*>(node->rule), &group->nocontent_trees);
    }
    fpFinishOptionTrees(group->nocontent_trees);
    object->data = group;
    object->data_free = PortGroupFree;
    return 0;
}

int fpCreatePorTablePortGroups(VeltoConfig* config, PortTable* table, PortObject2* any_any) {
    if (table == nullptr || table->merged_groups == nullptr) {
        return 0;
    }
    const bool details = BuildDetails(config->detection);
    const int total = table->merged_groups->count;
    if (details) {
        ReportInfo("%d Port Groups in Port Table\n", total);
    }
    // Collect first: building a group must not disturb the table's cursor.
    std::vector<PortObject2*> objects;
    for (GHashNode* node = kvghash_findfirst(table->merged_groups); node != nullptr;
         node = kvghash_findnext(table->merged_groups)) {
        auto* object = static_cast<PortObject2*>(node->data);
        if (object != nullptr && object->port_cnt > 0) {
            objects.push_back(object);
        }
    }
    int number = 0;
    for (PortObject2* object : objects) {
        if (details) {
            ReportInfo("Creating Port Group Object %d of %d\n", ++number, total);
        }
        if (fpCreatePortObject2PortGroup(config, object, any_any) != 0) {
            ReportError("fpCreatePortObject2PortGroup() failed\n");
            return -1;
        }
        if (details) {
            MultiSearchPrintSummary(static_cast<unsigned>(config->detection->search_method));
        }
    }
    return 0;
}

int fpCreatePortGroupsAndRuleMaps(VeltoConfig* config) {
    VeltoConfig* previous = parse_config;
    parse_config = config;
    if (config->otn_map == nullptr || config->detection == nullptr ||
        config->port_tables == nullptr) {
        parse_config = previous;
        return 0;
    }
    DetectionSettings* s = config->detection;
    RulePortTables* t = config->port_tables;
    const ProtocolTables protocols[] = {
        {"tcp", "TCP", t->tcp_src, t->tcp_dst, t->tcp_anyany},
        {"udp", "UDP", t->udp_src, t->udp_dst, t->udp_anyany},
        {"icmp", "ICMP", t->icmp_src, t->icmp_dst, t->icmp_anyany},
        {"ip", "IP", t->ip_src, t->ip_dst, t->ip_anyany},
    };
    if (BuildDetails(s)) {
        ReportInfo("Creating Port Groups....\n");
    }
    for (const auto& p : protocols) {
        if (p.any_any != nullptr) {
            BuildProtocolGroups(config, p);
        }
    }
    if (BuildDetails(s)) {
        ReportInfo("Port Groups Done....\n");
        ReportInfo("Creating Rule Maps....\n");
    }
    struct MapTarget {
        PortRuleMap** map;
        const ProtocolTables* tables;
    };
    // Maps are built TCP, UDP, IP, ICMP.
    const MapTarget maps[] = {{&config->tcp_rule_map, &protocols[0]},
                              {&config->udp_rule_map, &protocols[1]},
                              {&config->ip_rule_map, &protocols[3]},
                              {&config->icmp_rule_map, &protocols[2]}};
    for (const auto& target : maps) {
        if (target.tables->any_any == nullptr) {
            continue;
        }
        PortRuleMapFree(*target.map);
        *target.map = PortRuleMapNew();
        if (*target.map == nullptr) {
            ReportFatal("Could not create rule maps\n");
        }
        fpBuildPortRuleMap(*target.map, target.tables->src, target.tables->dst,
                           target.tables->any_any);
    }
    if (BuildDetails(s)) {
        ReportInfo("Rule Maps Done....\n");
    }
    ReportInfo("\n");
    ReportInfo("[ Port Based Pattern Matching Memory ]\n");
    MultiSearchPrintSummary(static_cast<unsigned>(s->search_method));
    if (s->max_pattern_len != 0) {
        ReportInfo("[ Number of patterns truncated to %d bytes: %d ]\n", s->max_pattern_len,
                   s->num_patterns_truncated);
    }
    if (s->num_patterns_trimmed != 0) {
        ReportInfo("[ Number of null byte prefixed patterns trimmed: %d ]\n",
                   s->num_patterns_trimmed);
    }
    parse_config = previous;
    return 0;
}

void PortGroupFree(void* data) {
    auto* group = static_cast<PortGroup*>(data);
    if (group == nullptr) {
        return;
    }
    PortGroupFreeRuleNodes(group);
    FreeMatchers(group);
    DetectOptRootListFree(group->nocontent_trees);
    free(group);
}

int fpBuildOptionTreeCallback(void* user_data, void** root_list) {
    auto** list = reinterpret_cast<DetectOptRootList**>(root_list);
    if (user_data == nullptr) {
        return fpFinishOptionTrees(*list);
    }
    auto* user = static_cast<PatternUserData*>(user_data);
    return fpAddRuleToOptionTree(user->ref->rule, list);
}

int fpAddNegPattern(void* user_data, void** negated_list) {
    auto* node = static_cast<NegPatternNode*>(ZeroAlloc(sizeof(NegPatternNode)));
    node->data = static_cast<PatternUserData*>(user_data);
    node->next = static_cast<NegPatternNode*>(*negated_list);
    *negated_list = node;
    return 0;
}

void fpFreePatternUserData(void* user_data) {
    auto* user = static_cast<PatternUserData*>(user_data);
    if (user == nullptr) {
        return;
    }
    free(user->ref);
    free(user);
}

void fpFreeRootList(void** root_list) {
    DetectOptRootListFree(static_cast<DetectOptRootList*>(*root_list));
    *root_list = nullptr;
}

void fpFreeNegPatternList(void** negated_list) {
    auto* node = static_cast<NegPatternNode*>(*negated_list);
    while (node != nullptr) {
        NegPatternNode* next = node->next;
        free(node);
        node = next;
    }
    *negated_list = nullptr;
}
