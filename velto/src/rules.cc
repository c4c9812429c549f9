// The rule builder (see rules.h): rule headers, shared headers, the option
// walk, duplicate resolution and placement into the rule port tables.
#include "rules.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "detect.h"
#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_dynamic_option.h"
#include "detection-plugins/vp_ip_proto.h"
#include "detection-plugins/vp_preprocopt.h"
#include "detection_filter.h"
#include "event_filter.h"
#include "fpcreate.h"
#include "kvutil/addrlist.h"
#include "kvutil/kvghash.h"
#include "kvutil/port_table.h"
#include "kvutil/port_var.h"
#include "kvutil/rule_index_map.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parser.h"
#include "parser_portvar.h"
#include "plugbase.h"
#include "rules_internal.h"
#include "signature.h"
#include "tag.h"
#include "velto_config.h"
#include "wire.h"

RuleCounters rule_counters = {};
RulePortCounts rule_port_counts[RULE_PROTO_INDEX_COUNT] = {};
EventFilterSpec* rule_pending_threshold = nullptr;

namespace {

// A rule header has at most 7 tokens: protocol, source addresses, source
// ports, direction, destination addresses, destination ports, options.
constexpr int kRuleHeaderTokensMax = 7;
constexpr int kRuleHeaderTokensMin = 6;
// The header of an option-only rule: bidirectional, any addresses and ports.
constexpr uint32_t kOptionOnlyHeaderFlags =
    ANY_SRC_IP | ANY_DST_IP | BIDIRECTIONAL | ANY_SRC_PORT | ANY_DST_PORT;
// Decoder rules 400 to 405 switch on the matching decoder-rule byte.
constexpr uint32_t kDecoderRuleSidFirst = 400;
// Rule classes 1 and 2 may not carry detection options.
constexpr uint32_t kContentFlagsMask =
    DYNAMIC_FAST_PATTERN_CONTENT | DYNAMIC_FAST_PATTERN_URI_CONTENT;
constexpr uint32_t kUriContentBuffers = 0x35;
constexpr int kOptionSeparatorEscape = '\\';

// Headers already made, by a hash of what the sharing test compares: rule
// type, protocol, port-object identities and flags exactly, and the two
// address sets by an order-free hash of their entries, which equal sets
// (IpSetsEqual) always share.  Candidates are then compared in full, so the
// outcome is the one a scan of every rule would give, without the scan's
// cost per rule.  A header missing an address list shares with any list on
// that side: such headers are kept apart and tried beside every lookup, and
// a header made without a list looks through all headers of its policy.
// Among several shareable headers the oldest wins.
struct HeaderKey {
    uint32_t policy;
    uint32_t type;
    uint32_t proto;
    uint32_t flags;
    const PortObject* src;
    const PortObject* dst;
    uint64_t addresses;
    bool operator==(const HeaderKey&) const = default;
};
struct HeaderKeyHash {
    size_t operator()(const HeaderKey& key) const {
        size_t h = key.policy;
        h = h * 31 + key.type;
        h = h * 31 + key.proto;
        h = h * 31 + key.flags;
        h = h * 31 + reinterpret_cast<uintptr_t>(key.src);
        h = h * 31 + reinterpret_cast<uintptr_t>(key.dst);
        h = h * 31 + key.addresses;
        return h;
    }
};
using HeaderIndex = std::unordered_multimap<HeaderKey, RuleHeaderNode*, HeaderKeyHash>;
HeaderIndex header_index;
// Which policy each indexed header was made in.
std::unordered_map<const RuleHeaderNode*, uint32_t> header_policy;
// The indexed headers that miss an address list, oldest first.
std::vector<RuleHeaderNode*> headers_missing_lists;

bool MissesAList(const RuleHeaderNode* header) {
    return header->sip == nullptr || header->dip == nullptr;
}

// The same for every order of the entries.
uint64_t EntriesHash(const IpAddrListNode* entries) {
    uint64_t sum = 0;
    uint64_t count = 0;
    for (const IpAddrListNode* entry = entries; entry != nullptr; entry = entry->next) {
        uint64_t x =
            (static_cast<uint64_t>(entry->address) << 32 | entry->mask) * 0x9E3779B97F4A7C15u;
        sum += (x ^ (x >> 29) ^ entry->flags) * 0xBF58476D1CE4E5B9u;
        count++;
    }
    return sum + count * 0x94D049BB133111EBu;
}

uint64_t AddressesHash(const RuleHeaderNode* header) {
    if (MissesAList(header)) {
        return 0;
    }
    return EntriesHash(header->sip->positive) * 3 + EntriesHash(header->sip->negated) * 5 +
           EntriesHash(header->dip->positive) * 7 + EntriesHash(header->dip->negated) * 11;
}

HeaderKey KeyOf(const RuleHeaderNode* header, uint32_t policy) {
    return HeaderKey{policy,
                     header->type,
                     header->proto,
                     header->flags,
                     header->src_portobject,
                     header->dst_portobject,
                     AddressesHash(header)};
}

void IndexHeader(RuleHeaderNode* header, uint32_t policy) {
    header_index.emplace(KeyOf(header, policy), header);
    header_policy[header] = policy;
    if (MissesAList(header)) {
        headers_missing_lists.push_back(header);
    }
}

void UnindexHeader(const RuleHeaderNode* header) {
    auto where = header_policy.find(header);
    if (where == header_policy.end()) {
        return;
    }
    auto range = header_index.equal_range(KeyOf(header, where->second));
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == header) {
            header_index.erase(it);
            break;
        }
    }
    header_policy.erase(where);
    if (MissesAList(header)) {
        std::erase(headers_missing_lists, header);
    }
}

