// ARP spoof detection through real runs over ARP frames the tests write:
// the unicast-request, Ethernet/ARP mismatch and cache-overwrite checks,
// the address pairs as configured, the policy rules and the configuration
// errors.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "support/engine_run.h"

namespace {

using velto_test::Bytes;
using velto_test::MacAddress;
using velto_test::PacketBuilder;

const MacAddress kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const MacAddress kZero = {0, 0, 0, 0, 0, 0};
const MacAddress kHostA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const MacAddress kHostB = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
const MacAddress kIntruder = {0x02, 0xBA, 0xD0, 0x00, 0x00, 0x01};

struct Arp {
    MacAddress frame_destination;
    MacAddress frame_source;
    uint16_t opcode;
    MacAddress sender_mac;
    const char* sender_ip;
    MacAddress target_mac;
    const char* target_ip;
    uint16_t hardware_type = 1;
    uint16_t vlan = 0;  // 0: no VLAN tag
};

void Put16(Bytes* out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value));
}

void PutMac(Bytes* out, const MacAddress& mac) {
    out->insert(out->end(), mac.begin(), mac.end());
}

void PutIp(Bytes* out, const char* dotted) {
    uint32_t address = htonl(velto_test::Ipv4Address(dotted));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    out->insert(out->end(), bytes, bytes + 4);
}

// The 28-byte Ethernet/IPv4 ARP message as the Raw layer after Ethernet.
Bytes ArpFrame(const Arp& arp) {
    Bytes message;
    Put16(&message, arp.hardware_type);
    Put16(&message, 0x0800);
    message.push_back(6);
    message.push_back(4);
    Put16(&message, arp.opcode);
    PutMac(&message, arp.sender_mac);
    PutIp(&message, arp.sender_ip);
    PutMac(&message, arp.target_mac);
    PutIp(&message, arp.target_ip);
    PacketBuilder builder;
    if (arp.vlan != 0) {
        builder.Ethernet({.destination = arp.frame_destination, .source = arp.frame_source})
            .Vlan({.vlan_id = arp.vlan, .type = 0x0806});
    } else {
        builder.Ethernet(
            {.destination = arp.frame_destination, .source = arp.frame_source, .type = 0x0806});
    }
    return builder.Raw(message).Build();
}

class ArpSpoofRunTest : public velto_test::EngineRunTest {
  protected:
    // "packet:sid" of each event alert_test printed for the configuration's
    // arpspoof lines.
    std::vector<std::string> Events(const std::vector<Arp>& frames, const std::string& lines) {
        std::vector<Bytes> built;
        for (const Arp& arp : frames) {
            built.push_back(ArpFrame(arp));
        }
        velto_test::RunResult result =
            Run(built, "output alert_test: stdout, msg\n" + lines, {"-q"});
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> events;
        for (const std::string& line : velto_test::Lines(result.out)) {
            size_t first = line.find('\t');
            size_t second = line.find('\t', first + 1);
            size_t third = line.find('\t', second + 1);
            EXPECT_EQ(line.substr(first + 1, second - first - 1), "112") << line;
            events.push_back(line.substr(0, first) + ":" +
                             line.substr(second + 1, third - second - 1));
        }
        return events;
    }
};

TEST_F(ArpSpoofRunTest, UnicastCheckLooksOnlyAtTheRequestsDestination) {
    std::vector<Arp> frames = {
        {kBroadcast, kHostA, 1, kHostA, "10.0.0.1", kZero, "10.0.0.2"},     // 1: broadcast
        {kHostB, kHostA, 1, kHostA, "10.0.0.1", kZero, "10.0.0.2"},         // 2: unicast: 112:1
        {kBroadcast, kIntruder, 1, kHostA, "10.0.0.1", kZero, "10.0.0.2"},  // 3: source mismatch
    };
    EXPECT_EQ(Events(frames, "preprocessor arpspoof: -UNICAST\n"),
              (std::vector<std::string>{"2:1"}));
    EXPECT_EQ(Events(frames, "preprocessor arpspoof\n"), (std::vector<std::string>{"3:2"}));
}

TEST_F(ArpSpoofRunTest, RepliesAreCheckedForSourceThenDestination) {
    std::vector<Arp> frames = {
        {kHostB, kHostA, 2, kHostA, "10.0.0.1", kHostB, "10.0.0.2"},        // 1: consistent
        {kHostB, kIntruder, 2, kHostA, "10.0.0.1", kIntruder, "10.0.0.2"},  // 2: both differ
        {kIntruder, kHostA, 2, kHostA, "10.0.0.1", kHostB, "10.0.0.2"},     // 3: destination
        {kHostB, kHostA, 2, kHostA, "10.0.0.1", kHostB, "10.0.0.2", 6},     // 4: token ring
    };
    EXPECT_EQ(Events(frames, "preprocessor arpspoof\n"), (std::vector<std::string>{"2:2", "3:3"}));
}

