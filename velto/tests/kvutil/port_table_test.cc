// Port tables: compilation into port groups, folding of small rule sets,
// group ids, the rule coverage and disjointness of the result on random
// tables, large tables, repeatable dumps under -H, and release of groups.
#include "kvutil/port_table.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "kvutil/kvhashfcn.h"
#include "kvutil/port_var.h"
#include "velto_config.h"

namespace {

PortObject* Object(PortVarTable* vars, const char* text, int first_rule, int rules,
                   const char* name = nullptr) {
    PortParseState state;
    PortObject* object = PortObjectFromText(vars, &state, name, text, 0);
    EXPECT_NE(object, nullptr) << text;
    for (int i = 0; i < rules; ++i) {
        PortObjectInsertRule(object, first_rule + i);
    }
    return object;
}

std::set<int> Rules(const PortObject2* group) {
    std::set<int> rules;
    GHashTable* hash = group->rule_hash;
    for (GHashNode* node = kvghash_findfirst(hash); node != nullptr;
         node = kvghash_findnext(hash)) {
        rules.insert(*static_cast<int*>(node->data));
    }
    return rules;
}

class PortTableTest : public ::testing::Test {
  protected:
    PortVarTable* vars = PortVarTableNew();
    PortTable* table = PortTableNew();
    void TearDown() override {
        PortTableDelete(table);
        PortVarTableDelete(vars);
    }
    void Add(const char* text, int first_rule, int rules, const char* name = nullptr) {
        ASSERT_EQ(PortTableInsertObject(table, Object(vars, text, first_rule, rules, name)), 0);
    }
};

TEST_F(PortTableTest, EmptyTableCompilesToNoGroups) {
    EXPECT_EQ(PortTableCompile(table), 0);
    EXPECT_EQ(table->merged_groups->count, 0);
    for (int port = 0; port < PORT_COUNT; ++port) {
        ASSERT_EQ(table->port_groups[port], nullptr);
    }
}

TEST_F(PortTableTest, ObjectsOnOnePortShareOneGroup) {
    table->large_rule_threshold = 9;
    Add("80", 0, 20);
    Add("80", 100, 20);
    PortTableCompile(table);
    PortObject2* group = table->port_groups[80];
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(Rules(group).size(), 40u);
    EXPECT_EQ(group->port_cnt, 1);
    EXPECT_EQ(table->port_groups[79], nullptr);
    EXPECT_EQ(table->port_groups[81], nullptr);
}

TEST_F(PortTableTest, SmallRuleSetsFoldIntoTheLargeGroup) {
    table->large_rule_threshold = 9;
    Add("80", 0, 3, "small");
    Add("1:1024", 100, 50, "large");
    PortTableCompile(table);
    PortObject2* large = table->port_groups[1];
    ASSERT_NE(large, nullptr);
    for (int port = 1; port <= 1024; ++port) {
        ASSERT_EQ(table->port_groups[port], large) << port;
    }
    EXPECT_EQ(table->port_groups[0], nullptr);
    EXPECT_EQ(table->port_groups[1025], nullptr);
    EXPECT_EQ(Rules(large).size(), 53u);
    EXPECT_STREQ(large->name, "large");
    ASSERT_EQ(table->merged_groups->count, 2);
    for (GHashNode* node = kvghash_findfirst(table->merged_groups); node != nullptr;
         node = kvghash_findnext(table->merged_groups)) {
        auto* group = static_cast<PortObject2*>(node->data);
        if (group != large) {
            EXPECT_STREQ(group->name, "small");
            EXPECT_EQ(group->port_cnt, 0);
            EXPECT_EQ(group->id, 0);
            EXPECT_EQ(ptrlist_count(group->item_list), 0);
        }
    }
}

TEST_F(PortTableTest, EqualPortSetsShareAGroup) {
    Add("20:25", 0, 12);
    Add("20:25", 50, 12);  // the same ports through another object set
    Add("100,101", 200, 12);
    PortTableCompile(table);
    EXPECT_EQ(table->port_groups[20], table->port_groups[25]);
    EXPECT_EQ(table->port_groups[100], table->port_groups[101]);
    EXPECT_NE(table->port_groups[20], table->port_groups[100]);
    EXPECT_EQ(Rules(table->port_groups[20]).size(), 24u);
}

TEST_F(PortTableTest, IdsCountThePortsMappedBeforeTheLastOne) {
    Add("80", 0, 12);
    Add("443", 20, 12);
    PortTableCompile(table);
    EXPECT_EQ(table->port_groups[80]->id, 1000000);
    EXPECT_EQ(table->port_groups[443]->id, 1000001);

    PortTable* one = PortTableNew();
    PortTableInsertObject(one, Object(vars, "80,443", 0, 12));
    PortTableCompile(one);
    EXPECT_EQ(one->port_groups[80], one->port_groups[443]);
    EXPECT_EQ(one->port_groups[80]->id, 1000001);
    PortTableDelete(one);
}

TEST_F(PortTableTest, InsertIgnoresTheSameObjectAndFindsEqualPorts) {
    PortObject* web = Object(vars, "80,8080", 0, 1);
    ASSERT_EQ(PortTableInsertObject(table, web), 0);
    ASSERT_EQ(PortTableInsertObject(table, web), 0);
    EXPECT_EQ(ptrlist_count(table->input_objects), 1);
    PortObject* same = Object(vars, "8080,80", 5, 1);
    EXPECT_EQ(PortTableFindSamePorts(table, same), web);
    PortObjectDelete(same);
    PortObjectInsertRule(web, 0);
    PortTableNormalizeRules(table);
    EXPECT_EQ(ptrlist_count(web->rule_list), 1);
}

TEST_F(PortTableTest, MoreThanFiveHundredObjectsOnOnePort) {
    for (int i = 0; i < 700; ++i) {
        Add(i % 2 ? "80" : "79:81", i * 2, 2);
    }
    EXPECT_EQ(PortTableCompile(table), 0);
    EXPECT_EQ(Rules(table->port_groups[80]).size(), 1400u);
}

TEST_F(PortTableTest, DeletingPassesEachGroupsDataOnce) {
    Add("80", 0, 12);
    Add("443", 20, 12);
    Add("1:100", 40, 2);
    PortTableCompile(table);
    static int released;
    released = 0;
    int marker;
    for (GHashNode* node = kvghash_findfirst(table->merged_groups); node != nullptr;
         node = kvghash_findnext(table->merged_groups)) {
        auto* group = static_cast<PortObject2*>(node->data);
        group->data = &marker;
        group->data_free = [](void*) { ++released; };
    }
    int groups = table->merged_groups->count;
    PortTableDelete(table);
    table = nullptr;
    EXPECT_EQ(released, groups);
}

TEST_F(PortTableTest, DumpsOfACompiledTable) {
    VeltoConfig config{};
    VeltoConfig* saved = current_config;
    current_config = &config;
    Add("80", 3, 2, "web");
    PortTableCompile(table);
    testing::internal::CaptureStderr();
    PortTableDumpCompiled(table, nullptr);
    PortObject2DumpBrief(table->port_groups[80]);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        " *** PortTableCompiled  [ 1 compiled port groups ] \n\n"
        " PortObject2 web  Id:1000000  Ports:1 Rules:2 PortUsageCnt=1\n {\n  Ports [\n   80  ]\n"
        "  Rules [ \n  3 4  ]\n }\n"
        " PortObject web  Id:1000000  Ports:1 Rules:2\n {\n Ports [ 80 ]\n }\n");
    current_config = saved;
}

