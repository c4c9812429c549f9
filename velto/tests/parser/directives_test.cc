// `config` directives: the table's rules (value required, once per policy,
// default policy only), the settings they make, and their bad values.
#include <gtest/gtest.h>

#include <string>

#include "config_directives.h"
#include "parser_fixture.h"

namespace {

using parser_test::FatalOutput;
using parser_test::ParserTest;

using Directives = ParserTest;

TEST_F(Directives, SettingsOfAWholeFile) {
    Parse(
        "config daemon: yes\n"
        "config logdir: /var/tmp\n"
        "config alertfile: alerts\n"
        "config asn1: 512\n"
        "config flowbits_size: 255\n"
        "config min_ttl: 0x10\n"
        "config pcre_match_limit: -1\n"
        "config pcre_match_limit_recursion: 077\n"
        "config tagged_packet_limit: 0\n"
        "config snaplen: 0\n"
        "config default_rule_state: DISABLED\n"
        "config nopcre\n"
        "config stateful\n"
        "config include_vlan_in_alerts\n"
        "config disable_decode_alerts\n"
        "config enable_decode_oversized_alerts\n"
        "config enable_ipopt_drops\n"
        "config ipv6_frag: bsd_icmp_frag_alert off, frag_timeout 3600, max_frag_sessions 5\n"
        "config classification: bad,Bad traffic,2\n"
        "config classification: worse,Worse traffic,1\n"
        "config classification: BAD,dropped,3\n"
        "config reference: cve http://cve.example/\n"
        "config reference: local\n"
        "config layer2resets: 00:11:22:33:44:55\n"
        "config read_bin_file: trace.pcap\n");
    EXPECT_TRUE(parsed->run_flags & RUN_FLAG_DAEMON);
    EXPECT_TRUE(parsed->logging_flags & LOGGING_FLAG_QUIET);
    EXPECT_STREQ(parsed->log_dir, "/var/tmp");
    EXPECT_STREQ(parsed->alert_file, "alerts");
    EXPECT_EQ(parsed->asn1_mem, 512u);
    EXPECT_EQ(parsed->flowbits_size, 255);
    EXPECT_EQ(parsed->min_ttl, 16);
    EXPECT_EQ(parsed->pcre_match_limit, -1);
    EXPECT_EQ(parsed->pcre_match_limit_recursion, 63);
    EXPECT_EQ(parsed->tagged_packet_limit, 0u);
    EXPECT_EQ(parsed->snaplen, 65535);
    EXPECT_EQ(parsed->default_rule_state, 0u);
    EXPECT_TRUE(parsed->run_flags & RUN_FLAG_NO_PCRE);
    EXPECT_TRUE(parsed->run_flags & RUN_FLAG_STATEFUL);
    EXPECT_TRUE(parsed->output_flags & OUTPUT_FLAG_ALERT_VLAN);
    PolicyConfig* policy = parsed->policies[0];
    EXPECT_EQ(policy->decoder_alert_flags, (0x1FDu & ~0x1u & ~0x100u) | 0x2u);
    EXPECT_EQ(policy->decoder_drop_flags, 0x80u | 0x40u);
    EXPECT_EQ(parsed->ipv6_frag_timeout, 3600u);
    EXPECT_EQ(parsed->ipv6_max_frag_sessions, 5u);
    ASSERT_NE(parsed->classifications, nullptr);
    EXPECT_STREQ(parsed->classifications->type, "worse");
    EXPECT_EQ(parsed->classifications->id, 2);
    EXPECT_EQ(parsed->classifications->priority, 1);
    EXPECT_EQ(parsed->classifications->next->next, nullptr);  // the duplicate was dropped
    ASSERT_NE(parsed->references, nullptr);
    EXPECT_STREQ(parsed->references->name, "local");
    EXPECT_EQ(parsed->references->url, nullptr);
    EXPECT_STREQ(parsed->references->next->url, "http://cve.example/");
    // The capture file goes to the configuration in force.
    EXPECT_STREQ(command_line->read_bin_file, "trace.pcap");
    EXPECT_TRUE(command_line->run_flags & RUN_FLAG_READ_CAPTURE_FILES);
}

TEST_F(Directives, ChecksumWords) {
    struct Case {
        const char* value;
        uint32_t flags;
    } cases[] = {
        {"noip notcp", 0x7ffffffc}, {"tcp udp", 0x6},    {"all noudp", 0x7ffffffb}, {"none", 0},
        {"none icmp", 0x8},         {"ALL", 0x7fffffff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ParseChecksumFlags(c.value), c.flags);
    }
    Parse("config checksum_mode\nconfig checksum_drop: noicmp\n");
    EXPECT_EQ(parsed->policies[0]->checksum_flags, 0x7fffffffu);
    EXPECT_EQ(parsed->policies[0]->checksum_drop_flags, 0x7ffffff7u);
    EXPECT_EQ(parsed->policies[0]->checksum_drop_flags_set, 1u);
}

TEST_F(Directives, IgnorePortsWithVariablesRangesAndNames) {
    Parse(
        "var X 1:3\n"
        "config ignore_ports: tcp 21 6000:6010 $X 65534: :0 ssh\n"
        "config ignore_ports: udp 7 !9 any\n");
    for (int port : {1, 2, 3, 21, 22, 6000, 6005, 6010, 65534, 65535}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(parsed->ignore_ports[port], 6);
    }
    for (int port : {4, 20, 5999, 6011}) {
        EXPECT_EQ(parsed->ignore_ports[port], 0);
    }
    EXPECT_EQ(parsed->ignore_ports[7], 17);
    EXPECT_EQ(parsed->ignore_ports[9], 17);  // a leading '!' is dropped
    EXPECT_EQ(parsed->ignore_ports[0], 17);  // `any` marks only port 0
    EXPECT_EQ(parsed->any_port_ignored, 1);
}

TEST_F(Directives, TableRules) {
    Write("bound.conf",
          "config policy_mode: inline\n"
          "config logdir: /ignored\n"
          "config logdir: /ignored/twice\n");
    Parse("config policy_mode: tap\nconfig logdir: /log\nconfig binding: bound.conf vlan 3\n");
    EXPECT_STREQ(parsed->log_dir, "/log");
    EXPECT_EQ(parsed->policies[1]->policy_mode, 2u);
}

TEST_F(Directives, BadDirectivesAreFatal) {
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {"config nosuch", "Unknown config directive: nosuch."},
        {"config logdir", "Config option \"logdir\" requires arguments."},
        {"config checksum_mode: notcp bogus", "Unknown command line checksum option: bogus."},
        {"config snaplen: 67",
         "Invalid snaplen: 67.  Snaplen must be between 68 and 65535 inclusive or 0 for max "
         "snaplen."},
        {"config flowbits_size: 256",
         "Invalid argument to 'flowbits_size': 256.  Must be a positive integer and less than "
         "256."},
        {"config min_ttl: 1x",
         "Invalid argument to 'min_ttl' configuration: 1x.  Must be a positive integer."},
        {"config asn1: 0",
         "Invalid argument to 'asn1' configuration.  Must be a positive integer."},
        {"config tagged_packet_limit: -1",
         "Invalid tagged_packet_limit: -1.  Must be a positive integer."},
        {"config pcre_match_limit: -2", "pcre_match_limit: Invalid value '-2'."},
        {"config pcre_match_limit_recursion: x", "pcre_match_limit_recursion: Invalid value 'x'."},
        {"config classification: a,b", "Invalid classification config: a,b."},
        {"config classification: a,b,0",
         "Invalid argument for classification priority configuration: 0.  Must be a positive "
         "integer."},
        {"config reference: a b c",
         "Reference config requires at most two arguments: \"name [<url>]\"."},
        {"config ipv6_frag: frag_timeout", "ipv6_frag option 'frag_timeout' requires an argument."},
        {"config ipv6_frag: frag_timeout 3601",
         "ipv6_frag_timeout: Invalid argument '3601'.  Must be greater that 0 and less than 3600 "
         "secnods."},
        {"config ipv6_frag: frag_timeout 9s", "ipv6_frag_timeout: Invalid argument '9s'."},
        {"config ipv6_frag: max_frag_sessions 0",
         "ipv6_max_frag_sessions: Invalid number of sessions '0'. Must be greater than 0."},
        {"config ipv6_frag: speed fast", "Invalid option to ipv6_frag 'speed fast'."},
        {"config ignore_ports: icmp 5", "Invalid protocol: icmp."},
        {"config ignore_ports: tcp (5)", "Bad port number: \"(5)\"."},
        {"config ignore_ports: tcp 1:2:3", "Port conversion failed on \"1:2:3\"."},
        {"config ignore_ports: tcp 70000", "Bad port number: 70000."},
        {"config ignore_ports: tcp 8o", "Invalid port: 8o."},
        {"config ignore_ports: tcp nosuchservice", "getservbyname() failed on \"nosuchservice\"."},
        {"config ignore_ports: tcp $NOPE", "Undefined variable name: NOPE."},
        {"config reference_net: 10.0.0.0", "No netmask specified for home network!"},
        {"config umask: 01000", "Bad umask: 01000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EXIT(Parse(c.line + "\n"), testing::ExitedWithCode(1),
                    FatalOutput(Main() + "(1) " + c.message + "\n"));
    }
}

