// Golden texts of IPv4 packets in packet-dump mode: the whole printout of a
// TCP packet under each command-line variant, IP and TCP option lists and
// their line wrapping, fragments, UDP, every ICMP type the printer names and
// the datagrams quoted by ICMP errors.
#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/display_fixture.h"
#include "display/display_frames.h"
#include "engine_util.h"
#include "packet_display.h"
#include "velto_config.h"

namespace display_test {
namespace {

using velto_test::Ipv4Address;
using velto_test::Ipv4Spec;
using velto_test::PacketBuilder;
using velto_test::TcpSpec;

using IpDisplayTest = DisplayTest;

TEST_F(IpDisplayTest, TcpPacketWithLinkHeaderAndPayload) {
    EXPECT_EQ(PrintFrame(HelloTcp()), std::string(kStamp) + kEthernetLine + kAddressLine + " " +
                                          kIpLine + kTcpLine + HelloHex() + kSeparatorLine);
}

TEST_F(IpDisplayTest, CommandLineVariants) {
    const std::string hex_frame =
        "0x0000: 00 11 22 33 44 55 00 66 77 88 99 AA 08 00 45 00  ..\"3DU.fw.....E.\n";
    struct Case {
        const char* name;
        uint32_t flags;
        int zone_seconds;
        std::string expected_start;
        std::string expected_end;
    } cases[] = {
        // -v alone: the address line ends its own line; no payload.
        {"-v", 0, 0, std::string(kStamp) + kAddressLine + "\n" + kIpLine + kTcpLine,
         kSeparatorLine},
        {"-d", OUTPUT_FLAG_APP_DATA, 0, std::string(kStamp) + kAddressLine + "\n" + kIpLine,
         HelloHex() + kSeparatorLine},
        {"-d -C", OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_CHAR_DATA, 0, kStamp,
         std::string(kTcpLine) + "hello! \n" + kSeparatorLine},
        {"-X", OUTPUT_FLAG_VERBOSE_DUMP, 0, kStamp, std::string(kTcpLine) + hex_frame},
        // Local time is the configured offset (one hour here) unless -U.
        {"local", 0, 3600, "01/01-13:00:05.000042 ", kSeparatorLine},
        {"-U", OUTPUT_FLAG_USE_UTC, 3600, kStamp, kSeparatorLine},
        {"-y", OUTPUT_FLAG_INCLUDE_YEAR, 0, "01/01/10-12:00:05.000042 ", kSeparatorLine},
        // -O without a network to map into hides the addresses.
        {"-O", OUTPUT_FLAG_OBFUSCATE, 0,
         std::string(kStamp) + "xxx.xxx.xxx.xxx:1024 -> xxx.xxx.xxx.xxx:80\n", kSeparatorLine},
    };
    for (const Case& c : cases) {
        SetOutputFlags(c.flags);
        config_->local_time_zone_seconds = c.zone_seconds;
        std::string text = PrintFrame(HelloTcp());
        EXPECT_EQ(text.substr(0, c.expected_start.size()), c.expected_start) << c.name << "\n"
                                                                             << text;
        if (c.flags & OUTPUT_FLAG_VERBOSE_DUMP) {
            EXPECT_NE(text.find(c.expected_end), std::string::npos) << c.name << "\n" << text;
        } else {
            ASSERT_GE(text.size(), c.expected_end.size()) << c.name;
            EXPECT_EQ(text.substr(text.size() - c.expected_end.size()), c.expected_end)
                << c.name << "\n"
                << text;
        }
    }
}

TEST_F(IpDisplayTest, ObfuscationMapsAddressesIntoTheGivenNetwork) {
    // -B 192.168.0.0/16: the host part is kept.
    SetOutputFlags(OUTPUT_FLAG_OBFUSCATE);
    config_->obfuscation_net = htonl(Ipv4Address("192.168.0.0"));
    config_->obfuscation_mask = htonl(0x0000FFFF);
    std::string text = PrintFrame(HelloTcp());
    EXPECT_EQ(text.substr(0, strlen(kStamp) + 35),
              std::string(kStamp) + "192.168.0.1:1024 -> 192.168.0.2:80\n");
}

TEST_F(IpDisplayTest, UrgentPointerAndTruncatedTcpHeader) {
    SetOutputFlags(0);
    TcpSpec tcp;
    tcp.flags = velto_test::TCP_URG | velto_test::TCP_ACK | velto_test::TCP_PSH | 0xC0;
    tcp.urgent = 0x1F;
    tcp.sequence = 0xDEADBEEF;
    tcp.acknowledgement = 0x10;
    std::string text = PrintFrame(PacketBuilder().Ethernet().Ipv4().Tcp(tcp).Build());
    EXPECT_NE(text.find("\n12UAP*** Seq: 0xDEADBEEF  Ack: 0x10  Win: 0x2000  TcpLen: 20  UrgPtr: "
                        "0x1F\n"),
              std::string::npos)
        << text;

    // A TCP header cut short inside the datagram: the datagram's bytes are
    // shown instead of the TCP line.
    Bytes frame = PacketBuilder().Ethernet().Ipv4().Payload(Bytes{0x04, 0x00, 0x00, 0x50}).Build();
    frame[14 + 9] = 6;  // TCP
    frame[14 + 10] = frame[14 + 11] = 0;
    SetOutputFlags(OUTPUT_FLAG_APP_DATA);
    text = PrintFrame(frame);
    EXPECT_EQ(text, std::string(kStamp) + "10.0.0.1 -> 10.0.0.2\n" +
                        "TCP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:24\n" + "04 00 00 50 " +
                        std::string(37, ' ') + "...P\n\n" + "\n" + kSeparatorLine);
}

// The IP and TCP lines hold the same text as their formats give, at the
// widths' edges: one and two hex digits, the largest fields, each IP flag.
TEST_F(IpDisplayTest, HeaderFieldsAtTheirLimits) {
    SetOutputFlags(0);
    struct Case {
        Ipv4Spec ip;
        TcpSpec tcp;
    };
    auto make = [](uint8_t tos, uint16_t id, uint8_t ttl, uint16_t fragment, uint32_t sequence,
                   uint32_t acknowledgement, uint16_t window, uint8_t flags, uint16_t urgent) {
        Case c;
        c.ip.tos = tos;
        c.ip.id = id;
        c.ip.ttl = ttl;
        c.ip.fragment = fragment;
        c.tcp.sequence = sequence;
        c.tcp.acknowledgement = acknowledgement;
        c.tcp.window = window;
        c.tcp.flags = flags;
        c.tcp.urgent = urgent;
        return c;
    };
    const Case cases[] = {
        make(0, 0, 0, 0, 0, 0, 0, 0, 0),
        make(0xF, 9, 1, 0x4000, 0xF, 0x10, 0xF, velto_test::TCP_ACK, 0),
        make(0x10, 10, 255, 0x8000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFF, 0xFFFF),
        make(0xFF, 65535, 128, 0xC000, 0x80000000, 0x7FFFFFFF, 0x100, velto_test::TCP_URG, 1),
    };
    for (const Case& c : cases) {
        std::string text = PrintFrame(PacketBuilder().Ethernet().Ipv4(c.ip).Tcp(c.tcp).Build());
        char ip_line[128];
        snprintf(ip_line, sizeof ip_line, "\nTCP TTL:%u TOS:0x%X ID:%u IpLen:20 DgmLen:40%s%s\n",
                 c.ip.ttl, c.ip.tos, c.ip.id, (c.ip.fragment & 0x8000) ? " RB" : "",
                 (c.ip.fragment & 0x4000) ? " DF" : "");
        EXPECT_NE(text.find(ip_line), std::string::npos) << ip_line << text;
        char tcp_line[128];
        int length =
            snprintf(tcp_line, sizeof tcp_line, " Seq: 0x%lX  Ack: 0x%lX  Win: 0x%X  TcpLen: 20",
                     static_cast<unsigned long>(c.tcp.sequence),
                     static_cast<unsigned long>(c.tcp.acknowledgement), c.tcp.window);
        if (c.tcp.flags & velto_test::TCP_URG) {
            snprintf(tcp_line + length, sizeof tcp_line - length, "  UrgPtr: 0x%X\n", c.tcp.urgent);
        } else {
            snprintf(tcp_line + length, sizeof tcp_line - length, "\n");
        }
        EXPECT_NE(text.find(tcp_line), std::string::npos) << tcp_line << text;
    }
}

TEST_F(IpDisplayTest, TcpOptionsWrapAfterSixtyCharacters) {
    SetOutputFlags(0);
    TcpSpec tcp;
    tcp.options = {2,  4,  0x05, 0xB4,                    // MSS 1460
                   1,                                     // NOP
                   3,  3,  7,                             // WS 7
                   4,  2,                                 // SackOK
                   8,  10, 0,    0,    0, 1, 0, 0, 0, 2,  // TS 1 2
                   30, 4,  0xAB, 0xCD,                    // kind 30
                   5,  10, 0,    1,    0, 2, 0, 3, 0, 4,  // Sack
                   1,  1};
    std::string text = PrintFrame(PacketBuilder().Ethernet().Ipv4().Tcp(tcp).Build());
    EXPECT_NE(text.find("TcpLen: 56\n"
                        "TCP Options (9) => MSS: 1460 NOP WS: 7 SackOK TS: 1 2 Opt 30 (2): ABCD  \n"
                        "TCP Options => Sack: 1@2 NOP NOP \n"),
              std::string::npos)
        << text;
}

// The wrap depends only on what the list itself wrote: a pipe (which has no
// position) and a file that already holds text print the same lines as a
// fresh memory stream.
TEST_F(IpDisplayTest, OptionWrapDoesNotDependOnTheStream) {
    SetOutputFlags(0);
    TcpSpec tcp;
    tcp.options = {2,  4, 0x05, 0xB4, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2, 30, 4, 0xAB, 0xCD, 8,
                   10, 0, 0,    0,    3, 0,  0, 0, 4, 1, 1, 1, 1, 1, 1,  1, 1,    1,    1};
    Bytes frame = PacketBuilder().Ethernet().Ipv4().Tcp(tcp).Build();
    pcap_pkthdr header{};
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    Packet packet{};
    auto print = [&](FILE* stream) {
        DecodeEthernetFrame(&packet, &header, frame.data());
        PrintTcpHeaderLine(stream, &packet);
        fflush(stream);
    };
    std::string fresh = Captured(print);
    ASSERT_NE(fresh.find("\nTCP Options => "), std::string::npos) << fresh;

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FILE* writer = fdopen(ends[1], "w");
    print(writer);
    fclose(writer);
    std::string piped;
    char chunk[256];
    for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) {
        piped.append(chunk, static_cast<size_t>(n));
    }
    close(ends[0]);
    EXPECT_EQ(piped, fresh);

