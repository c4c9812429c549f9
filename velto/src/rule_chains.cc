// Rule types and their application order, `rule_state`, the linking of
// activate and dynamic rules, and what the rules pass does once every rule
// is read (counters, option list check, port table compilation, the rule
// port counts); the release of these structures.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fpcreate.h"
#include "kvutil/kvghash.h"
#include "kvutil/port_table.h"
#include "kvutil/rule_index_map.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parser.h"
#include "plugbase.h"
#include "rules_internal.h"
#include "velto_config.h"

namespace {

constexpr size_t kOrderBufferSize = 1024;
constexpr int kRuleStateWords = 4;
constexpr int kActivationTableRows = 10000;

struct RuleActionName {
    const char* name;
    int mode;
};
const RuleActionName kRuleActionNames[] = {
    {"activate", RULE_TYPE_ACTIVATE}, {"alert", RULE_TYPE_ALERT}, {"drop", RULE_TYPE_DROP},
    {"dynamic", RULE_TYPE_DYNAMIC},   {"log", RULE_TYPE_LOG},     {"pass", RULE_TYPE_PASS},
};

// The walk of OtnFindFirstByTypeProto / OtnFindNextByTypeProto.
struct TypeProtoCursor {
    GHashNode* node;
    uint32_t policy;  // the slot to look at next
} type_proto_cursor;

void RenumberRuleTypes(RuleListNode* first) {
    uint32_t order = 0;
    for (RuleListNode* node = first; node != nullptr; node = node->next) {
        node->evaluation_order = order++;
    }
}

void FormatOrder(const RuleListNode* first) {
    char buffer[kOrderBufferSize];
    size_t used = static_cast<size_t>(snprintf(buffer, sizeof buffer, "Rule application order: "));
    for (const RuleListNode* node = first; node != nullptr && used < sizeof buffer;
         node = node->next) {
        int written = snprintf(buffer + used, sizeof buffer - used, "%s%s", node->name,
                               node->next != nullptr ? "->" : "");
        if (written < 0) {
            break;
        }
        used += static_cast<size_t>(written);
    }
    ReportInfo("%s\n", buffer);
}

OptTreeNode* NextByTypeProto(VeltoConfig* config, uint32_t protocol, int type, uint32_t* policy) {
    while (type_proto_cursor.node != nullptr) {
        auto* rule = static_cast<OptTreeNode*>(type_proto_cursor.node->data);
        while (type_proto_cursor.policy < rule->proto_node_num) {
            uint32_t slot = type_proto_cursor.policy++;
            RuleHeaderNode* header = rule->proto_nodes[slot];
            if (header != nullptr && header->type == static_cast<uint32_t>(type) &&
                header->proto == protocol) {
                *policy = slot;
                return rule;
            }
        }
        type_proto_cursor.node = kvghash_findnext(config->otn_map);
        type_proto_cursor.policy = 0;
    }
    return nullptr;
}

struct ActivationKey {
    uint32_t policy;
    int32_t number;
};
static_assert(sizeof(ActivationKey) == 8);

void PrintAnyAny(const DetectionSettings* settings, const char* label, const PortObject* object) {
    if (settings != nullptr && (settings->flags & FP_FLAG_PRINT_RULE_GROUPS_COMPILED)) {
        ReportInfo("%s", label);
        PortObjectDumpWithRules(object, FormatRuleIndex);
    }
}

void CheckOptionLists(VeltoConfig* config) {
    for (GHashNode* node = kvghash_findfirst(config->otn_map); node != nullptr;
         node = kvghash_findnext(config->otn_map)) {
        auto* rule = static_cast<OptTreeNode*>(node->data);
        bool placed = false;
        for (uint16_t i = 0; i < rule->proto_node_num; i++) {
            placed = placed || rule->proto_nodes[i] != nullptr;
        }
        if (placed && rule->opt_func == nullptr) {
            ReportFatal("Zero Length OTN List\n");
        }
    }
}

void FreeOutputsOf(RuleTypeOutputs* outputs) {
    if (outputs != nullptr) {
        FreeRuleTypeOutputs(outputs);
        free(outputs);
    }
}

}  // namespace

