// Policy configuration: bindings by VLAN and network, policy ids, modes
// and versions, and their refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>

#include "kvutil/policy.h"
#include "parser_fixture.h"

namespace {

using parser_test::FatalOutput;
using parser_test::ParserTest;

using Policies = ParserTest;

TEST_F(Policies, VlanListsRangesAndNetworksBindPolicies) {
    Write("a.conf", "config policy_id: 42\n");
    Write("b.conf", "config policy_mode: tap inline\n");
    Parse(
        "config binding: a.conf vlan 10-20,30\n"
        "config binding: b.conf net 10.0.0.0/8,192.0.2.7\n"
        "config binding: a.conf vlan 4095\n");
    PolicyMap* map = parsed->policy_map;
    ASSERT_EQ(parsed->num_policies, 3u);
    for (int vlan = 0; vlan < POLICY_VLAN_COUNT; vlan++) {
        bool bound = (vlan >= 10 && vlan <= 20) || vlan == 30 || vlan == 4095;
        ASSERT_EQ(map->vlan_bindings[vlan], bound ? 1 : -1) << vlan;
    }
    EXPECT_STREQ(PolicyMapPolicyName(map, 1), "a.conf");
    EXPECT_EQ(PolicyMapNetPolicy(map, inet_addr("10.1.2.3")), 2u);
    EXPECT_EQ(PolicyMapNetPolicy(map, inet_addr("192.0.2.7")), 2u);
    EXPECT_EQ(PolicyMapNetPolicy(map, inet_addr("192.0.2.8")), 0u);
    EXPECT_EQ(parsed->policies[1]->policy_id, 42);
    EXPECT_EQ(parsed->policies[2]->policy_mode, POLICY_MODE_INLINE);
}

TEST_F(Policies, BindingItemLimits) {
    std::string items;
    for (int i = 0; i < BINDING_ITEMS_MAX; i++) {
        items += (i > 0 ? "," : "") + std::to_string(i);
    }
    Write("p.conf", "\n");
    Parse("config binding: p.conf vlan " + items + "\n");
    EXPECT_EQ(parsed->policy_map->vlan_bindings[511], 1);
    EXPECT_EXIT(
        Parse("config binding: p.conf vlan " + items + ",600\n"), testing::ExitedWithCode(1),
        FatalOutput(Main() + "(1)  Too many network addresses specified in 'config binding'.  "
                             "Maximum is 512.\n\n"));
}

TEST_F(Policies, BadBindingsAreFatal) {
    struct Case {
        std::string value;
        std::string output;
    } cases[] = {
        {"p.conf vlan",
         FatalOutput(Main() + "(1) Need at least two arguments to 'config binding'\n")},
        {"p.conf VLAN 5", FatalOutput(Main() + "(1) Invalid binding type in 'config binding'\n")},
        {"p.conf vlan ,", FatalOutput(Main() + "(1)  Invalid arguments to 'config binding'\n")},
        {"p.conf vlan 5-", FatalOutput("formating error in binding file: p.conf\n")},
        {"p.conf vlan -5", FatalOutput("formating error in binding file: p.conf\n")},
        {"p.conf vlan 1-2-3", FatalOutput("formating error in binding file: p.conf\n")},
        {"p.conf vlan 4096", FatalOutput("formating error in binding file: p.conf\n")},
        {"p.conf vlan 20-10", FatalOutput("formating error in binding file: p.conf\n")},
        {"p.conf vlan 7x", FatalOutput("formating error in binding file: p.conf\n")},
        {"p.conf net 10.0.0.0/40", FatalOutput("formating error in binding file: p.conf\n")},
        {"p.conf net ::1", FatalOutput("formating error in binding file: p.conf\n")},
    };
    Write("p.conf", "\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EXIT(Parse("config binding: " + c.value + "\n"), testing::ExitedWithCode(1),
                    c.output);
    }
}

TEST_F(Policies, SameFileBoundTwiceIsOnePolicy) {
    Write("p.conf", "\n");
    Parse("config binding: p.conf vlan 1\nconfig binding: p.conf net 10.0.0.0/8\n");
    EXPECT_EQ(parsed->num_policies, 2u);
    EXPECT_EQ(PolicyMapNetPolicy(parsed->policy_map, inet_addr("10.0.0.1")), 1u);
}

TEST_F(Policies, Versions) {
    Write("good.conf", "config policy_version: 1.0 2.0\nconfig policy_version: 1.0 2.0\n");
    Parse("config policy_version: 1.0\nconfig binding: good.conf vlan 1\n");
    EXPECT_STREQ(parsed->policy_version_buffer, "1.0");
    EXPECT_STREQ(parsed->policies[1]->policy_version, "2.0");

    std::string bound = dir.PathOf("v.conf");
    struct Case {
        std::string main_text;
        std::string bound_text;
        std::string message;
    } cases[] = {
        {"config policy_version: 1.0\n", "config policy_version: 1.1 2.0\n",
         bound + "(1) Base policy version mismatch: Current base version: 1.0, " + bound +
             ": 1.1\n"},
        {"config policy_version: 1.0\n",
         "config policy_version: 1.0 2.0\nconfig policy_version: 1.0 3.0\n",
         bound + "(2) Targeted policy version mismatch: Current targeted policy version: 2.0, " +
             bound + ": 3.0\n"},
        {"config policy_version: 1.0\n", "config policy_version: 1.0\n",
         bound + "(1) Targeted policies must have base policy version and targeted policy "
                 "version.\n"},
        {"\n", "config policy_version: 1.0 2.0\n",
         bound + "(1) Config option \"policy_version\" must be configured in \"" + Main() + "\"\n"},
        {"config policy_version: 1.0 2.0\n", "\n",
         Main() + "(1) Base policy must only have one policy version.\n"},
        {"config policy_version: a b c\n", "\n",
         Main() + "(1) Invalid number of arguments to \"policy_version\": a b c.\n"},
        {"config policy_mode: tap bogus\n", "\n",
         Main() + "(1) Unknown command line policy mode option: bogus.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.main_text + c.bound_text);
        Write("v.conf", c.bound_text);
        EXPECT_EXIT(Parse(c.main_text + "config binding: " + bound + " vlan 2\n"),
                    testing::ExitedWithCode(1), FatalOutput(c.message));
    }
}

}  // namespace
