// Packet-dump mode of the built binary: `velto -v -d -e -r FILE` and its
// variants (-X, -C, -y, -U, -O, -B, -w) over captures of every kind the
// printers know.  The binary's standard output must be byte for byte what
// the printer tests' golden texts say (PrintCaptureFile with the same
// output flags, and the literal texts of the TCP packet), with nothing of
// the run itself mixed in: the banner, the start-up messages and the
// statistics go to standard error.  Every frame cut at every length is then
// printed with everything on, and the sanitizers must stay silent.
#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/display_fixture.h"
#include "display/display_frames.h"
#include "support/run_velto.h"
#include "velto_config.h"

namespace display_test {
namespace {

using velto_test::Ipv4Spec;
using velto_test::PacketBuilder;
using velto_test::RunResult;
using velto_test::RunVelto;
using velto_test::TcpSpec;

struct Capture {
    const char* name;
    int datalink;
    std::vector<Bytes> frames;
};

std::vector<Bytes> EthernetFrames() {
    std::vector<Bytes> frames = {HelloTcp()};
    TcpSpec tcp;
    tcp.flags = velto_test::TCP_URG | velto_test::TCP_ACK | velto_test::TCP_PSH;
    tcp.urgent = 0x1F;
    tcp.options = {2, 4, 0x05, 0xB4, 1,    3,    3, 7,  4, 2, 8, 10, 0, 0, 0, 1, 0, 0,
                   0, 2, 30,   4,    0xAB, 0xCD, 5, 10, 0, 1, 0, 2,  0, 3, 0, 4, 1, 1};
    frames.push_back(
        PacketBuilder().Ethernet().Ipv4().Tcp(tcp).Payload(std::string("GET / HTTP/1.0")).Build());
    Ipv4Spec options;
    options.options = {7,    7,    4,   0, 0, 0, 0, 1, 148, 4, 0, 0, 25, 6, 0xA1, 0xB2,
                       0xC3, 0xD4, 130, 3, 0, 1, 1, 1, 1,   1, 1, 1, 1,  1, 1};
    frames.push_back(PacketBuilder().Ethernet().Ipv4(options).Udp().Build());
    Ipv4Spec first;
    first.fragment = 0x2000;  // MF, offset 0
    Ipv4Spec later;
    later.fragment = 0x0003;
    later.protocol = 6;
    frames.push_back(
        PacketBuilder().Ethernet().Ipv4(first).Tcp().Payload(std::string("ab")).Build());
    frames.push_back(PacketBuilder().Ethernet().Ipv4(later).Payload(std::string("cd")).Build());
    frames.push_back(PacketBuilder().Ethernet().Ipv4().Udp().Payload(std::string("query")).Build());

    auto icmp = [&](const velto_test::IcmpSpec& spec, const Bytes& rest) {
        frames.push_back(PacketBuilder().Ethernet().Ipv4().Icmp(spec).Payload(rest).Build());
    };
    icmp(Icmp(0, 0), {});
    icmp(Icmp(8, 0), {});
    icmp(Icmp(9, 0, 0x0207, 1800), {});
    icmp(Icmp(10, 0), {});
    icmp(Icmp(13, 0), Bytes(12, 0));
    icmp(Icmp(14, 0), {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
    for (uint8_t type = 15; type <= 17; type++) {
        icmp(Icmp(type, 0), Bytes(4, 0));
    }
    icmp(Icmp(18, 0), {0xFF, 0xFF, 0xFF, 0x00});
    icmp(Icmp(42, 1), {});
    Bytes quoted = QuotedUdp();
    for (uint8_t code = 0; code <= 16; code++) {
        icmp(Icmp(3, code, 0, 1500), quoted);
    }
    icmp(Icmp(4, 0, 0, 0), quoted);
    for (uint8_t code = 0; code <= 4; code++) {
        icmp(Icmp(5, code, 0x0A00, 0x00FE), quoted);
    }
    for (uint8_t code = 0; code <= 2; code++) {
        icmp(Icmp(11, code, 0, 0), quoted);
        icmp(Icmp(12, code, 0x1400, 0), quoted);
    }
    Ipv4Spec inner;
    inner.source = velto_test::Ipv4Address("10.0.0.2");
    inner.destination = velto_test::Ipv4Address("10.0.0.9");
    icmp(Icmp(3, 1, 0, 0), PacketBuilder().Ipv4(inner).Tcp().Build());
    icmp(Icmp(3, 1, 0, 0), PacketBuilder().Ipv4(inner).Icmp(Icmp(8, 0)).Build());
    inner.protocol = 47;
    icmp(Icmp(3, 1, 0, 0), PacketBuilder().Ipv4(inner).Payload(Bytes(8, 0)).Build());
    icmp(Icmp(3, 1, 0, 0), Bytes(10, 0x45));

    for (uint16_t operation = 1; operation <= 5; operation++) {
        ArpSpec arp;
        arp.operation = operation;
        arp.target_mac = operation % 2 ? kOther : kFrameDestination;
        frames.push_back(ArpFrame(arp, operation >= 3 && operation <= 4 ? 0x8035 : 0x0806));
    }
    ArpSpec not_ip;
    not_ip.protocol = 0x86DD;
    not_ip.protocol_length = 16;
    frames.push_back(ArpFrame(not_ip));
    return frames;
}

std::vector<Capture> Captures() {
    Bytes route = {0x06, 0x30, 0x00, 0x11, 0x00, 0x22};
    Bytes key(44, 0);
    key[0] = 1;
    key[2] = 16;
    key[27] = 0x81;
    return {
        {"ethernet", kDatalinkEthernet, EthernetFrames()},
        {"token-ring",
         kDatalinkTokenRing,
         {Concat(Concat(TokenRingHeader(), LlcSnap(0x0800)), UdpDatagram()),
          Concat(Concat(Concat(TokenRingHeader(), route), LlcSnap(0x0800)), UdpDatagram())}},
        {"cooked", kDatalinkLinuxCooked, {Concat(CookedHeader(), UdpDatagram())}},
        {"wifi",
         kDatalinkIeee80211,
         {WifiHeader(0x80, 0x00),
          WifiHeader(0x40, 0x01),
          WifiHeader(0xB0, 0x02),
          WifiHeader(0xC0, 0xFF, 30),
          WifiHeader(0xD4, 0x00, 10),
          WifiHeader(0xB4, 0x00, 16),
          WifiHeader(0xA4, 0x03, 24),
          Concat(Concat(WifiHeader(0x08, 0x01), LlcSnap(0x0800)), UdpDatagram()),
          Concat(Concat(WifiHeader(0x08, 0x02), LlcSnap(0x0806)), ArpMessage(ArpSpec{})),
          WifiEapol({1, 0, 0, 5, 1, 0x2A, 0, 5, 1}),
          WifiEapol({1, 0, 0, 5, 2, 0x2A, 0, 5, 13}),
          WifiEapol({1, 0, 0, 4, 3, 0x2A, 0, 4}),
          WifiEapol({1, 1, 0, 0}),
          WifiEapol({1, 2, 0, 0}),
          WifiEapol({1, 4, 0, 0}),
          WifiEapol({1, 7, 0, 0}),
          WifiEapol(Concat({1, 3, 0, 44}, key)),
          WifiEapol({1, 0}),
          WifiEapol({1, 0, 0, 5, 1, 0x2A, 0}),
          WifiEapol(Concat({1, 3, 0, 44}, Bytes(key.begin(), key.begin() + 27))),
          WifiEapol({1, 3, 0, 44})}},
    };
}

// One variant of the command line after `-v -d -e`, and the output flags
// and obfuscation network the printers see for it.
struct Variant {
    std::vector<std::string> arguments;
    uint32_t extra_flags;
    bool map_into_network;  // -B 192.168.0.0/16
};

constexpr uint32_t kBaseFlags = OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_SHOW_DATA_LINK;

const Variant kVariants[] = {
    {{}, 0, false},
    {{"-X"}, OUTPUT_FLAG_VERBOSE_DUMP, false},
    {{"-C"}, OUTPUT_FLAG_CHAR_DATA, false},
    {{"-y"}, OUTPUT_FLAG_INCLUDE_YEAR, false},
    {{"-U"}, OUTPUT_FLAG_USE_UTC, false},
    {{"-O"}, OUTPUT_FLAG_OBFUSCATE, false},
    {{"-B", "192.168.0.0/16"}, OUTPUT_FLAG_OBFUSCATE, true},
    {{"-w", "x"}, OUTPUT_FLAG_SHOW_WIFI_MGMT, false},
};

std::string Joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += argument + " ";
    }
    return text;
}

// Where two texts part: the line number and both lines, for failure messages
// that stay readable when the texts run to many packets.
std::string FirstDifference(const std::string& actual, const std::string& expected) {
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        at++;
    }
    if (at == actual.size() && at == expected.size()) {
        return "equal";
    }
    size_t line_start = actual.rfind('\n', at == 0 ? 0 : at - 1);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    auto line_of = [&](const std::string& text) {
        return text.substr(line_start, text.find('\n', line_start) - line_start);
    };
    long line =
        std::count(actual.begin(), actual.begin() + static_cast<long>(line_start), '\n') + 1;
    return "line " + std::to_string(line) + ":\n  binary:   \"" + line_of(actual) +
           "\"\n  printers: \"" + line_of(expected) + "\"";
}

class DumpModeBinaryTest : public DisplayTest {
  protected:
    std::string Write(const std::string& name, int datalink, const std::vector<Bytes>& frames) {
        std::string path = temp_.PathOf(name + ".pcap");
        velto_test::CaptureWriter writer(path, datalink);
        for (const Bytes& frame : frames) {
            Frame stamped{frame};
            writer.Write(stamped.bytes, stamped.seconds, stamped.microseconds, stamped.wire_length);
        }
        return path;
    }

