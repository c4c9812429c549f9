// log_ascii: the tree of files a real run writes over a capture of every
// kind of packet, and in process the host chosen for a conversation, the
// ICMP file names, the message line and the text appended.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "detect.h"
#include "output-plugins/vpo_log_ascii.h"
#include "outputs/outputs_fixture.h"
#include "signature.h"
#include "support/engine_run.h"

namespace outputs_test {
namespace {

using velto_test::EngineRunTest;
using velto_test::Ipv4Address;
using velto_test::Lines;
using velto_test::PacketBuilder;
using velto_test::RunResult;

Bytes Ip(const char* from, const char* to, velto_test::Ipv4Spec spec = {}) {
    spec.source = Ipv4Address(from);
    spec.destination = Ipv4Address(to);
    return PacketBuilder().Ethernet().Ipv4(spec).Build();
}

Bytes Tcp(const char* from, uint16_t sport, const char* to, uint16_t dport) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address(from), .destination = Ipv4Address(to)})
        .Tcp({.source_port = sport, .destination_port = dport, .flags = velto_test::TCP_ACK})
        .Payload("data")
        .Build();
}

Bytes Udp(const char* from, uint16_t sport, const char* to, uint16_t dport, uint16_t fragment = 0) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address(from), .destination = Ipv4Address(to), .fragment = fragment})
        .Udp({.source_port = sport, .destination_port = dport})
        .Payload("data")
        .Build();
}

Bytes Icmp(const char* from, const char* to, uint8_t type, uint8_t code) {
    // An error quotes the datagram it answers.
    Bytes quoted = PacketBuilder()
                       .Ipv4({.source = Ipv4Address(to), .destination = Ipv4Address(from)})
                       .Udp({.source_port = 5000, .destination_port = 7})
                       .Build();
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address(from), .destination = Ipv4Address(to)})
        .Icmp({.type = type, .code = code})
        .Payload(type == 3 ? quoted : Bytes{})
        .Build();
}

class LogAsciiRunTest : public EngineRunTest {};

TEST_F(LogAsciiRunTest, EveryKindOfPacketGoesToItsFile) {
    constexpr uint16_t kMoreFragments = 0x2000;
    std::vector<Bytes> frames = {
        Tcp("10.1.1.1", 1025, "192.0.2.7", 80),
        Icmp("10.0.0.1", "192.0.2.7", 8, 0),
        Icmp("192.0.2.7", "10.0.0.1", 3, 3),
        PacketBuilder()
            .Ethernet()
            .Ipv4({.source = Ipv4Address("10.0.0.1"),
                   .destination = Ipv4Address("192.0.2.7"),
                   .protocol = 47})
            .Payload(Bytes{0, 0, 8, 0})
            .Build(),
        Udp("10.0.0.1", 4000, "192.0.2.8", 99, kMoreFragments),
        UnicastArpRequest(),
        // A VLAN tag cut short: a decoder event on a frame without IP.
        PacketBuilder().Ethernet({.type = 0x8100}).Payload(Bytes{0}).Build(),
        Udp("10.0.0.1", 5000, "192.0.2.9", 53),
    };
    const std::string config =
        "preprocessor arpspoof: -unicast\n"
        "output log_ascii\n"
        "alert tcp any any -> any any (msg:\"tcp\"; sid:1;)\n"
        "alert icmp any any -> any any (msg:\"icmp\"; sid:2;)\n"
        "alert ip any any -> any any (msg:\"gre\"; ip_proto:47; sid:3;)\n"
        "alert ip any any -> any any (msg:\"fragment\"; fragbits:M; sid:4;)\n"
        "alert udp any any -> any 53 (msg:\"dns\"; logto:\"dnslog\"; sid:5;)\n";
    std::string logs = dir_.MakeDir("logs");
    std::vector<std::string> args = RunArgs(frames, config, {"-q", "-h", "10.0.0.0/8"});
    args.back() = logs;
    RunResult result = velto_test::RunVelto(args, Options());
    ASSERT_EQ(result.status, 0) << result.err;

    RunResult found =
        velto_test::RunProgram("/bin/sh", {"-c", "cd " + logs + " && find . -type f | sort"});
    ASSERT_EQ(found.status, 0);
    EXPECT_EQ(Lines(found.out), (std::vector<std::string>{
                                    "./192.0.2.7/ICMP_ECHO",
                                    "./192.0.2.7/ICMP_PORT_UNRCH",
                                    "./192.0.2.7/PROTO47",
                                    "./192.0.2.7/TCP:1025-80",
                                    "./192.0.2.8/IP_FRAG",
                                    "./ARP",
                                    "./PACKET_NONIP",
                                    "./alert",  // the default alert_full
                                    "./dnslog",
                                }));
    std::string tcp = velto_test::ReadFile(logs + "/192.0.2.7/TCP:1025-80");
    EXPECT_EQ(tcp.rfind("[**] tcp [**]\n", 0), 0u) << tcp;
    EXPECT_NE(tcp.find("10.1.1.1:1025 -> 192.0.2.7:80\n"), std::string::npos) << tcp;
    EXPECT_NE(velto_test::ReadFile(logs + "/ARP").find("ARP who-has 10.0.0.2"), std::string::npos);
    std::string non_ip = velto_test::ReadFile(logs + "/PACKET_NONIP");
    EXPECT_EQ(Lines(non_ip).size(), 1u) << "the message line only: " << non_ip;
    EXPECT_NE(velto_test::ReadFile(logs + "/dnslog").find("10.0.0.1:5000 -> 192.0.2.9:53"),
              std::string::npos);
}