PolicyConfig* ParsePolicy(VeltoConfig* config) {
    if (parse_policy_id >= config->num_policies) {
        ReportFatal("%s(%d) No policy %u to build rules for.\n", __FILE__, __LINE__,
                    parse_policy_id);
    }
    PolicyConfig* policy = config->policies[parse_policy_id];
    // The port lists written into rules live in a table of their own, made
    // on first use.
    if (policy->unnamed_port_var_table == nullptr) {
        policy->unnamed_port_var_table = PortVarTableCreate();
        if (policy->unnamed_port_var_table == nullptr) {
            ReportFatal("%s(%d) Could not create the unnamed port table: out of memory.\n",
                        __FILE__, __LINE__);
        }
    }
    return policy;
}

int ProtoIndex(uint32_t protocol) {
    switch (protocol) {
        case RULE_PROTO_TCP:
            return RULE_PROTO_INDEX_TCP;
        case RULE_PROTO_UDP:
            return RULE_PROTO_INDEX_UDP;
        case RULE_PROTO_ICMP:
            return RULE_PROTO_INDEX_ICMP;
        default:
            return RULE_PROTO_INDEX_IP;
    }
}

IpAddrList** SideList(RuleHeaderNode* header, int side) {
    return side == 0 ? &header->sip : &header->dip;
}

// Adds one address entry and notes "any" when it is the list's first
// included entry.
void AddAddressEntry(const char* item, RuleHeaderNode* header, int side, int negate) {
    IpAddrList** list = SideList(header, side);
    if (*list == nullptr) {
        *list = static_cast<IpAddrList*>(ZeroAlloc(sizeof(IpAddrList)));
    }
    IpAddrListParseEntry(item, *list, negate);
    const IpAddrListNode* first = (*list)->positive;
    if (first != nullptr && first->address == 0 && first->mask == 0) {
        header->flags |= side == 0 ? ANY_SRC_IP : ANY_DST_IP;
    }
}

// The end of the bracketed item starting at `open` (its matching ']'), or
// nullptr.
const char* MatchingBracket(const char* open) {
    int depth = 0;
    for (const char* c = open; *c != '\0'; c++) {
        if (*c == '[') {
            depth++;
        } else if (*c == ']' && --depth == 0) {
            return c;
        }
    }
    return nullptr;
}

char* CopyRange(const char* begin, const char* end) {
    size_t length = static_cast<size_t>(end - begin);
    auto* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    memcpy(copy, begin, length);
    copy[length] = '\0';
    return copy;
}

bool IsItemEnd(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == ']' || c == ',';
}

void FreeAddressList(IpAddrList* list) {
    if (list != nullptr) {
        IpAddrListFreeNodes(list);
        free(list);
    }
}

void AppendTest(RuleHeaderNode* header, RuleHeaderTestFunc func) {
    auto* test = static_cast<RuleHeaderTest*>(ZeroAlloc(sizeof(RuleHeaderTest)));
    test->func = func;
    RuleHeaderTest** tail = &header->rule_func;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = test;
}

void BuildHeaderTests(RuleHeaderNode* header) {
    if (header->flags & BIDIRECTIONAL) {
        AppendTest(header, CheckBidirectional);
    } else {
        if (!(header->flags & ANY_DST_PORT)) {
            AppendTest(header, CheckDstPort);
        }
        if (!(header->flags & ANY_SRC_PORT)) {
            AppendTest(header, CheckSrcPort);
        }
        if (!(header->flags & ANY_SRC_IP)) {
            AppendTest(header, CheckSrcAddress);
        }
        if (!(header->flags & ANY_DST_IP)) {
            AppendTest(header, CheckDstAddress);
        }
    }
    AppendTest(header, RuleHeaderListEnd);
}

bool HeadersShareable(const RuleHeaderNode* a, const RuleHeaderNode* b) {
    bool sources = a->sip == nullptr || b->sip == nullptr || IpSetsEqual(a->sip, b->sip);
    bool destinations = a->dip == nullptr || b->dip == nullptr || IpSetsEqual(a->dip, b->dip);
    return a->type == b->type && a->proto == b->proto && sources && destinations &&
           a->src_portobject == b->src_portobject && a->dst_portobject == b->dst_portobject &&
           a->flags == b->flags && a->list_outputs == b->list_outputs;
}

// The oldest indexed header of the policy that the temporary one may share.
RuleHeaderNode* FindShareableHeader(const RuleHeaderNode* temporary) {
    RuleHeaderNode* found = nullptr;
    auto consider = [&](RuleHeaderNode* header, uint32_t policy) {
        if ((found == nullptr || header->head_node_number < found->head_node_number) &&
            policy == parse_policy_id && HeadersShareable(header, temporary)) {
            found = header;
        }
    };
    if (MissesAList(temporary)) {
        for (const auto& [key, header] : header_index) {
            consider(header, key.policy);
        }
        return found;
    }
    auto range = header_index.equal_range(KeyOf(temporary, parse_policy_id));
    for (auto it = range.first; it != range.second; ++it) {
        consider(it->second, it->first.policy);
    }
    for (RuleHeaderNode* header : headers_missing_lists) {
        consider(header, header_policy[header]);
    }
    return found;
}

// Step 2 and 3 of the builder: an existing equal header gains a reference,
// else the temporary header becomes a new one.
RuleHeaderNode* ShareOrCreateHeader(RuleHeaderNode* temporary) {
    RuleHeaderNode* shared = FindShareableHeader(temporary);
    if (shared != nullptr) {
        FreeRuleHeaderContents(temporary);
        free(temporary);
        shared->ref_count++;
        return shared;
    }
    temporary->ref_count = 1;
    temporary->head_node_number = ++rule_counters.chain_headers;
    BuildHeaderTests(temporary);
    IndexHeader(temporary, parse_policy_id);
    return temporary;
}

void ParseDirection(const char* text, RuleHeaderNode* header) {
    if (strcmp(text, "<>") == 0) {
        header->flags |= BIDIRECTIONAL;
    } else if (strcmp(text, "->") != 0) {
        ReportParseFatal("Illegal direction specifier: %s", text);
    }
}