RuleTypeOutputs* AddRuleTypeList(VeltoConfig* config, const char* name, int mode,
                                 RuleTypeOutputs* outputs) {
    if (config == nullptr || FindRuleType(config, name) != nullptr) {
        return nullptr;
    }
    auto* node = static_cast<RuleListNode*>(ZeroAlloc(sizeof(RuleListNode)));
    node->name = DupStringOrDie(name);
    node->mode = mode;
    node->outputs = outputs;
    if (outputs == nullptr) {
        node->outputs = static_cast<RuleTypeOutputs*>(ZeroAlloc(sizeof(RuleTypeOutputs)));
        node->owns_outputs = 1;
    }
    node->outputs->type = node;
    uint32_t order = 0;
    RuleListNode** tail = &config->rule_lists;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
        order++;
    }
    node->evaluation_order = order;
    *tail = node;
    config->num_rule_types++;
    return node->outputs;
}

RuleListNode* FindRuleType(VeltoConfig* config, const char* name) {
    for (RuleListNode* node = config->rule_lists; node != nullptr; node = node->next) {
        if (strcasecmp(node->name, name) == 0) {
            return node;
        }
    }
    return nullptr;
}

int RuleTypeByName(const char* text) {
    for (const RuleActionName& action : kRuleActionNames) {
        if (strcasecmp(action.name, text) == 0) {
            return action.mode;
        }
    }
    return RULE_TYPE_NONE;
}

void ReorderRuleLists(VeltoConfig* config, const char* names) {
    int count = 0;
    char** words = str_split(names, " \t", 0, &count, 0);
    RuleListNode* ordered = nullptr;
    RuleListNode** ordered_tail = &ordered;
    for (int i = 0; i < count; i++) {
        RuleListNode** link = &config->rule_lists;
        while (*link != nullptr && strcmp((*link)->name, words[i]) != 0) {
            link = &(*link)->next;
        }
        if (*link == nullptr) {
            char name[REPORT_BUFFER_SIZE];
            BoundedStrcpy(name, words[i], sizeof name);
            str_split_free(&words, count);
            ReportParseFatal("Ruletype \"%s\" does not exist or has already been ordered.", name);
        }
        RuleListNode* moved = *link;
        *link = moved->next;
        moved->next = nullptr;
        *ordered_tail = moved;
        ordered_tail = &moved->next;
    }
    str_split_free(&words, count);
    *ordered_tail = config->rule_lists;
    config->rule_lists = ordered;
    RenumberRuleTypes(config->rule_lists);
}

void PrintRuleTypeOrder(const RuleListNode* first) {
    FormatOrder(first);
}

void PrintRuleApplicationOrder(const RuleListNode* first) {
    FormatOrder(first);
}

void OnKeywordRuleState(VeltoConfig* config, uint32_t, const char* argument) {
    int count = 0;
    char** words = str_split(argument, ", \t", 0, &count, 0);
    if (count != kRuleStateWords) {
        str_split_free(&words, count);
        ReportParseFatal("Config rule_state: Empty state info.");
    }
    RuleStateEntry entry{};
    bool sid_ok = ParseUnsigned32(words[0], &entry.sid);
    bool gid_ok = ParseUnsigned32(words[1], &entry.gid);
    bool enabled = strcasecmp(words[2], "enabled") == 0;
    bool disabled = strcasecmp(words[2], "disabled") == 0;
    bool action_ok = RuleTypeByName(words[3]) != RULE_TYPE_NONE;
    str_split_free(&words, count);
    if (!sid_ok) {
        ReportParseFatal("Invalid sid for rule state: %s.  Sid must be between 0 and %u inclusive.",
                         argument, UINT32_MAX);
    }
    if (!gid_ok) {
        ReportParseFatal("Invalid gid for rule state: %s.  Gid must be between 0 and %u inclusive.",
                         argument, UINT32_MAX);
    }
    if (!enabled && !disabled) {
        ReportParseFatal("Rule_state: Invalid state - must be either 'enabled' or 'disabled'.");
    }
    if (!action_ok) {
        ReportParseFatal("Rule_state: Invalid action - must be a valid rule type.");
    }
    auto* node = static_cast<RuleStateEntry*>(ZeroAlloc(sizeof(RuleStateEntry)));
    *node = entry;
    node->state = enabled ? RULE_STATE_ENABLED : RULE_STATE_DISABLED;
    node->next = config->rule_state_list;
    config->rule_state_list = node;
}