// Random tables: every port's group holds every rule of every object that
// lists the port, groups used by some port are disjoint and list exactly
// the ports mapped to them.
TEST(PortTableCompile, RandomTablesCoverEveryRuleAndStayDisjoint) {
    std::mt19937 random(99);
    PortVarTable* vars = PortVarTableNew();
    for (int round = 0; round < 6; ++round) {
        PortTable* table = PortTableNew();
        table->large_rule_threshold = 9;
        std::vector<PortObject*> objects;
        int rule = 0;
        int count = 20 + static_cast<int>(random() % 100);
        for (int i = 0; i < count; ++i) {
            std::string text;
            switch (random() % 4) {
                case 0:
                    text = std::to_string(random() % 2000);
                    break;
                case 1: {
                    unsigned low = random() % 2000;
                    text = std::to_string(low) + ":" + std::to_string(low + random() % 3000);
                    break;
                }
                case 2:
                    text = "!" + std::to_string(random() % 1024);
                    break;
                default:
                    text = std::to_string(random() % 100) + "," +
                           std::to_string(100 + random() % 900) + ",1024:";
                    break;
            }
            int rules = 1 + static_cast<int>(random() % 30);
            PortObject* object = Object(vars, text.c_str(), rule, rules);
            rule += rules;
            PortTableInsertObject(table, object);
            objects.push_back(object);
        }
        ASSERT_EQ(PortTableCompile(table), 0);
        // Every port where object sets change lies below 5000; above it a
        // sample suffices.
        std::vector<int> ports;
        for (int port = 0; port < 5000; ++port) {
            ports.push_back(port);
        }
        for (int i = 0; i < 300; ++i) {
            ports.push_back(5000 + static_cast<int>(random() % 60536));
        }
        std::set<std::pair<const PortObject2*, const PortObject*>> verified;
        for (int port : ports) {
            PortObject2* group = table->port_groups[port];
            bool listed = false;
            for (PortObject* object : objects) {
                if (!PortObjectListsPort(object, static_cast<uint16_t>(port))) {
                    continue;
                }
                listed = true;
                ASSERT_NE(group, nullptr) << port;
                if (verified.insert({group, object}).second) {
                    ASSERT_EQ(PortTableGroupMissesRules(group, object), 0) << port;
                }
            }
            if (!listed) {
                ASSERT_EQ(group, nullptr) << port;
            } else {
                ASSERT_EQ(PortItemsListPort(group->item_list, static_cast<uint16_t>(port)), 1)
                    << port;
            }
        }
        for (GHashNode* node = kvghash_findfirst(table->merged_groups); node != nullptr;
             node = kvghash_findnext(table->merged_groups)) {
            auto* group = static_cast<PortObject2*>(node->data);
            if (group->port_cnt == 0) {
                continue;
            }
            // Its items are exactly the ports mapped to it (so groups are disjoint).
            int listed = 0;
            for (PtrListNode* item = group->item_list->head; item != nullptr; item = item->next) {
                auto* range = static_cast<PortObjectItem*>(item->data);
                ASSERT_EQ(range->negated, 0);
                for (int port = range->lport; port <= range->hport; ++port) {
                    ASSERT_EQ(table->port_groups[port], group) << port;
                    ++listed;
                }
            }
            ASSERT_EQ(listed, group->port_cnt);
        }
        PortTableDelete(table);
    }
    PortVarTableDelete(vars);
}