    std::string path = temp_.PathOf("log.txt");
    FILE* file = fopen(path.c_str(), "w");
    fputs(std::string(100, 'x').c_str(), file);
    print(file);
    fclose(file);
    EXPECT_EQ(velto_test::ReadFile(path), std::string(100, 'x') + fresh);
}

TEST_F(IpDisplayTest, IpOptionsWrapAndUnknownOptionsShowTheirBytes) {
    SetOutputFlags(0);
    Ipv4Spec ip;
    ip.options = {7,   7, 4,    0,    0,    0,    0,  // RR
                  1,                                  // NOP
                  148, 4, 0,    0,                    // router alert
                  25,  6, 0xA1, 0xB2, 0xC3, 0xD4,     // unknown 25
                  130, 3, 0,                          // SEC
                  1,   1, 1,    1,    1,    1,    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::string text = PrintFrame(PacketBuilder().Ethernet().Ipv4(ip).Udp().Build());
    EXPECT_NE(text.find("IpLen:60 DgmLen:68\n"
                        "IP Options (24) => RR NOP RTRALT Opt 25: A1 B2C3 D4SEC NOP NOP \n"
                        "IP Options => NOP NOP NOP NOP NOP NOP NOP NOP NOP NOP NOP NOP \n"
                        "IP Options => NOP NOP NOP NOP NOP \n"),
              std::string::npos)
        << text;
}

TEST_F(IpDisplayTest, FragmentsShowNoPortsAndNoTransportLine) {
    SetOutputFlags(OUTPUT_FLAG_APP_DATA);
    Ipv4Spec first;
    first.fragment = 0x2000;  // MF, offset 0
    Ipv4Spec later;
    later.fragment = 0x0003;  // offset 3 (24 bytes)
    later.protocol = 6;
    std::string text = PrintFrames(
        {Frame{PacketBuilder().Ethernet().Ipv4(first).Tcp().Payload(std::string("ab")).Build()},
         Frame{PacketBuilder().Ethernet().Ipv4(later).Payload(std::string("cd")).Build()}});
    EXPECT_EQ(text, std::string(kStamp) + "10.0.0.1 -> 10.0.0.2\n" +
                        "TCP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:42 MF\n" +
                        "Frag Offset: 0x0000   Frag Size: 0x0016\n" + "04 00 00 50 00 00 00 01 " +
                        "00 00 00 00 50 02 20 00  ...P........P. .\n" + "16 2B 00 00 61 62 " +
                        std::string(31, ' ') + ".+..ab\n\n" + kSeparatorLine + kStamp +
                        "10.0.0.1 -> 10.0.0.2\n" + "TCP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:22\n" +
                        "Frag Offset: 0x0003   Frag Size: 0x0002\n" + "63 64 " +
                        std::string(43, ' ') + "cd\n\n" + kSeparatorLine);
}

TEST_F(IpDisplayTest, UdpAndPrintingOnce) {
    Bytes frame = PacketBuilder().Ethernet().Ipv4().Udp().Payload(std::string("query")).Build();
    SetOutputFlags(0);
    EXPECT_EQ(PrintFrame(frame), std::string(kStamp) + "10.0.0.1:1024 -> 10.0.0.2:53\n" +
                                     "UDP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:33\n" + "Len: 5\n" +
                                     kSeparatorLine);

    // A packet printed by verbose mode is not printed again by a log.
    pcap_pkthdr header{};
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    Packet packet{};
    DecodeEthernetFrame(&packet, &header, frame.data());
    std::string twice = Captured([&](FILE* stream) {
        PrintIpPacket(stream, 17, &packet);
        PrintIpPacket(stream, 17, &packet);
    });
    EXPECT_EQ(twice.find(kSeparatorLine), twice.size() - strlen(kSeparatorLine));
}

}  // namespace
}  // namespace display_test
