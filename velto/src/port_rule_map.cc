// Port rule maps and the rule lists of port groups (see port_rule_map.h).
#include "port_rule_map.h"

#include <cstdlib>

#include "fpcreate.h"
#include "messages_alloc.h"
#include "velto_config.h"

namespace {

int AppendRule(PortGroup* group, PortGroupRuleList* list, void* rule) {
    auto* node = static_cast<PortGroupRuleNode*>(calloc(1, sizeof(PortGroupRuleNode)));
    if (node == nullptr) {
        return 1;
    }
    node->rule = rule;
    if (list->first == nullptr) {
        list->first = node;
    } else {
        list->last->next = node;
    }
    list->last = node;
    node->id = group->total_rules++;
    list->count++;
    return 0;
}

void FreeList(PortGroupRuleList* list) {
    PortGroupRuleNode* node = list->first;
    while (node != nullptr) {
        PortGroupRuleNode* next = node->next;
        free(node);
        node = next;
    }
    *list = PortGroupRuleList{};
}

constexpr int kPresentShift = 6;
constexpr int kPresentBitMask = 63;

PortGroup* GroupAt(PortGroup* const* groups, const uint64_t* present, int index) {
    if (index < 0 || index >= PORT_RULE_MAP_INDEXES ||
        (present[index >> kPresentShift] >> (index & kPresentBitMask) & 1) == 0) {
        return nullptr;
    }
    return groups[index];
}

struct EventTotals {
    int nq = 0;
    int q = 0;
};

// Adds the group's events to the totals and prints them when there are any.
void PrintGroupEvents(const PortGroup* group, const char* kind, int index, EventTotals* totals) {
    totals->nq += group->nq_events;
    totals->q += group->q_events;
    if (group->nq_events + group->q_events == 0) {
        return;
    }
    ReportInfo("  %s Port %5d : %d group entries \n", kind, index, group->total_rules);
    ReportInfo("    NQ Events  : %d\n", group->nq_events);
    ReportInfo("     Q Events  : %d\n", group->q_events);
}

void PrintSide(PortGroup* const* groups, const char* kind, int group_count, int rule_count,
               EventTotals* totals) {
    ReportInfo("%d %s Groups In Use, %d Unique Rules, includes generic\n", group_count, kind,
               rule_count);
    for (int index = 0; index < PORT_RULE_MAP_INDEXES; index++) {
        if (groups[index] != nullptr) {
            PrintGroupEvents(groups[index], kind, index, totals);
        }
    }
}

}  // namespace

PortRuleMap* PortRuleMapNew() {
    return static_cast<PortRuleMap*>(calloc(1, sizeof(PortRuleMap)));
}

void PortRuleMapFree(PortRuleMap* map) {
    free(map);
}

void RuleMapSetGroup(PortRuleMap* map, PortRuleMapSide side, int index, PortGroup* group) {
    if (map == nullptr || index < 0 || index >= PORT_RULE_MAP_INDEXES) {
        return;
    }
    const bool source = side == PortRuleMapSide::kSource;
    PortGroup** groups = source ? map->source_groups : map->destination_groups;
    uint64_t* present = source ? map->source_present : map->destination_present;
    const int word = index >> kPresentShift;
    const uint64_t bit = uint64_t{1} << (index & kPresentBitMask);
    groups[index] = group;
    if (group != nullptr) {
        present[word] |= bit;
    } else {
        present[word] &= ~bit;
    }
}

int PortGroupAddContentRule(PortGroup* group, void* rule) {
    return AppendRule(group, &group->content_rules, rule);
}

int PortGroupAddNoContentRule(PortGroup* group, void* rule) {
    return AppendRule(group, &group->no_content_rules, rule);
}

int PortGroupAddUriRule(PortGroup* group, void* rule) {
    return AppendRule(group, &group->uri_rules, rule);
}

void PortGroupFreeRuleNodes(PortGroup* group) {
    FreeList(&group->content_rules);
    FreeList(&group->no_content_rules);
    FreeList(&group->uri_rules);
    group->total_rules = 0;
}

int RuleMapFindGroups(const PortRuleMap* map, int destination, int source, PortGroup** source_group,
                      PortGroup** destination_group, PortGroup** generic_group) {
    if (map == nullptr || source_group == nullptr || destination_group == nullptr ||
        generic_group == nullptr) {
        return 0;
    }
    *destination_group = GroupAt(map->destination_groups, map->destination_present, destination);
    *source_group = GroupAt(map->source_groups, map->source_present, source);
    *generic_group = nullptr;
    PortGroup* generic = map->generic_group;
    if (generic != nullptr && generic->total_rules > 0) {
        const DetectionSettings* settings =
            current_config != nullptr ? current_config->detection : nullptr;
        if (fpConfigSplitAnyAny(settings) ||
            (*source_group == nullptr && *destination_group == nullptr)) {
            *generic_group = generic;
        }
    }
    return *source_group != nullptr || *destination_group != nullptr || *generic_group != nullptr
               ? 1
               : 0;
}

void RuleMapPrintStats(const PortRuleMap* map) {
    if (map == nullptr) {
        return;
    }
    ReportInfo("Packet Classification Rule Manager Stats ----\n");
    ReportInfo("NumDstGroups   : %d\n", map->destination_group_count);
    ReportInfo("NumSrcGroups   : %d\n", map->source_group_count);
    ReportInfo("\n");
    ReportInfo("NumDstRules    : %d\n", map->destination_rule_count);
    ReportInfo("NumSrcRules    : %d\n", map->source_rule_count);
    ReportInfo("NumGenericRules: %d\n", map->generic_rule_count);
    ReportInfo("\n");
    EventTotals totals;
    PrintSide(map->destination_groups, "Dst", map->destination_group_count,
              map->destination_rule_count, &totals);
    PrintSide(map->source_groups, "Src", map->source_group_count, map->source_rule_count, &totals);
    const PortGroup* generic = map->generic_group;
    if (generic != nullptr) {
        totals.nq += generic->nq_events;
        totals.q += generic->q_events;
        if (generic->nq_events + generic->q_events != 0) {
            ReportInfo("  Generic Rules : %d group entries\n", generic->total_rules);
            ReportInfo("    NQ Events   : %d\n", generic->nq_events);
            ReportInfo("     Q Events   : %d\n", generic->q_events);
        }
    }
    ReportInfo("Total NQ Events : %d\n", totals.nq);
    ReportInfo("Total  Q Events  : %d\n", totals.q);
}