    // Runs `velto -v <arguments> -r path` with TZ set to `zone`.
    static RunResult Dump(std::vector<std::string> arguments, const std::string& path,
                          const std::string& zone = "UTC") {
        arguments.insert(arguments.begin(), "-v");
        arguments.push_back("-r");
        arguments.push_back(path);
        velto_test::RunOptions options;
        options.set_env["TZ"] = zone;
        return RunVelto(arguments, options);
    }

    static std::vector<std::string> BaseAnd(const std::vector<std::string>& more) {
        std::vector<std::string> arguments = {"-d", "-e"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    void ApplyVariant(const Variant& variant) {
        SetOutputFlags(kBaseFlags | variant.extra_flags);
        config_->obfuscation_net = variant.map_into_network ? htonl(0xC0A80000) : 0;
        config_->obfuscation_mask = variant.map_into_network ? htonl(0x0000FFFF) : 0;
    }
};

// Every capture under every variant: standard output is the printers' text
// and nothing else; the run's own messages are on standard error.
TEST_F(DumpModeBinaryTest, StandardOutputIsThePrintersTextUnderEveryVariant) {
    for (const Capture& capture : Captures()) {
        std::string path = Write(capture.name, capture.datalink, capture.frames);
        for (const Variant& variant : kVariants) {
            std::string what = std::string(capture.name) + " -v -d -e " + Joined(variant.arguments);
            ApplyVariant(variant);
            std::string expected = PrintCaptureFile(path);
            ASSERT_FALSE(expected.empty()) << what;
            RunResult run = Dump(BaseAnd(variant.arguments), path);
            EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
            EXPECT_TRUE(run.out == expected) << what << "\n" << FirstDifference(run.out, expected);
        }
    }
}

// The TCP packet's whole printout, literally, as the binary prints it.
TEST_F(DumpModeBinaryTest, TcpPacketLiterally) {
    std::string path = Write("hello", kDatalinkEthernet, {HelloTcp()});
    const std::string rest = std::string(kTcpLine) + HelloHex() + kSeparatorLine;
    const std::string after_address = std::string(" ") + kIpLine + rest;
    struct Case {
        std::vector<std::string> arguments;
        std::string zone;
        std::string text;
    } cases[] = {
        {BaseAnd({}), "UTC", kStamp + std::string(kEthernetLine) + kAddressLine + after_address},
        {BaseAnd({"-w", "x"}), "UTC",
         kStamp + std::string(kEthernetLine) + kAddressLine + after_address},
        {{},
         "UTC",
         kStamp + std::string(kAddressLine) + "\n" + kIpLine + kTcpLine + kSeparatorLine},
        {BaseAnd({"-C"}), "UTC",
         kStamp + std::string(kEthernetLine) + kAddressLine + " " + kIpLine + kTcpLine +
             "hello! \n" + kSeparatorLine},
        // Local time comes from TZ; -U prints UTC whatever it says.
        {BaseAnd({}), "<+01>-1",
         "01/01-13:00:05.000042 " + std::string(kEthernetLine) + kAddressLine + after_address},
        {BaseAnd({"-U"}), "<+01>-1",
         kStamp + std::string(kEthernetLine) + kAddressLine + after_address},
        {BaseAnd({"-y"}), "UTC",
         "01/01/10-12:00:05.000042 " + std::string(kEthernetLine) + kAddressLine + after_address},
        {BaseAnd({"-O"}), "UTC",
         kStamp + std::string(kEthernetLine) + "xxx.xxx.xxx.xxx:1024 -> xxx.xxx.xxx.xxx:80" +
             after_address},
        {BaseAnd({"-B", "192.168.0.0/16"}), "UTC",
         kStamp + std::string(kEthernetLine) + "192.168.0.1:1024 -> 192.168.0.2:80" +
             after_address},
        {BaseAnd({"-X"}), "UTC",
         kStamp + std::string(kEthernetLine) + kAddressLine + " " + kIpLine + kTcpLine +
             "0x0000: 00 11 22 33 44 55 00 66 77 88 99 AA 08 00 45 00  ..\"3DU.fw.....E.\n"
             "0x0010: 00 2E 00 01 40 00 40 06 26 C7 0A 00 00 01 0A 00  ....@.@.&.......\n"
             "0x0020: 00 02 04 00 00 50 00 00 00 01 00 00 00 00 50 02  .....P........P.\n"
             "0x0030: 20 00 33 96 00 00 68 65 6C 6C 6F 21" +
             std::string(14, ' ') +
             " .3...hello!\n"
             "\n" +
             kSeparatorLine},
    };
    for (const Case& c : cases) {
        RunResult run = Dump(c.arguments, path, c.zone);
        EXPECT_EQ(run.status, 0) << Joined(c.arguments) << run.err;
        EXPECT_EQ(run.out, c.text) << Joined(c.arguments) << "TZ=" << c.zone;
    }
}

// Standard output carries the printouts alone; the run's own messages
// (start-up lines, the banner, the closing statistics) are on standard
// error, so a dump can be piped or compared as it stands.
TEST_F(DumpModeBinaryTest, RunMessagesGoToStandardError) {
    std::string path = Write("hello", kDatalinkEthernet, {HelloTcp()});
    RunResult run = Dump(BaseAnd({}), path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(kStamp, 0), 0u) << run.out;
    for (const char* message :
         {"Initializing Velto", "Initialization Complete", "Version", "TCP: 1", "Total: 1"}) {
        EXPECT_NE(run.err.find(message), std::string::npos) << message << "\n" << run.err;
        EXPECT_EQ(run.out.find(message), std::string::npos) << message;
    }
}

// 802.11 management and control frames are printed only with -w; the
// frames that carry IPv4, ARP or EAPOL are printed either way.
TEST_F(DumpModeBinaryTest, WifiManagementFramesOnlyWithW) {
    std::string path =
        Write("beacon", kDatalinkIeee80211, {WifiHeader(0x80, 0x00), WifiEapol({1, 1, 0, 0})});
    const std::string eapol = std::string(kStamp) +
                              "1:1:1:1:1:2 -> 1:1:1:1:1:3\nbssid: 1:1:1:1:1:1 Flags: ToDs\n"
                              "EAPOL type: Start Len: 0\n\n" +
                              kSeparatorLine;
    RunResult without = Dump(BaseAnd({}), path);
    EXPECT_EQ(without.out, eapol);
    RunResult with = Dump(BaseAnd({"-w", "x"}), path);
    EXPECT_EQ(with.out, std::string(kStamp) +
                            "Beacon 1:1:1:1:1:2 -> 1:1:1:1:1:1\nbssid: 1:1:1:1:1:3 Flags:\n\n" +
                            kSeparatorLine + eapol);
}

// Every frame cut at every length, printed with everything on: the
// sanitizers of this build must report nothing and the binary must print
// what the printers print.
TEST_F(DumpModeBinaryTest, TruncatedFramesUnderTheSanitizers) {
    SetOutputFlags(OUTPUT_FLAG_SHOW_WIFI_MGMT | OUTPUT_FLAG_SHOW_DATA_LINK | OUTPUT_FLAG_APP_DATA |
                   OUTPUT_FLAG_VERBOSE_DUMP);
    for (const Capture& capture : Captures()) {
        std::vector<Frame> cuts;
        for (const Bytes& frame : capture.frames) {
            for (size_t length = 0; length < frame.size(); length++) {
                Frame cut{Bytes(frame.begin(), frame.begin() + static_cast<long>(length))};
                cut.wire_length = static_cast<uint32_t>(frame.size());
                cuts.push_back(cut);
            }
        }
        std::string path = temp_.PathOf(std::string(capture.name) + "-cut.pcap");
        {
            velto_test::CaptureWriter writer(path, capture.datalink);
            for (const Frame& cut : cuts) {
                writer.Write(cut.bytes, cut.seconds, cut.microseconds, cut.wire_length);
            }
        }
        RunResult run = Dump({"-w", "x", "-e", "-d", "-X"}, path);
        EXPECT_EQ(run.status, 0) << capture.name << "\n" << run.err;
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << capture.name << "\n" << run.err;
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << capture.name << "\n"
                                                                    << run.err;
        std::string expected = PrintCaptureFile(path);
        EXPECT_TRUE(run.out == expected) << capture.name << "\n"
                                         << FirstDifference(run.out, expected);
    }
}

}  // namespace
}  // namespace display_test