void ApplyRuleStates(VeltoConfig* config) {
    for (const RuleStateEntry* entry = config->rule_state_list; entry != nullptr;
         entry = entry->next) {
        OptTreeNode* rule = OtnLookup(config->otn_map, entry->gid, entry->sid);
        if (rule == nullptr) {
            ReportFatal("Rule state specified for invalid SID: %d GID: %d\n", entry->sid,
                        entry->gid);
        }
        rule->rule_state = entry->state;
    }
    DisableUnregisteredSoRules(config);
}

int DisableUnregisteredSoRules(VeltoConfig* config) {
    int disabled = 0;
    for (GHashNode* node = kvghash_findfirst(config->otn_map); node != nullptr;
         node = kvghash_findnext(config->otn_map)) {
        auto* rule = static_cast<OptTreeNode*>(node->data);
        for (uint16_t policy = 0; policy < rule->proto_node_num; policy++) {
            if (rule->proto_nodes[policy] == nullptr || !rule->shared ||
                rule->ds_list[PLUGIN_DYNAMIC] != nullptr) {
                continue;
            }
            ReportInfo(
                "Encoded Rule Plugin SID: %d, GID: %d not registered properly.  Disabling this rule.\n",
                rule->sid, rule->gid);
            rule->rule_state = RULE_STATE_DISABLED;
            disabled = 1;
        }
    }
    return disabled;
}

OptTreeNode* OtnFindFirstByTypeProto(VeltoConfig* config, uint32_t protocol, int type,
                                     uint32_t* policy) {
    type_proto_cursor.node = kvghash_findfirst(config->otn_map);
    type_proto_cursor.policy = 0;
    return NextByTypeProto(config, protocol, type, policy);
}

OptTreeNode* OtnFindNextByTypeProto(VeltoConfig* config, uint32_t protocol, int type,
                                    uint32_t* policy) {
    return NextByTypeProto(config, protocol, type, policy);
}

// Each activate rule is linked to the first dynamic rule of its policy that
// the walk meets with a matching activation number.
void LinkActivateDynamicRules(VeltoConfig* config, uint32_t protocol) {
    GHashTable* table = kvghash_new(kActivationTableRows, sizeof(ActivationKey), 0, nullptr);
    if (table == nullptr) {
        ReportFatal("%s(%d) Could not create the activation table: out of memory.\n", __FILE__,
                    __LINE__);
    }
    uint32_t policy = 0;
    for (OptTreeNode* rule = OtnFindFirstByTypeProto(config, protocol, RULE_TYPE_ACTIVATE, &policy);
         rule != nullptr;
         rule = OtnFindNextByTypeProto(config, protocol, RULE_TYPE_ACTIVATE, &policy)) {
        if (rule->activates == 0) {
            continue;
        }
        ActivationKey key{policy, rule->activates};
        if (kvghash_add(table, &key, rule) == -2) {
            ReportFatal("%s(%d) Could not add to the activation table: out of memory.\n", __FILE__,
                        __LINE__);
        }
    }
    for (OptTreeNode* rule = OtnFindFirstByTypeProto(config, protocol, RULE_TYPE_DYNAMIC, &policy);
         rule != nullptr;
         rule = OtnFindNextByTypeProto(config, protocol, RULE_TYPE_DYNAMIC, &policy)) {
        RuleHeaderNode* header = rule->proto_nodes[policy];
        for (const ActivationEntry* entry = header->activation_list; entry != nullptr;
             entry = entry->next) {
            ActivationKey key{policy, entry->activation_number};
            auto* activator = static_cast<OptTreeNode*>(kvghash_find(table, &key));
            if (activator != nullptr) {
                activator->activated_rule = rule;
                activator->activated_header = header;
                kvghash_remove(table, &key);
            }
        }
    }
    kvghash_delete(table);
}