void MarkProtocol(VeltoConfig* config, uint32_t protocol) {
    switch (protocol) {
        case RULE_PROTO_TCP:
        case RULE_PROTO_UDP:
            config->ip_proto_has_rules[protocol] = 1;
            break;
        case RULE_PROTO_ICMP:
            config->ip_proto_has_rules[RULE_PROTO_ICMP] = 1;
            config->ip_proto_has_rules[IP_PROTOCOL_ICMPV6] = 1;
            break;
        default:
            break;
    }
}

// Step 1: the header of a rule with one.
RuleHeaderNode* ParseHeader(VeltoConfig* config, char** tokens, int mode,
                            RuleTypeOutputs* outputs) {
    PolicyConfig* policy = ParsePolicy(config);
    auto* header = static_cast<RuleHeaderNode*>(ZeroAlloc(sizeof(RuleHeaderNode)));
    header->type = static_cast<uint32_t>(mode);
    header->list_outputs = outputs;
    header->proto = ParseRuleProtocol(tokens[0]);
    MarkProtocol(config, header->proto);
    ParseRuleIpSpec(config, tokens[1], header, 0);
    if (strcmp(tokens[2], "->") == 0 || strcmp(tokens[2], "<>") == 0) {
        ReportParseFatal("Port value missing in rule!");
    }
    ParseRulePorts(header, policy->port_var_table, policy->unnamed_port_var_table, tokens[2],
                   header->proto, 0);
    ParseDirection(tokens[3], header);
    ParseRuleIpSpec(config, tokens[4], header, 1);
    ParseRulePorts(header, policy->port_var_table, policy->unnamed_port_var_table, tokens[5],
                   header->proto, 1);
    return header;
}

RuleHeaderNode* OptionOnlyHeader(VeltoConfig* config, int mode, RuleTypeOutputs* outputs) {
    PolicyConfig* policy = ParsePolicy(config);
    auto* header = static_cast<RuleHeaderNode*>(ZeroAlloc(sizeof(RuleHeaderNode)));
    header->type = static_cast<uint32_t>(mode);
    header->list_outputs = outputs;
    header->proto = RULE_PROTO_TCP;
    header->flags = kOptionOnlyHeaderFlags;
    PortObject* any = PortVarTableLookup(policy->port_var_table, "any");
    if (any == nullptr) {
        ReportFatal("%s(%d) PortVarTable missing an 'any' variable\n", __FILE__, __LINE__);
    }
    header->src_portobject = any;
    header->dst_portobject = any;
    return header;
}

OptTreeNode* NewRule(uint32_t protocol) {
    auto* rule = static_cast<OptTreeNode*>(ZeroAllocLines(sizeof(OptTreeNode)));
    rule->chain_node_number = rule_counters.option_chains;
    rule->proto = protocol;
    rule->gid = 1;
    rule->event_data.sig_generator = 1;
    rule->rule_class = RULE_CLASS_DETECT;
    rule->rule_flushing = 1;
    rule->rule_state =
        current_config != nullptr ? current_config->default_rule_state : DEFAULT_RULE_STATE_ENABLED;
    return rule;
}

// The rule index for {gid, sid}, warning when the map is full: such a rule
// is kept but cannot be placed into a port group.
uint32_t AddRuleIndex(const OptTreeNode* rule) {
    int index = RuleIndexMapAdd(rule_index_map, rule->gid, rule->sid);
    if (index < 0) {
        ReportParseWarning(
            "Rule index map is full: rule %u:%u gets no rule index and will be left out of the port groups.",
            rule->gid, rule->sid);
    }
    return static_cast<uint32_t>(index);
}

struct OptionWalk {
    int plugin_options = 0;
    char* first_plugin_keyword = nullptr;
    int has_sid = 0;
    RuleOptionFinishFunc finish = nullptr;
};

// A keyword no built-in option took, asked of the policy's preprocessor
// rule options.
void RunPreprocOption(OptTreeNode* rule, char* keyword, char* argument, OptionWalk* walk) {
    PreprocOptionInitFunc init = nullptr;
    RuleOptionFinishFunc handler = nullptr;
    if (FindPreprocOption(keyword, &init, nullptr, &handler, nullptr) == 0 || init == nullptr) {
        ReportParseFatal("Unknown rule option: '%s'.", keyword);
    }
    void* data = nullptr;
    init(keyword, argument, &data);
    AddPreprocOptionToRule(keyword, rule, data);
    if (handler != nullptr) {
        walk->finish = handler;
    }
}

void RunOption(VeltoConfig* config, RuleHeaderNode* header, OptTreeNode* rule, int mode,
               char* keyword, char* argument, bool seen[], OptionWalk* walk) {
    int position = 0;
    const BuiltinRuleOption* builtin = FindBuiltinRuleOption(keyword, &position);
    if (builtin != nullptr) {
        if (builtin->once && seen[position]) {
            ReportParseFatal("Only one '%s' rule option per rule.", builtin->name);
        }
        if (builtin->arguments_required && argument == nullptr) {
            ReportParseFatal(
                "No argument passed to keyword \"%s\".  Make sure you didn't forget a ':' or the argument to this keyword.\n",
                keyword);
        }
        builtin->handler(config, header, rule, mode, argument);
        seen[position] = true;
        if (strcasecmp(builtin->name, "sid") == 0) {
            walk->has_sid = 1;
        }
        return;
    }
    RuleOptionEntry* entry = FindRuleOption(keyword);
    if (entry != nullptr) {
        entry->parse(argument, rule, static_cast<int>(rule->proto));
        if (entry->finish != nullptr) {
            walk->finish = entry->finish;
        }
    } else {
        RunPreprocOption(rule, keyword, argument, walk);
    }
    if (walk->plugin_options++ == 0) {
        walk->first_plugin_keyword = DupStringOrDie(keyword);
    }
}