// Two runs over the same rule ports, with the objects placed differently in
// memory, give the same compiled dump under the deterministic-hash flag.
TEST(PortTableCompile, DeterministicHashGivesRepeatableDumps) {
    VeltoConfig config{};
    VeltoConfig* saved = current_config;
    current_config = &config;
    hashfunc_use_fixed_seeds(true);
    PortVarTable* vars = PortVarTableNew();
    auto run = [&](bool reverse_allocation) {
        std::mt19937 random(5);
        std::vector<std::pair<std::string, int>> specs;
        for (int i = 0; i < 150; ++i) {
            unsigned low = random() % 500;
            std::string text =
                random() % 2 ? std::to_string(low)
                             : std::to_string(low) + ":" + std::to_string(low + random() % 400);
            specs.emplace_back(text, 1 + static_cast<int>(random() % 20));
        }
        std::vector<PortObject*> made(specs.size());
        for (size_t k = 0; k < specs.size(); ++k) {
            size_t i = reverse_allocation ? specs.size() - 1 - k : k;
            std::string name = "obj" + std::to_string(i);
            made[i] = Object(vars, specs[i].first.c_str(), static_cast<int>(i) * 20,
                             specs[i].second, name.c_str());
        }
        PortTable* table = PortTableNew();
        table->large_rule_threshold = 9;
        for (PortObject* object : made) {
            PortTableInsertObject(table, object);
        }
        PortTableCompile(table);
        testing::internal::CaptureStderr();
        PortTableDumpCompiled(table, nullptr);
        std::string dump = testing::internal::GetCapturedStderr();
        PortTableDelete(table);
        return dump;
    };
    std::string first = run(false);
    std::string second = run(true);
    EXPECT_GT(first.size(), 1000u);
    EXPECT_EQ(first, second);
    PortVarTableDelete(vars);
    hashfunc_use_fixed_seeds(false);
    current_config = saved;
}

}  // namespace