void CompileRulePortTable(const DetectionSettings* settings, const char* label, PortTable* table) {
    PortTableNormalizeRules(table);
    int flags = settings != nullptr ? settings->flags : 0;
    if (flags & FP_FLAG_PRINT_RULE_GROUPS_UNCOMPILED) {
        ReportInfo("***\n***Port-Table : %s Ports/Rules-UnCompiled\n", label);
        PortTableDumpInput(table, FormatRuleIndex);
    }
    PortTableCompile(table);
    if (flags & FP_FLAG_PRINT_RULE_GROUPS_COMPILED) {
        ReportInfo("***\n***Port-Table : %s Ports/Rules-Compiled\n", label);
        PortTableDumpCompiled(table, FormatRuleIndex);
        ReportInfo("*** End of Compiled Group\n");
    }
}

void FormatRuleIndex(int rule_index, char* buffer, int size) {
    if (rule_index_map == nullptr || rule_index < 0 || rule_index >= rule_index_map->count) {
        return;
    }
    size_t used = strlen(buffer);
    if (size <= 0 || used >= static_cast<size_t>(size)) {
        return;
    }
    snprintf(buffer + used, static_cast<size_t>(size) - used, "%u:%u ",
             RuleIndexMapGid(rule_index_map, rule_index),
             RuleIndexMapSid(rule_index_map, rule_index));
}

void PrintRuleCounters() {
    ReportInfo("%d Velto rules read\n", rule_counters.rules_read);
    ReportInfo("    %d detection rules\n", rule_counters.detect_rules);
    ReportInfo("    %d decoder rules\n", rule_counters.decode_rules);
    ReportInfo("    %d preprocessor rules\n", rule_counters.preproc_rules);
    ReportInfo("%d Option Chains linked into %d Chain Headers\n", rule_counters.option_chains,
               rule_counters.chain_headers);
    ReportInfo("%d Dynamic rules\n", rule_counters.dynamic_rules);
    ReportInfo("+++++++++++++++++++++++++++++++++++++++++++++++++++\n");
    ReportInfo("\n");
}

void PrintRulePortCounts() {
    const RulePortCounts* c = rule_port_counts;
    ReportInfo("+-------------------[Rule Port Counts]---------------------------------------\n");
    ReportInfo("|%8s%8s%8s%8s%8s\n", " ", "tcp", "udp", "icmp", "ip");
    ReportInfo("|%8s%8u%8u%8u%8u\n", "src", c[0].src, c[1].src, c[2].src, c[3].src);
    ReportInfo("|%8s%8u%8u%8u%8u\n", "dst", c[0].dst, c[1].dst, c[2].dst, c[3].dst);
    ReportInfo("|%8s%8u%8u%8u%8u\n", "any", c[0].any, c[1].any, c[2].any, c[3].any);
    ReportInfo("|%8s%8u%8u%8u%8u\n", "nc", c[0].nc, c[1].nc, c[2].nc, c[3].nc);
    ReportInfo("|%8s%8u%8u%8u%8u\n", "s+d", c[0].sd, c[1].sd, c[2].sd, c[3].sd);
    ReportInfo("+----------------------------------------------------------------------------\n");
}