// Step 6: every option of the option part, in order.
void ParseOptions(VeltoConfig* config, RuleHeaderNode* header, OptTreeNode* rule, int mode,
                  const char* part, OptionWalk* walk) {
    size_t length = strlen(part);
    if (length < 2 || part[0] != '(' || part[length - 1] != ')') {
        ReportParseFatal("Rule options must be enclosed in '(' and ')'.");
    }
    char* inside = CopyRange(part + 1, part + length - 1);
    int count = 0;
    char** options = str_split(inside, ";", 0, &count, kOptionSeparatorEscape);
    free(inside);
    bool seen[BUILTIN_RULE_OPTION_COUNT] = {};
    for (int i = 0; i < count; i++) {
        int pieces = 0;
        char** pair = str_split(options[i], ":", 2, &pieces, kOptionSeparatorEscape);
        if (pieces > 0) {
            RunOption(config, header, rule, mode, pair[0], pieces == 2 ? pair[1] : nullptr, seen,
                      walk);
        }
        str_split_free(&pair, pieces);
    }
    str_split_free(&options, count);
}

void CountRuleClass(uint32_t rule_class, int delta) {
    uint32_t* counter = &rule_counters.detect_rules;
    if (rule_class == RULE_CLASS_DECODE) {
        counter = &rule_counters.decode_rules;
    } else if (rule_class == RULE_CLASS_PREPROC) {
        counter = &rule_counters.preproc_rules;
    }
    *counter += static_cast<uint32_t>(delta);
}

// Step 9: settles a rule whose {gid, sid} is taken.  Returns false when the
// old rule is kept (the new rule is gone then).
bool ResolveDuplicate(VeltoConfig* config, OptTreeNode* rule, RuleHeaderNode* header,
                      OptTreeNode* old) {
    rule->rule_index = old->rule_index;
    if (old->proto != rule->proto) {
        ReportParseFatal("GID %d SID %d in rule duplicates previous rule, with different protocol.",
                         rule->gid, rule->sid);
    }
    RuleHeaderNode* old_header = GetRuleHeader(old, parse_policy_id);
    if (old_header != nullptr && old_header->type != header->type) {
        ReportParseFatal("GID %d SID %d in rule duplicates previous rule, with different type.",
                         rule->gid, rule->sid);
    }
    if (old->shared > rule->shared || (old->shared == rule->shared && rule->rev < old->rev)) {
        OtnTakeRuleHeader(rule, parse_policy_id);
        ReportParseWarning("GID %d SID %d duplicates previous rule. Using %s.", rule->gid,
                           rule->sid, old->shared ? "SO rule." : "higher revision");
        // The losing rule's threshold must not land on the next rule.
        EventFilterSpecFree(rule_pending_threshold);
        rule_pending_threshold = nullptr;
        OtnFreeContentOptions(rule);
        OtnFree(rule);
        if (old_header != nullptr) {
            ReleaseRuleHeader(header);
        } else {
            OtnSetRuleHeader(old, parse_policy_id, header);
        }
        return false;
    }
    for (uint16_t policy = 0; policy < old->proto_node_num; policy++) {
        if (policy != parse_policy_id && old->proto_nodes[policy] != nullptr) {
            OtnSetRuleHeader(rule, policy, OtnTakeRuleHeader(old, policy));
        }
    }
    if (old_header != nullptr) {
        if (config->run_flags & RUN_FLAG_CONF_ERROR_OUT ||
            (current_config != nullptr && current_config->run_flags & RUN_FLAG_CONF_ERROR_OUT)) {
            ReportParseFatal("GID %d SID %d in rule duplicates previous rule.", rule->gid,
                             rule->sid);
        }
        ReportInfo("%s(%d): GID %d SID %d in rule duplicates previous rule. Ignoring old rule.\n",
                   parse_file_name != nullptr ? parse_file_name : "", parse_file_line, rule->gid,
                   rule->sid);
        CountRuleClass(rule->rule_class, -1);
    }
    // The replaced rule's own threshold goes with it; thresholds of
    // `event_filter` and `threshold` lines stay.
    EventFilterRemove(config, old->rule_threshold);
    old->rule_threshold = nullptr;
    rule_counters.option_chains--;
    old_header = OtnTakeRuleHeader(old, parse_policy_id);
    OtnRemove(config->otn_map, config->so_rule_otn_map, old);
    if (old_header != nullptr) {
        ReleaseRuleHeader(old_header);
    }
    return true;
}

// Step 12.
void CreateRuleThreshold(VeltoConfig* config, OptTreeNode* rule) {
    if (rule_pending_threshold == nullptr) {
        return;
    }
    EventFilterSpec* pending = rule_pending_threshold;
    rule_pending_threshold = nullptr;
    if (rule->detection_filter != nullptr) {
        EventFilterSpecFree(pending);
        ReportParseFatal(
            "The \"detection_filter\" rule option and the \"threshold\" rule option cannot be used in the same rule.\n");
    }
    int status =
        EventFilterCreateForRule(config, pending, rule->gid, rule->sid, &rule->rule_threshold);
    EventFilterSpecFree(pending);
    if (status == THD_ERR_NOT_UNIQUE) {
        ReportParseFatal(
            "threshold (in rule): could not create threshold - only one per sig_id=%u.", rule->sid);
    }
    if (status != 0) {
        ReportParseFatal("threshold (in rule): could not add threshold for sig_id=%u!\n",
                         rule->sid);
    }
}

bool RuleHasContent(const OptTreeNode* rule) {
    if (const DynamicOptionData* library = DynamicOptionOf(rule); library != nullptr) {
        return (library->fast_pattern_flags & kContentFlagsMask) != 0;
    }
    if (rule->ds_list[PLUGIN_PATTERN_MATCH] != nullptr) {
        return true;
    }
    const auto* uri =
        static_cast<const ContentOptionData*>(rule->ds_list[PLUGIN_PATTERN_MATCH_URI]);
    return uri != nullptr && (uri->http_buffers & kUriContentBuffers) != 0;
}

struct ProtoTables {
    PortTable* src;
    PortTable* dst;
    PortObject* anyany;
};

