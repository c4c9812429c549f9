// A rule file using every option of these modules, read by the real
// configuration reader and rule builder, evaluated over the packets of a
// capture file written and read back through libpcap.  Each rule's option
// list is walked in order as one path of an option tree (the port groups and
// outputs that turn matches into alerts are built elsewhere), and the pairs
// of packet and rule that match must be exactly the expected ones.  urilen,
// file_data and the pcre HTTP letters see no HTTP buffers here and so only
// ever miss.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "builtin_plugins.h"
#include "decode.h"
#include "kvutil/str_search.h"
#include "parser/parser_fixture.h"
#include "plugbase.h"
#include "signature.h"
#include "support/packet_builder.h"
#include "support/scoped_engine.h"

namespace {

using velto_test::Bytes;
using velto_test::PacketBuilder;

constexpr char kRules[] =
    "alert tcp any any -> any any (msg:\"length then A\"; byte_test:2,=,3,0; byte_jump:2,0; "
    "pcre:\"/^A/R\"; sid:101;)\n"
    "alert tcp any any -> any any (msg:\"syn fields\"; flags:S; seq:16; ack:0; window:1024; "
    "sid:102;)\n"
    "alert tcp any any -> any any (msg:\"ip fields\"; ttl:<5; tos:16; id:31337; fragbits:D; "
    "fragoffset:0; dsize:>5; isdataat:5; sid:103;)\n"
    "alert udp any any -> any any (msg:\"land\"; sameip; pcre:\"/world$/\"; dsize:11; sid:104;)\n"
    "alert icmp any any -> any any (msg:\"echo\"; itype:8; icode:0; icmp_id:1234; icmp_seq:77; "
    "sid:105;)\n"
    "alert ip any any -> any any (msg:\"udp by number\"; ip_proto:17; sid:106;)\n"
    "alert tcp any any -> any any (msg:\"source routed\"; ipopts:lsrr; flags:A+; sid:107;)\n"
    "alert tcp any any -> any any (msg:\"long uri\"; urilen:>0; sid:108;)\n"
    "alert tcp any any -> any any (msg:\"body\"; file_data; sid:109;)\n"
    "alert tcp any any -> any any (msg:\"uri get\"; pcre:\"/GET/U\"; sid:110;)\n"
    "alert tcp any any -> any any (msg:\"crafted length\"; byte_jump:4,0; sid:111;)\n"
    "alert tcp any any -> any any (msg:\"short, no reset\"; isdataat:!100; flags:!R; "
    "sid:112;)\n";

constexpr uint32_t kFirstSid = 101;
constexpr uint32_t kLastSid = 112;

std::vector<Bytes> Frames() {
    velto_test::Ipv4Spec syn_ip;
    syn_ip.ttl = 3;
    syn_ip.tos = 16;
    syn_ip.id = 31337;
    syn_ip.fragment = 0x4000;  // don't fragment
    velto_test::TcpSpec syn;
    syn.flags = velto_test::TCP_SYN;
    syn.sequence = 16;
    syn.window = 1024;
    velto_test::Ipv4Spec land;
    land.destination = land.source;
    velto_test::IcmpSpec echo;
    echo.id = 1234;
    echo.sequence = 77;
    velto_test::Ipv4Spec routed;
    routed.options = {0x01, 0x83, 0x07, 0x04, 0x0a, 0x00, 0x00, 0x09};
    velto_test::TcpSpec ack;
    ack.flags = velto_test::TCP_ACK | velto_test::TCP_PSH;
    return {
        PacketBuilder()
            .Ethernet()
            .Ipv4(syn_ip)
            .Tcp(syn)
            .Payload(Bytes{0, 3, 'a', 'b', 'c', 'A'})
            .Build(),
        PacketBuilder().Ethernet().Ipv4(land).Udp().Payload(std::string("hello world")).Build(),
        PacketBuilder().Ethernet().Ipv4().Icmp(echo).Payload(std::string("ping")).Build(),
        PacketBuilder()
            .Ethernet()
            .Ipv4(routed)
            .Tcp(ack)
            .Payload(Bytes{0xff, 0xff, 0xff, 0xff, 1, 2})
            .Build(),
    };
}

// Walks the rule's options in order from a clear cursor: 1 when all match.
bool RuleMatches(const OptTreeNode* rule, Packet* packet) {
    detection_cursor = nullptr;
    for (const OptionCheckNode* node = rule->opt_func; node != nullptr; node = node->next) {
        if (node->func != nullptr && node->func(node->option_data, packet) != 1) {
            return false;
        }
    }
    return true;
}

class RuleFile : public parser_test::ParserTest {
  protected:
    void SetUp() override {
        ParserTest::SetUp();
        options_ = std::make_unique<velto_test::ScopedRegistries>(BUILTIN_RULE_OPTIONS);
    }
    void TearDown() override {
        ParserTest::TearDown();
        RunPostRuleBuildFuncs();
        RunFuncDataList(plugin_clean_exit_funcs, PLUGIN_SIGNAL_EXIT);
        options_.reset();
        detection_cursor = nullptr;
    }
    std::unique_ptr<velto_test::ScopedRegistries> options_;
};

TEST_F(RuleFile, EveryOptionAgainstACaptureGivesExactlyTheExpectedMatches) {
    std::string capture = dir.PathOf("options.pcap");
    {
        velto_test::CaptureWriter writer(capture);
        int second = 1;
        for (const Bytes& frame : Frames()) {
            writer.Write(frame, second++);
        }
    }
    ParseBoth(std::string("config pcre_match_limit: 1500\n") + kRules);
    std::vector<const OptTreeNode*> rules;
    for (uint32_t sid = kFirstSid; sid <= kLastSid; sid++) {
        const OptTreeNode* rule = OtnLookup(parsed->otn_map, 1, sid);
        ASSERT_NE(rule, nullptr) << sid;
        rules.push_back(rule);
    }

    char error[PCAP_ERRBUF_SIZE];
    pcap_t* reader = pcap_open_offline(capture.c_str(), error);
    ASSERT_NE(reader, nullptr) << error;
    current_config = parsed;  // decoding reads the policy in force
    std::set<std::pair<int, uint32_t>> matched;
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    for (int index = 1; pcap_next_ex(reader, &header, &bytes) == 1; index++) {
        std::vector<uint8_t> frame(bytes, bytes + header->caplen);
        Packet packet{};
        DecodeEthernetFrame(&packet, header, frame.data());
        for (const OptTreeNode* rule : rules) {
            if (RuleMatches(rule, &packet)) {
                matched.insert({index, rule->sid});
            }
        }
    }
    pcap_close(reader);
    current_config = command_line;
    const std::set<std::pair<int, uint32_t>> expected = {
        {1, 101}, {1, 102}, {1, 103}, {1, 112}, {2, 104}, {2, 106}, {3, 105}, {4, 107}, {4, 112},
    };
    EXPECT_EQ(matched, expected);
}

}  // namespace