void FinishRuleChains(VeltoConfig* config) {
    PrintRuleCounters();
    if (rule_counters.dynamic_rules != 0) {
        LinkActivateDynamicRules(config, RULE_PROTO_TCP);
        LinkActivateDynamicRules(config, RULE_PROTO_UDP);
        LinkActivateDynamicRules(config, RULE_PROTO_ICMP);
    }
    CheckOptionLists(config);
    RulePortTables* tables = config->port_tables;
    const DetectionSettings* settings = config->detection;
    struct Protocol {
        const char* any_label;
        PortObject* anyany;
        const char* src_label;
        PortTable* src;
        const char* dst_label;
        PortTable* dst;
    } protocols[] = {
        {"*** TCP-Any-Any Port List\n", tables->tcp_anyany, "tcp src", tables->tcp_src, "tcp dst",
         tables->tcp_dst},
        {"*** UDP-Any-Any Port List\n", tables->udp_anyany, "udp src", tables->udp_src, "udp dst",
         tables->udp_dst},
        {"*** ICMP-Any-Any Port List\n", tables->icmp_anyany, "icmp src", tables->icmp_src,
         "icmp dst", tables->icmp_dst},
        {"IP-Any-Any Port List\n", tables->ip_anyany, "ip src", tables->ip_src, "ip dst",
         tables->ip_dst},
    };
    for (const Protocol& p : protocols) {
        PrintAnyAny(settings, p.any_label, p.anyany);
        CompileRulePortTable(settings, p.src_label, p.src);
        CompileRulePortTable(settings, p.dst_label, p.dst);
    }
    PortObject* objects[] = {tables->tcp_anyany,     tables->udp_anyany,    tables->icmp_anyany,
                             tables->ip_anyany,      tables->tcp_nocontent, tables->udp_nocontent,
                             tables->icmp_nocontent, tables->ip_nocontent};
    for (PortObject* object : objects) {
        RuleListSortUnique(object->rule_list);
    }
    PrintRulePortCounts();
}

void FreeRuleTypeLists(VeltoConfig* config) {
    if (config->otn_map != nullptr) {
        for (GHashNode* node = kvghash_findfirst(config->otn_map); node != nullptr;
             node = kvghash_findnext(config->otn_map)) {
            auto* rule = static_cast<OptTreeNode*>(node->data);
            if (rule->generated) {
                continue;
            }
            for (uint16_t policy = 0; policy < rule->proto_node_num; policy++) {
                ReleaseRuleHeader(OtnTakeRuleHeader(rule, policy));
            }
        }
    }
    RuleListNode* node = config->rule_lists;
    while (node != nullptr) {
        RuleListNode* next = node->next;
        if (node->owns_outputs) {
            FreeOutputsOf(node->outputs);
        }
        free(node->name);
        free(node);
        node = next;
    }
    config->rule_lists = nullptr;
    config->num_rule_types = 0;
    config->alert_outputs = nullptr;
    config->log_outputs = nullptr;
    config->pass_outputs = nullptr;
    config->activation_outputs = nullptr;
    config->dynamic_outputs = nullptr;
    config->drop_outputs = nullptr;
    FreeNodeChain(config->rule_state_list);
    config->rule_state_list = nullptr;
}

void FreeRuleTypeOutputs(RuleTypeOutputs* outputs) {
    FreeOutputFuncList(&outputs->log_list);
    FreeOutputFuncList(&outputs->alert_list);
}

void FreeRulePortTables(RulePortTables* tables) {
    if (tables == nullptr) {
        return;
    }
    PortTable* port_tables[] = {tables->tcp_src, tables->tcp_dst,  tables->udp_src,
                                tables->udp_dst, tables->icmp_src, tables->icmp_dst,
                                tables->ip_src,  tables->ip_dst};
    for (PortTable* table : port_tables) {
        PortTableDelete(table);
    }
    PortObject* objects[] = {tables->tcp_anyany,     tables->udp_anyany,    tables->icmp_anyany,
                             tables->ip_anyany,      tables->tcp_nocontent, tables->udp_nocontent,
                             tables->icmp_nocontent, tables->ip_nocontent};
    for (PortObject* object : objects) {
        PortObjectDelete(object);
    }
    free(tables);
}

void FreeRuleIndexMap() {
    RuleIndexMapFree(&rule_index_map);
}

void ApplyConfigOrder(VeltoConfig* config, const char* value) {
    ReorderRuleLists(config, value);
}