TEST_F(ArpSpoofRunTest, ConfiguredPairsCatchCacheOverwrites) {
    std::string lines =
        "preprocessor arpspoof\n"
        "preprocessor arpspoof_detect_host: 10.0.0.1 00:11:22:33:44:55\n"
        "preprocessor arpspoof_detect_host: 10.0.0.1 02:BA:D0:00:00:01\n"
        "preprocessor arpspoof_detect_host: 10.0.0.9 1FF:0:0:0:0:1\n";
    const MacAddress stored_1ff = {0xFF, 0, 0, 0, 0, 1};
    const MacAddress written_1f = {0x1F, 0, 0, 0, 0, 1};
    std::vector<Arp> frames = {
        {kBroadcast, kIntruder, 2, kIntruder, "10.0.0.1", kBroadcast, "10.0.0.1"},  // 1: 112:4 only
        {kBroadcast, kHostA, 2, kHostA, "10.0.0.1", kBroadcast, "10.0.0.1"},        // 2: the pair
        {kBroadcast, kIntruder, 3, kIntruder, "10.0.0.1", kZero, "10.0.0.7"},  // 3: RARP: 112:4
        {kBroadcast, kHostA, 1, kIntruder, "10.0.0.1", kZero, "10.0.0.7"},     // 4: 112:2 + 4
        {kBroadcast, stored_1ff, 2, stored_1ff, "10.0.0.9", kBroadcast, "10.0.0.9"},  // 5: matches
        {kBroadcast, written_1f, 2, written_1f, "10.0.0.9", kBroadcast, "10.0.0.9"},  // 6: 112:4
        {kBroadcast, kIntruder, 2, kIntruder, "10.0.0.2", kBroadcast, "10.0.0.2"},    // 7: no pair
    };
    EXPECT_EQ(Events(frames, lines), (std::vector<std::string>{"1:4", "3:4", "4:2", "4:4", "6:4"}))
        << "only the first pair of an address is consulted";
}

TEST_F(ArpSpoofRunTest, OtherPoliciesTakeTheDefaultPoliciesUnicastSetting) {
    dir_.WriteFile("vlan5.conf", "preprocessor arpspoof: -unicast\n");
    std::string lines = "config binding: vlan5.conf vlan 5\npreprocessor arpspoof\n";
    // A unicast request whose source disagrees: 112:2 without the unicast
    // check, 112:1 with it.
    Arp request = {kHostB, kIntruder, 1, kHostA, "10.0.0.1", kZero, "10.0.0.2"};
    Arp tagged = request;
    tagged.vlan = 5;
    EXPECT_EQ(Events({request, tagged}, lines), (std::vector<std::string>{"1:2", "2:2"}));
}

TEST_F(ArpSpoofRunTest, ConfigurationErrorsAreFatal) {
    dir_.WriteFile("vlan5.conf", "preprocessor arpspoof\n");
    struct Case {
        std::string lines;
        std::string message;
    };
    const Case cases[] = {
        {"preprocessor arpspoof\npreprocessor arpspoof\n",
         "velto.conf(2) Arpspoof can only be configured once.\n"},
        {"config binding: vlan5.conf vlan 5\n",
         "vlan5.conf(1) Arpspoof configuration: Must configure default policy if other policies "
         "are to be configured.\n"},
        {"preprocessor arpspoof: -broadcast\n", "(1) Invalid option to arpspoof configuration\n"},
        {"preprocessor arpspoof_detect_host: 10.0.0.1 00:11:22:33:44:55\n",
         "(1) Please activate arpspoof before trying to use arpspoof_detect_host.\n"},
        {"preprocessor arpspoof\npreprocessor arpspoof_detect_host: 10.0.0.1\n",
         "(2) Invalid arguments to arpspoof_detect_host.\n"},
        {"preprocessor arpspoof\npreprocessor arpspoof_detect_host: 10.0.0.1 0:1:2:3:4:5 x\n",
         "(2) Invalid arguments to arpspoof_detect_host.\n"},
        {"preprocessor arpspoof\npreprocessor arpspoof_detect_host: 255.255.255.255 0:1:2:3:4:5\n",
         "(2) Invalid IP address as first argument of IP/MAC pair to arpspoof_detect_host.\n"},
        {"preprocessor arpspoof\npreprocessor arpspoof_detect_host: 10.0.0.1 0:1:2:3:4\n",
         "(2) Invalid MAC address as second argument of IP/MAC pair to arpspoof_detect_host.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        velto_test::RunResult result =
            Run({ArpFrame({kBroadcast, kHostA, 1, kHostA, "10.0.0.1", kZero, "10.0.0.2"})}, c.lines,
                {"-q"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

}  // namespace