ProtoTables TablesOf(RulePortTables* tables, int index) {
    switch (index) {
        case RULE_PROTO_INDEX_TCP:
            return {tables->tcp_src, tables->tcp_dst, tables->tcp_anyany};
        case RULE_PROTO_INDEX_UDP:
            return {tables->udp_src, tables->udp_dst, tables->udp_anyany};
        case RULE_PROTO_INDEX_ICMP:
            return {tables->icmp_src, tables->icmp_dst, tables->icmp_anyany};
        default:
            return {tables->ip_src, tables->ip_dst, tables->ip_anyany};
    }
}

void AddToAnyAny(RulePortTables* tables, int index, int rule_index) {
    PortObjectInsertRule(TablesOf(tables, index).anyany, rule_index);
    rule_port_counts[index].any++;
}

void AddToTable(PortTable* table, const PortObject* ports, int rule_index, const char* failure) {
    PortObject* object = PortTableFindSamePorts(table, ports);
    if (object == nullptr) {
        object = PortObjectClonePorts(ports);
        if (object == nullptr || PortTableInsertObject(table, object) != 0) {
            ReportFatal(failure, __FILE__, __LINE__);
        }
    }
    PortObjectInsertRule(object, rule_index);
}

void ReportBleedover(const DetectionSettings* settings, const OptTreeNode* rule,
                     const RuleHeaderNode* header, int ports) {
    ReportInfo("***Bleedover Port Limit(%d) Exceeded for rule %u:%u (%d)ports: ",
               settings->bleedover_port_limit, rule->gid, rule->sid, ports);
    PortObjectDumpPorts(header->src_portobject);
    ReportInfo(" -> ");
    PortObjectDumpPorts(header->dst_portobject);
    ReportInfo(" adding to any-any group\n");
    fflush(stdout);
    fflush(stderr);
}

// Step 14.
void PlaceRule(VeltoConfig* config, const OptTreeNode* rule, const RuleHeaderNode* header) {
    RulePortTables* tables = config->port_tables;
    int index = ProtoIndex(rule->proto);
    int rule_index = static_cast<int>(rule->rule_index);
    bool src_any = header->flags & ANY_SRC_PORT;
    bool dst_any = header->flags & ANY_DST_PORT;
    if (!src_any && !dst_any) {
        rule_port_counts[index].sd++;
    }
    if (!RuleHasContent(rule)) {
        rule_port_counts[index].nc++;
    }
    const DetectionSettings* settings = config->detection;
    int src_ports = src_any ? 0 : PortObjectCountPorts(header->src_portobject);
    int dst_ports = dst_any ? 0 : PortObjectCountPorts(header->dst_portobject);
    int larger = src_ports > dst_ports ? src_ports : dst_ports;
    bool single_group = settings != nullptr && (settings->flags & FP_FLAG_SINGLE_RULE_GROUP);
    bool bleeds = settings != nullptr && larger >= settings->bleedover_port_limit;
    if (single_group || (src_any && dst_any) || bleeds) {
        if (bleeds && !single_group && !(src_any && dst_any) &&
            (settings->flags & FP_FLAG_BLEEDOVER_WARNINGS)) {
            ReportBleedover(settings, rule, header, larger);
        }
        if (rule->proto == RULE_PROTO_IP) {
            int plain = IpProtoRuleProtocol(rule);
            if (plain == static_cast<int>(RULE_PROTO_TCP) || plain == -1) {
                AddToAnyAny(tables, RULE_PROTO_INDEX_TCP, rule_index);
            }
            if (plain == static_cast<int>(RULE_PROTO_UDP) || plain == -1) {
                AddToAnyAny(tables, RULE_PROTO_INDEX_UDP, rule_index);
            }
            if (plain == static_cast<int>(RULE_PROTO_ICMP) || plain == -1) {
                AddToAnyAny(tables, RULE_PROTO_INDEX_ICMP, rule_index);
            }
        }
        AddToAnyAny(tables, index, rule_index);
        return;
    }
    ProtoTables own = TablesOf(tables, index);
    bool bidirectional = header->flags & BIDIRECTIONAL;
    if (!dst_any) {
        rule_port_counts[index].dst++;
        AddToTable(own.dst, header->dst_portobject, rule_index,
                   "%s(%d) Could not dup a port object - out of memory!\n");
        if (bidirectional) {
            AddToTable(own.src, header->dst_portobject, rule_index,
                       "%s(%d) Could not dup a bidir-port object - out of memory!\n");
        }
    }
    if (!src_any) {
        rule_port_counts[index].src++;
        AddToTable(own.src, header->src_portobject, rule_index,
                   "%s(%d) Could not dup a port object - out of memory!\n");
        if (bidirectional) {
            AddToTable(own.dst, header->src_portobject, rule_index,
                       "%s(%d) Could not dup a bidir-port object - out of memory!\n");
        }
    }
}

// Steps 10 to 14 for a rule that is kept.
void EnterRule(VeltoConfig* config, OptTreeNode* rule, RuleHeaderNode* header, int mode,
               const OptionWalk& walk) {
    rule->num_detection_opts += walk.plugin_options;
    rule_counters.option_chains++;
    CountRuleClass(rule->rule_class, 1);
    if (mode == RULE_TYPE_DYNAMIC) {
        rule_counters.dynamic_rules++;
    }
    if (rule->rule_class == RULE_CLASS_DECODE && rule->sid >= kDecoderRuleSidFirst &&
        rule->sid < kDecoderRuleSidFirst + DECODER_RULE_PRESENT_COUNT) {
        ParsePolicy(config)->decoder_rule_present[rule->sid - kDecoderRuleSidFirst] = 1;
    }
    OptionCheckNode* end = AddOptionCheckFunc(OptListEnd, &rule->opt_func);
    end->type = RULE_OPTION_TYPE_LEAF_NODE;
    if (walk.finish != nullptr) {
        walk.finish(rule);
    }
    ContentOptionFinalize(rule);
    CreateRuleThreshold(config, rule);
    SoOtnLookupAdd(config->so_rule_otn_map, rule);
    OtnLookupAdd(config->otn_map, rule);
    rule_counters.rules_read++;
    PlaceRule(config, rule, header);
}

