// Port rule maps: per protocol, the index from a packet's source and
// destination port (for ICMP its type, for IP its protocol number, both as
// the destination index) to the port groups detection searches, plus the
// group of the protocol's any-any rules.  The detection engine fills a map
// after compiling the port groups; per packet RuleMapFindGroups picks the
// groups (no allocation, three lookups).  The groups belong to the compiled
// port objects; a map only points at them, often from many indexes.
//
// Each index table (512 KB of pointers) has a bit table beside it (8 KB)
// saying where a group is: most packets have at least one port without a
// group, and their lookup reads only the bits, which stay in cache while
// the matchers' tables push the pointers out.
#pragma once

#include <cstdint>

struct PortGroup;

inline constexpr int PORT_RULE_MAP_INDEXES = 65536;
inline constexpr int PORT_RULE_MAP_PRESENT_WORDS = PORT_RULE_MAP_INDEXES / 64;

struct PortRuleMap {
    int destination_rule_count;
    int source_rule_count;
    int generic_rule_count;
    int destination_group_count;
    int source_group_count;
    // Written through RuleMapSetGroup, which keeps the bits below.
    PortGroup* source_groups[PORT_RULE_MAP_INDEXES];
    PortGroup* destination_groups[PORT_RULE_MAP_INDEXES];
    PortGroup* generic_group;
    uint64_t source_present[PORT_RULE_MAP_PRESENT_WORDS];
    uint64_t destination_present[PORT_RULE_MAP_PRESENT_WORDS];
};

enum class PortRuleMapSide { kSource, kDestination };

// Stores `group` (nullptr: none) for index 0..65535 of one side; other
// indexes are ignored.
void RuleMapSetGroup(PortRuleMap* map, PortRuleMapSide side, int index, PortGroup* group);

// Zeroed map, or nullptr when memory runs out.  Release with
// PortRuleMapFree (the groups stay their owners').
PortRuleMap* PortRuleMapNew();
void PortRuleMapFree(PortRuleMap* map);

// Append a rule to one of the group's lists: 0, or 1 when the node cannot
// be allocated (nothing changed).  Nodes are numbered across the three lists
// in the order they are added.
int PortGroupAddContentRule(PortGroup* group, void* rule);
int PortGroupAddNoContentRule(PortGroup* group, void* rule);
int PortGroupAddUriRule(PortGroup* group, void* rule);
// Frees the nodes of the group's three lists (not the rules).
void PortGroupFreeRuleNodes(PortGroup* group);

// The groups for a packet: `destination` and `source` are 0..65535, or -1 for
// none.  The generic group is given when it has rules and either split
// any-any is on or no port group was found.  1 when some group was found,
// else 0; 0 and no output for an absent map or output.
int RuleMapFindGroups(const PortRuleMap* map, int destination, int source, PortGroup** source_group,
                      PortGroup** destination_group, PortGroup** generic_group);

// The map statistics through ReportInfo.
void RuleMapPrintStats(const PortRuleMap* map);
