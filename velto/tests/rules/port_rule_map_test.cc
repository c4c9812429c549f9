// Port rule maps: which groups a packet gets, node numbering across a
// group's three lists, and the statistics print.
#include "port_rule_map.h"

#include <gtest/gtest.h>

#include <string>

#include "fpcreate.h"
#include "messages_alloc.h"
#include "support/scoped_engine.h"
#include "velto_config.h"

namespace {

class PortRuleMapTest : public ::testing::Test {
  protected:
    PortRuleMap* map = PortRuleMapNew();
    PortGroup port_group{};
    PortGroup generic{};
    velto_test::ScopedConfig scoped_config_{velto_test::ScopedConfig::Policies::kNone};
    VeltoConfig* config = scoped_config_.get();
    int rule = 0;

    void SetUp() override {
        if (config->detection == nullptr) {
            config->detection = fpConfigNew();
        }
        map->generic_group = &generic;
    }
    void TearDown() override {
        PortGroupFreeRuleNodes(&port_group);
        PortGroupFreeRuleNodes(&generic);
        PortRuleMapFree(map);
    }
    struct Found {
        int result;
        PortGroup* source;
        PortGroup* destination;
        PortGroup* generic;
    };
    Found Find(int destination, int source) {
        Found found{};
        found.result = RuleMapFindGroups(map, destination, source, &found.source,
                                         &found.destination, &found.generic);
        return found;
    }
};

TEST_F(PortRuleMapTest, GenericGroupOnlyWithoutPortGroupsUnlessSplit) {
    // Empty generic group: nothing at all.
    Found found = Find(80, 1234);
    EXPECT_EQ(found.result, 0);
    EXPECT_EQ(found.generic, nullptr);

    PortGroupAddNoContentRule(&generic, &rule);
    found = Find(80, 1234);
    EXPECT_EQ(found.result, 1);
    EXPECT_EQ(found.generic, &generic);

    RuleMapSetGroup(map, PortRuleMapSide::kDestination, 80, &port_group);
    found = Find(80, 1234);
    EXPECT_EQ(found.destination, &port_group);
    EXPECT_EQ(found.source, nullptr);
    EXPECT_EQ(found.generic, nullptr);

    config->detection->split_any_any = 1;
    found = Find(80, 1234);
    EXPECT_EQ(found.destination, &port_group);
    EXPECT_EQ(found.generic, &generic);
    RuleMapSetGroup(map, PortRuleMapSide::kDestination, 80, nullptr);
    EXPECT_EQ(Find(80, 1234).destination, nullptr);
    RuleMapSetGroup(map, PortRuleMapSide::kDestination, 80, &port_group);

    // ICMP and IP lookups pass -1 as the source index.
    RuleMapSetGroup(map, PortRuleMapSide::kSource, 0, &port_group);
    found = Find(80, -1);
    EXPECT_EQ(found.source, nullptr);
    EXPECT_EQ(RuleMapFindGroups(nullptr, 80, 1, &found.source, &found.destination, &found.generic),
              0);
    EXPECT_EQ(RuleMapFindGroups(map, 80, 1, nullptr, &found.destination, &found.generic), 0);
}

TEST_F(PortRuleMapTest, NodesAreNumberedAcrossTheThreeLists) {
    int rules[4] = {};
    EXPECT_EQ(PortGroupAddContentRule(&port_group, &rules[0]), 0);
    EXPECT_EQ(PortGroupAddNoContentRule(&port_group, &rules[1]), 0);
    EXPECT_EQ(PortGroupAddUriRule(&port_group, &rules[2]), 0);
    EXPECT_EQ(PortGroupAddContentRule(&port_group, &rules[3]), 0);
    EXPECT_EQ(port_group.total_rules, 4);
    EXPECT_EQ(port_group.content_rules.count, 2);
    EXPECT_EQ(port_group.content_rules.first->id, 0);
    EXPECT_EQ(port_group.content_rules.last->id, 3);
    EXPECT_EQ(port_group.content_rules.last->rule, &rules[3]);
    EXPECT_EQ(port_group.no_content_rules.first->id, 1);
    EXPECT_EQ(port_group.uri_rules.first->id, 2);
}

TEST_F(PortRuleMapTest, StatisticsPrintGroupsThatSawEvents) {
    map->destination_group_count = 1;
    map->destination_rule_count = 2;
    map->generic_rule_count = 1;
    RuleMapSetGroup(map, PortRuleMapSide::kDestination, 80, &port_group);
    RuleMapSetGroup(map, PortRuleMapSide::kDestination, 81, &port_group);
    // A group without events prints no lines.
    RuleMapSetGroup(map, PortRuleMapSide::kSource, 22, &generic);
    PortGroupAddContentRule(&port_group, &rule);
    PortGroupAddContentRule(&port_group, &rule);
    PortGroupAddNoContentRule(&generic, &rule);
    port_group.nq_events = 3;
    port_group.q_events = 1;
    generic.q_events = 2;
    testing::internal::CaptureStderr();
    RuleMapPrintStats(map);
    std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output,
              "Packet Classification Rule Manager Stats ----\n"
              "NumDstGroups   : 1\n"
              "NumSrcGroups   : 0\n"
              "\n"
              "NumDstRules    : 2\n"
              "NumSrcRules    : 0\n"
              "NumGenericRules: 1\n"
              "\n"
              "1 Dst Groups In Use, 2 Unique Rules, includes generic\n"
              "  Dst Port    80 : 2 group entries \n"
              "    NQ Events  : 3\n"
              "     Q Events  : 1\n"
              "  Dst Port    81 : 2 group entries \n"
              "    NQ Events  : 3\n"
              "     Q Events  : 1\n"
              "0 Src Groups In Use, 0 Unique Rules, includes generic\n"
              "  Src Port    22 : 1 group entries \n"
              "    NQ Events  : 0\n"
              "     Q Events  : 2\n"
              "  Generic Rules : 1 group entries\n"
              "    NQ Events   : 0\n"
              "     Q Events   : 2\n"
              "Total NQ Events : 6\n"
              "Total  Q Events  : 6\n");
}

}  // namespace