void BuildRule(VeltoConfig* config, char** tokens, int count, int mode, RuleTypeOutputs* outputs,
               bool option_only) {
    RuleHeaderNode* header = option_only ? OptionOnlyHeader(config, mode, outputs)
                                         : ParseHeader(config, tokens, mode, outputs);
    header = ShareOrCreateHeader(header);
    OptTreeNode* rule = NewRule(header->proto);
    const char* option_part =
        option_only ? tokens[0] : (count > kRuleHeaderTokensMin ? tokens[6] : nullptr);
    OptionWalk walk;
    if (option_part == nullptr) {
        uint32_t flags = current_config != nullptr ? current_config->run_flags : config->run_flags;
        if (flags & RUN_FLAG_REQUIRE_RULE_SID) {
            ReportParseFatal("Each rule must contain a Rule-sid.");
        }
        OtnSetRuleHeader(rule, parse_policy_id, header);
        rule->rule_index = AddRuleIndex(rule);
        EnterRule(config, rule, header, mode, walk);
        return;
    }
    ParseOptions(config, header, rule, mode, option_part, &walk);
    if (walk.first_plugin_keyword != nullptr && rule->rule_class != RULE_CLASS_DETECT) {
        ReportParseFatal("Preprocessor and decoder rules do not support detection options: %s.",
                         walk.first_plugin_keyword);
    }
    free(walk.first_plugin_keyword);
    walk.first_plugin_keyword = nullptr;
    uint32_t run_mode = current_config != nullptr ? current_config->run_mode : config->run_mode;
    if (!walk.has_sid && run_mode != RUN_MODE_TEST) {
        ReportParseFatal("Each rule must contain a rule sid.");
    }
    OtnSetRuleHeader(rule, parse_policy_id, header);
    OptTreeNode* old = OtnLookup(config->otn_map, rule->gid, rule->sid);
    if (old == nullptr) {
        rule->rule_index = AddRuleIndex(rule);
    } else if (!ResolveDuplicate(config, rule, header, old)) {
        return;
    }
    EnterRule(config, rule, header, mode, walk);
}

RulePortTables* NewRulePortTables() {
    auto* tables = static_cast<RulePortTables*>(ZeroAlloc(sizeof(RulePortTables)));
    PortTable** port_tables[] = {&tables->tcp_src, &tables->tcp_dst,  &tables->udp_src,
                                 &tables->udp_dst, &tables->icmp_src, &tables->icmp_dst,
                                 &tables->ip_src,  &tables->ip_dst};
    for (PortTable** table : port_tables) {
        *table = PortTableNew();
        if (*table == nullptr) {
            ReportFatal("%s(%d) Could not create the rule port tables: out of memory.\n", __FILE__,
                        __LINE__);
        }
    }
    PortObject** objects[] = {&tables->tcp_anyany,     &tables->udp_anyany,
                              &tables->icmp_anyany,    &tables->ip_anyany,
                              &tables->tcp_nocontent,  &tables->udp_nocontent,
                              &tables->icmp_nocontent, &tables->ip_nocontent};
    for (PortObject** object : objects) {
        *object = PortObjectNew();
        if (*object == nullptr || PortObjectInsertAny(*object) != 0) {
            ReportFatal("%s(%d) Could not create the rule port objects: out of memory.\n", __FILE__,
                        __LINE__);
        }
    }
    return tables;
}

}  // namespace