// ---- In process ----

class LogAsciiTest : public OutputsTest {
  protected:
    void TearDown() override {
        current_rule = nullptr;
        OutputsTest::TearDown();
    }
    // The files of the log directory, relative to it (one level of host
    // directories).
    std::vector<std::string> Tree() {
        std::vector<std::string> names;
        for (const auto& [name, contents] : FilesIn(log_dir_)) {
            std::vector<std::pair<std::string, std::string>> inner = FilesIn(log_dir_ + "/" + name);
            if (inner.empty()) {
                names.push_back(name);
            }
            for (const auto& [file, text] : inner) {
                names.push_back(name + "/" + file);
            }
        }
        return names;
    }
    void Log(const Bytes& frame, const char* message = "m") {
        DecodedFrame decoded = Decode(frame);
        LogAscii(decoded.packet.get(), const_cast<char*>(message), nullptr, nullptr);
    }
};

TEST_F(LogAsciiTest, HostAndFileOfAConversation) {
    struct Case {
        const char* home;  // nullptr: no home network
        Bytes frame;
        const char* file;
    };
    const Case cases[] = {
        // One side at home: the other one.
        {"10.0.0.0/8", Tcp("10.1.1.1", 1025, "192.0.2.7", 80), "192.0.2.7/TCP:1025-80"},
        {"10.0.0.0/8", Tcp("192.0.2.7", 80, "10.1.1.1", 1025), "192.0.2.7/TCP:1025-80"},
        // Both or neither at home: the higher port's side, the source on a tie.
        {nullptr, Udp("192.0.2.1", 53, "192.0.2.2", 33000), "192.0.2.2/UDP:33000-53"},
        {"10.0.0.0/8", Udp("10.0.0.1", 40000, "10.0.0.2", 53), "10.0.0.1/UDP:40000-53"},
        {nullptr, Udp("192.0.2.1", 7, "192.0.2.2", 7), "192.0.2.1/UDP:7-7"},
        // Fragments, ICMP by type and code, other protocols.
        // A later fragment has no ports: its source.
        {nullptr, Udp("192.0.2.1", 53, "192.0.2.2", 33000, 0x0001), "192.0.2.1/IP_FRAG"},
        {nullptr, Icmp("192.0.2.1", "192.0.2.1", 0, 0), "192.0.2.1/ICMP_ECHO_REPLY"},
        {nullptr, Icmp("192.0.2.1", "192.0.2.1", 3, 4), "192.0.2.1/ICMP_UNRCH_FRAG_NEEDED"},
        {nullptr, Icmp("192.0.2.1", "192.0.2.1", 3, 15), "192.0.2.1/ICMP_UNRCH_PREC_CUTOFF"},
        {nullptr, Icmp("192.0.2.1", "192.0.2.1", 3, 16), "192.0.2.1/ICMP_UNKNOWN"},
        {nullptr, Icmp("192.0.2.1", "192.0.2.1", 16, 0), "192.0.2.1/ICMP_INFO_RPL"},
        {nullptr, Icmp("192.0.2.1", "192.0.2.1", 42, 0), "192.0.2.1/ICMP_UNKNOWN"},
        {nullptr, Ip("192.0.2.1", "192.0.2.1", {.protocol = 1}), "192.0.2.1/ICMP_ICMP_TRUNC"},
        {nullptr, Ip("192.0.2.1", "192.0.2.1", {.protocol = 89}), "192.0.2.1/PROTO89"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        config_->homenet = c.home != nullptr ? htonl(Ipv4Address("10.0.0.0")) : 0;
        config_->homenet_mask = c.home != nullptr ? htonl(0xFF000000) : 0;
        Log(c.frame);
        EXPECT_EQ(Tree(), std::vector<std::string>{c.file});
        velto_test::RunProgram("/bin/rm", {"-r", log_dir_});
        temp_.MakeDir("log");
    }
}

TEST_F(LogAsciiTest, MessageLineAndPacketText) {
    DecodedFrame tcp = Decode(Tcp("192.0.2.1", 2000, "192.0.2.2", 80));
    LogAscii(tcp.packet.get(), const_cast<char*>("plain"), nullptr, nullptr);
    std::string expected = "[**] plain [**]\n" +
                           Displayed(Decode(Tcp("192.0.2.1", 2000, "192.0.2.2", 80)).packet.get());
    EXPECT_EQ(velto_test::ReadFile(log_dir_ + "/192.0.2.1/TCP:2000-80"), expected);

    struct Case {
        const char* message;
        const char* text;
    };
    const Case cases[] = {
        {"two\nlines", "[**]  [**]\n"},
        {"has [**] inside", "[**]  [**]\n"},
        {"fine", "[**] fine [**]\n"},
    };
    std::string non_ip;
    for (const Case& c : cases) {
        Log(PacketBuilder().Ethernet({.type = 0x9000}).Payload("x").Build(), c.message);
        non_ip += c.text;
    }
    EXPECT_EQ(velto_test::ReadFile(log_dir_ + "/PACKET_NONIP"), non_ip);
    LogAscii(nullptr, const_cast<char*>("no packet"), nullptr, nullptr);
    EXPECT_EQ(velto_test::ReadFile(log_dir_ + "/log"), "[**] no packet [**]\n");
    Log(UnicastArpRequest(), nullptr);
    EXPECT_EQ(velto_test::ReadFile(log_dir_ + "/ARP").find("[**]"), std::string::npos);
}

TEST_F(LogAsciiTest, ARulesOwnFileTakesItsIpPackets) {
    OptTreeNode* rule = TestRule();
    rule->logto = strdup("mine");
    current_rule = rule;
    Log(Udp("10.0.0.1", 1, "10.0.0.2", 2), "first");
    Log(UnicastArpRequest(), "arp");  // not IP: its own file still
    free(rule->logto);
    rule->logto = nullptr;
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ARP", "mine"}));
    EXPECT_EQ(velto_test::ReadFile(log_dir_ + "/mine").rfind("[**] first [**]\n", 0), 0u);
}

TEST_F(LogAsciiTest, FailuresAreFatal) {
    Bytes tcp = Tcp("10.0.0.1", 1, "10.0.0.2", 2);
    velto_test::RunProgram("/bin/sh", {"-c", "touch " + log_dir_ + "/10.0.0.2"});
    EXPECT_EXIT(Log(tcp), testing::ExitedWithCode(1),
                "OpenLogFile\\(\\) => fopen\\(.*/10.0.0.2/TCP:2-1\\) log file: Not a directory");
    free(config_->log_dir);
    config_->log_dir = strdup("/nonexistent/logs");
    EXPECT_EXIT(Log(tcp), testing::ExitedWithCode(1),
                "OpenLogFile\\(\\) => mkdir\\(/nonexistent/logs/10.0.0.2\\) log directory: No such "
                "file or directory");
}

}  // namespace
}  // namespace outputs_test