TEST_F(Directives, OnceOnlyDirectivesTwiceInOnePolicy) {
    for (const char* name : {"logdir: /a", "policy_mode: tap", "dump_payload", "asn1: 5"}) {
        SCOPED_TRACE(name);
        std::string line = std::string("config ") + name + "\n";
        std::string key(name, strcspn(name, ":"));
        EXPECT_EXIT(Parse(line + "#\n" + line), testing::ExitedWithCode(1),
                    FatalOutput(Main() + "(3) Config option \"" + key +
                                "\" can only be configured once.\n"));
    }
}

// What these read comes from the machine: the account and group databases
// (root is present everywhere) and the capture interfaces (loopback).
TEST_F(Directives, MachineDependentDirectives) {
    Parse("config set_uid: root\nconfig set_gid: 0\nconfig interface: lo\n");
    EXPECT_EQ(parsed->user_id, 0);
    EXPECT_EQ(parsed->group_id, 0);
    EXPECT_STREQ(parsed->interface, "lo");
    FreeParsedConfig(parsed);
    VeltoConfigFree(parsed);
    Parse("config set_uid: 0\n");
    EXPECT_EQ(parsed->group_id, 0);  // the user's primary group
    EXPECT_EXIT(Parse("config set_uid: no-such-user-here\n"), testing::ExitedWithCode(1),
                FatalOutput(Main() + "(1) User \"no-such-user-here\" unknown.\n"));
    EXPECT_EXIT(Parse("config set_gid: no-such-group-here\n"), testing::ExitedWithCode(1),
                FatalOutput(Main() + "(1) Group \"no-such-group-here\" unknown.\n"));
}

TEST_F(Directives, LayerTwoResetsOnlyWarns) {
    Parse("config layer2resets: 00:11:22:33:44:55\n");
    EXPECT_EQ(parsed->run_flags & ~RUN_FLAG_DAEMON, 0u);
}

}  // namespace