bool ParseUnsigned32(const char* text, uint32_t* value) {
    if (text == nullptr) {
        return false;
    }
    const char* cursor = text;
    while (*cursor == ' ' || *cursor == '\t' || *cursor == '\n') {
        cursor++;
    }
    bool negative = false;
    if (*cursor == '-' || *cursor == '+') {
        negative = *cursor == '-';
        cursor++;
    }
    if (*cursor == '-' || *cursor == '+' || *cursor == ' ') {
        return false;  // strtoul takes one sign, directly before the digits
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long magnitude = strtoull(cursor, &end, 0);
    if (end == cursor || *end != '\0' || errno != 0 || magnitude > UINT32_MAX) {
        return false;
    }
    uint32_t result = static_cast<uint32_t>(magnitude);
    *value = negative ? 0u - result : result;
    return true;
}

void PrepareRuleRecords(VeltoConfig* config) {
    rule_counters = {};
    memset(rule_port_counts, 0, sizeof rule_port_counts);
    header_index.clear();
    header_policy.clear();
    headers_missing_lists.clear();
    if (config->otn_map == nullptr) {
        config->otn_map = OtnMapNew();
    }
    if (config->so_rule_otn_map == nullptr) {
        config->so_rule_otn_map = SoOtnMapNew();
    }
    if (config->port_tables == nullptr) {
        config->port_tables = NewRulePortTables();
    }
    if (config->detection == nullptr) {
        config->detection = fpConfigNew();
    }
}

void FreeRuleRecords(VeltoConfig* config) {
    if (config == nullptr) {
        return;
    }
    FreeRuleTypeLists(config);
    SoOtnMapFree(config->so_rule_otn_map);
    config->so_rule_otn_map = nullptr;
    OtnMapFree(config->otn_map);
    config->otn_map = nullptr;
    FreeRulePortTables(config->port_tables);
    config->port_tables = nullptr;
    for (uint32_t id = 0; id < config->num_policies; id++) {
        PortVarTableRelease(config->policies[id]->unnamed_port_var_table);
        config->policies[id]->unnamed_port_var_table = nullptr;
    }
    EventFilterSettingsFree(config->event_filter_settings);
    config->event_filter_settings = nullptr;
    EventFilterSpecFree(rule_pending_threshold);
    rule_pending_threshold = nullptr;
}

void BuildRuleFromText(VeltoConfig* config, const char* text, int mode, RuleTypeOutputs* outputs) {
    if (config->otn_map == nullptr) {
        PrepareRuleRecords(config);
    }
    const char* start = text;
    while (*start == ' ' || *start == '\t') {
        start++;
    }
    bool option_only = *start == '(';
    int count = 0;
    char** tokens = nullptr;
    if (option_only) {
        // The whole text is the option part.
        tokens = static_cast<char**>(ZeroAlloc(sizeof(char*)));
        tokens[0] = DupStringOrDie(start);
        count = 1;
    } else {
        tokens = str_split(start, " \t", kRuleHeaderTokensMax, &count, '\\');
        if (count < kRuleHeaderTokensMin) {
            str_split_free(&tokens, count);
            ReportParseFatal("Bad rule in rules file: %s", text);
        }
    }
    BuildRule(config, tokens, count, mode, outputs, option_only);
    str_split_free(&tokens, count);
    EventFilterSpecFree(rule_pending_threshold);
    rule_pending_threshold = nullptr;
}

uint32_t ParseRuleProtocol(const char* text) {
    if (strcasecmp(text, "tcp") == 0) {
        return RULE_PROTO_TCP;
    }
    if (strcasecmp(text, "udp") == 0) {
        return RULE_PROTO_UDP;
    }
    if (strcasecmp(text, "icmp") == 0) {
        return RULE_PROTO_ICMP;
    }
    if (strcasecmp(text, "ip") == 0) {
        return RULE_PROTO_IP;
    }
    ReportParseFatal("Bad protocol: %s.", text);
}

void ParseRuleIpSpec(VeltoConfig* config, const char* text, RuleHeaderNode* header, int side) {
    if (text[0] == '$') {
        VarEntry* variable = FindVariable(config, text + 1);
        if (variable != nullptr && strcmp(variable->name, text + 1) == 0) {
            IpAddrList** list = SideList(header, side);
            if (variable->addr_list != nullptr) {
                *list = IpAddrListCopy(variable->addr_list);
                const IpAddrListNode* first = (*list)->positive;
                if (first != nullptr && first->address == 0 && first->mask == 0) {
                    header->flags |= side == 0 ? ANY_SRC_IP : ANY_DST_IP;
                }
                return;
            }
            ParseIpList(config, text, header, side, 0);
            if (*list != nullptr) {
                (*list)->var_id = variable->id;
                variable->addr_list = IpAddrListCopy(*list);
            }
            CheckRuleIpList(*list, text);
            return;
        }
    }
    ParseIpList(config, text, header, side, 0);
    CheckRuleIpList(*SideList(header, side), text);
}

void ParseIpList(VeltoConfig* config, const char* text, RuleHeaderNode* header, int side,
                 int negate) {
    const char* cursor = text;
    for (;;) {
        while (*cursor == ' ' || *cursor == '\t' || *cursor == ',') {
            cursor++;
        }
        if (*cursor == '\0') {
            return;
        }
        int local = 0;
        while (*cursor == '!') {
            local ^= 1;
            cursor++;
        }
        int item_negate = local ^ negate;
        if (*cursor == '[') {
            const char* close = MatchingBracket(cursor);
            if (close == nullptr) {
                ReportParseFatal("Unterminated IP List '%s'.", cursor);
            }
            char* inner = CopyRange(cursor + 1, close);
            if (inner == nullptr) {
                ReportParseFatal("Failed to allocate space for parsing '%s'.", cursor);
            }
            ParseIpList(config, inner, header, side, item_negate);
            free(inner);
            cursor = close + 1;
            continue;
        }
        if (*cursor == ']') {
            const char* rest = cursor + 1;
            while (*rest == ' ' || *rest == '\t' || *rest == ',') {
                rest++;
            }
            if (*rest == '\0') {
                return;
            }
            ReportParseFatal("Mismatched bracket in '%s'.", cursor);
        }
        const char* end = cursor;
        while (!IsItemEnd(*end)) {
            end++;
        }
        char* item = CopyRange(cursor, end);
        if (item[0] == '$') {
            char* value = DupStringOrDie(LookupVarValue(item + 1));
            ParseIpList(config, value, header, side, item_negate);
            free(value);
        } else {
            AddAddressEntry(item, header, side, item_negate);
        }
        free(item);
        cursor = end;
    }
}

void CheckRuleIpList(const IpAddrList* list, const char* text) {
    if (list == nullptr) {
        ReportParseFatal(
            "Empty IP used either as source IP or as destination IP in a rule. IP list: %s.", text);
    }
    if (NegatedIpCoversIncluded(list) == 1) {
        ReportParseFatal(
            "Negated IP ranges that are equal to or are more general than non-negated ranges are not allowed.  Consider inverting the logic: %s.",
            text);
    }
}

int NegatedIpCoversIncluded(const IpAddrList* list) {
    if (list == nullptr) {
        return -1;
    }
    for (const IpAddrListNode* included = list->positive; included != nullptr;
         included = included->next) {
        for (const IpAddrListNode* negated = list->negated; negated != nullptr;
             negated = negated->next) {
            if (ntohl(included->mask) >= ntohl(negated->mask) &&
                ((included->address ^ negated->address) & negated->mask) == 0) {
                return 1;
            }
        }
    }
    return 0;
}

int IpSetsEqual(const IpAddrList* a, const IpAddrList* b) {
    if (a->var_id != 0 && a->var_id == b->var_id) {
        return 1;
    }
    return IpListsEqual(a->positive, b->positive) && IpListsEqual(a->negated, b->negated);
}

int IpListsEqual(const IpAddrListNode* a, const IpAddrListNode* b) {
    int length_a = 0;
    int length_b = 0;
    for (const IpAddrListNode* n = a; n != nullptr; n = n->next) {
        length_a++;
    }
    for (const IpAddrListNode* n = b; n != nullptr; n = n->next) {
        length_b++;
    }
    if (length_a != length_b) {
        return 0;
    }
    // Each entry of a pairs with a distinct entry of b, in any order.  Short
    // lists mark the entries of b used in one word; long ones (block lists)
    // are compared sorted.
    constexpr int kMarkedEntriesMax = 64;
    if (length_b <= kMarkedEntriesMax) {
        uint64_t used = 0;
        for (const IpAddrListNode* x = a; x != nullptr; x = x->next) {
            int position = 0;
            const IpAddrListNode* y = b;
            for (; y != nullptr; y = y->next, position++) {
                if ((used & (uint64_t{1} << position)) == 0 && x->address == y->address &&
                    x->mask == y->mask && x->flags == y->flags) {
                    used |= uint64_t{1} << position;
                    break;
                }
            }
            if (y == nullptr) {
                return 0;
            }
        }
        return 1;
    }
    auto sorted = [](const IpAddrListNode* list) {
        std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> entries;
        for (; list != nullptr; list = list->next) {
            entries.emplace_back(list->address, list->mask, list->flags);
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    return sorted(a) == sorted(b) ? 1 : 0;
}

void ParseRulePorts(RuleHeaderNode* header, GHashTable* port_var_table, GHashTable* unnamed_table,
                    const char* text, uint32_t protocol, int side) {
    if (side == 0 && (strcmp(text, "->") == 0 || strcmp(text, "<>") == 0)) {
        ReportParseFatal("Port value missing in rule!");
    }
    PortObject* object = nullptr;
    if (protocol == RULE_PROTO_TCP || protocol == RULE_PROTO_UDP) {
        object = LookupPortVarObject(port_var_table, unnamed_table, text);
    } else {
        object = PortVarTableLookup(port_var_table, "any");
        if (object == nullptr) {
            ReportFatal("%s(%d) PortVarTable missing an 'any' variable\n", __FILE__, __LINE__);
        }
    }
    if (PortObjectContainsAny(object)) {
        header->flags |= side == 0 ? ANY_SRC_PORT : ANY_DST_PORT;
    }
    if (PortObjectAllNegated(object)) {
        ReportParseFatal("Pure NOT ports are not allowed!");
    }
    // "!80" is every other port by now; a list that negates away every port
    // (![0:65535]) would make a rule that can never fire.
    if (!PortObjectContainsAny(object) && PortObjectCountPorts(object) == 0) {
        PortParseState empty{};
        empty.errflag = POPERR_NO_DATA;
        ReportParseFatal("***Rule--PortVar Parse error: (pos=%d,error=%s)\n>>%s\n>>%*s\n", 0,
                         PortParseErrorText(&empty), text, 0, "^");
    }
    if (side == 0) {
        header->src_portobject = object;
    } else {
        header->dst_portobject = object;
    }
}

PortObject* LookupPortVarObject(GHashTable* port_var_table, GHashTable* unnamed_table,
                                const char* text) {
    if (strcasecmp(text, "any") == 0) {
        PortObject* any = PortVarTableLookup(port_var_table, "any");
        if (any == nullptr) {
            ReportParseFatal("PortVarTable missing an 'any' variable.");
        }
        return any;
    }
    if (text[0] == '$') {
        PortObject* named = PortVarTableLookup(port_var_table, text + 1);
        if (named == nullptr) {
            ReportParseFatal("***Src PortVar Lookup failed on '%s'.", text + 1);
        }
        return named;
    }
    PortObject* same_text = PortVarTableLookup(unnamed_table, text);
    if (same_text != nullptr) {
        return same_text;
    }
    PortParseState state{};
    PortObject* object = PortObjectFromText(port_var_table, &state, text, text, 0);
    if (object == nullptr) {
        int position = state.position;
        ReportParseFatal("***Rule--PortVar Parse error: (pos=%d,error=%s)\n>>%s\n>>%*s\n", position,
                         PortParseErrorText(&state), text, position, "^");
    }
    for (GHashNode* node = kvghash_findfirst(unnamed_table); node != nullptr;
         node = kvghash_findnext(unnamed_table)) {
        auto* existing = static_cast<PortObject*>(node->data);
        if (PortObjectSamePorts(existing, object)) {
            PortObjectDelete(object);
            return existing;
        }
    }
    if (PortVarTableAdd(unnamed_table, object) != 0) {
        ReportFatal(
            "%s(%d) Unable to add raw port object to unnamed port var table, out of memory!\n",
            __FILE__, __LINE__);
    }
    return object;
}

int OtnSetRuleHeader(OptTreeNode* rule, uint32_t policy_id, RuleHeaderNode* header) {
    if (policy_id >= rule->proto_node_num) {
        size_t count = policy_id + 1;
        auto* grown = static_cast<RuleHeaderNode**>(ZeroAlloc(count * sizeof(RuleHeaderNode*)));
        for (uint16_t i = 0; i < rule->proto_node_num; i++) {
            grown[i] = rule->proto_nodes[i];
        }
        free(rule->proto_nodes);
        rule->proto_nodes = grown;
        rule->proto_node_num = static_cast<uint16_t>(count);
    }
    if (rule->proto_nodes[policy_id] != nullptr) {
        ReleaseRuleHeader(rule->proto_nodes[policy_id]);
    }
    rule->proto_nodes[policy_id] = header;
    return 0;
}

RuleHeaderNode* OtnTakeRuleHeader(OptTreeNode* rule, uint32_t policy_id) {
    if (rule->proto_nodes == nullptr || policy_id >= rule->proto_node_num) {
        return nullptr;
    }
    RuleHeaderNode* header = rule->proto_nodes[policy_id];
    rule->proto_nodes[policy_id] = nullptr;
    return header;
}

void ReleaseRuleHeader(RuleHeaderNode* header) {
    if (header == nullptr || --header->ref_count > 0) {
        return;
    }
    UnindexHeader(header);
    FreeRuleHeaderContents(header);
    free(header);
}

void FreeRuleHeaderContents(RuleHeaderNode* header) {
    FreeAddressList(header->sip);
    FreeAddressList(header->dip);
    header->sip = nullptr;
    header->dip = nullptr;
    FreeNodeChain(header->rule_func);
    header->rule_func = nullptr;
    FreeNodeChain(header->activation_list);
    header->activation_list = nullptr;
}
