// A second opinion on Ethernet, VLAN, IPv4, TCP, UDP and ICMP decoding: a
// capture of varied frames is decoded by our decoders and by tshark, and the
// fields both read (lengths, fragment bits, ports, TCP option kinds, the
// ports quoted in ICMP errors) must agree.  Only traffic on which the two
// are meant to agree is generated (no 802.11, no fragments, no VLAN
// type-or-length edge cases).
#include <pcap/pcap.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decode/decode_fixture.h"
#include "support/temp_dir.h"

namespace decode_test {
namespace {

using velto_test::PacketBuilder;

constexpr int kFrames = 300;
constexpr const char* kTsharkFields =
    " -e ip.len -e ip.hdr_len -e ip.flags.df -e tcp.srcport -e tcp.dstport -e tcp.hdr_len"
    " -e tcp.len -e tcp.option_kind -e udp.srcport -e udp.dstport -e udp.length -e vlan.id";

// Options of whole 32-bit words without an end-of-list byte, so that both
// sides list the same kinds.
Bytes RandomTcpOptions(std::mt19937& random) {
    Bytes options;
    if (random() % 2) {
        options.insert(options.end(), {0x02, 0x04, 0x05, 0xB4});
    }
    if (random() % 2) {
        options.insert(options.end(), {0x01, 0x03, 0x03, static_cast<uint8_t>(random() % 15)});
    }
    if (random() % 2) {
        options.insert(options.end(), {0x01, 0x01, 0x08, 0x0A, 0, 0, 0, 1, 0, 0, 0, 2});
    }
    if (random() % 2) {
        options.insert(options.end(), {0x01, 0x01, 0x04, 0x02});
    }
    return options;
}

Bytes RandomFrame(std::mt19937& random) {
    PacketBuilder builder;
    builder.Ethernet();
    if (random() % 5 == 0) {
        builder.Vlan({.vlan_id = static_cast<uint16_t>(1 + random() % 4000)});
    }
    velto_test::Ipv4Spec ip;
    ip.fragment = random() % 2 ? 0x4000 : 0;
    if (random() % 8 == 0) {
        ip.options = {0x07, 0x07, 0x04, 0, 0, 0, 0, 0x01};  // record route, no-op
    }
    builder.Ipv4(ip);
    std::string payload(random() % 400, 'x');
    unsigned kind = random() % 10;
    auto port = [&] { return static_cast<uint16_t>(1 + random() % 65000); };
    if (kind < 5) {
        velto_test::TcpSpec tcp;
        tcp.source_port = port();
        tcp.destination_port = port();
        tcp.flags = velto_test::TCP_ACK;
        tcp.options = RandomTcpOptions(random);
        builder.Tcp(tcp);
    } else if (kind < 8) {
        builder.Udp({.source_port = port(), .destination_port = port()});
    } else if (kind < 9) {
        builder.Icmp({});
    } else {
        // A port unreachable quoting a UDP datagram.
        Bytes quoted = PacketBuilder()
                           .Ipv4()
                           .Udp({.source_port = port(), .destination_port = port()})
                           .Payload("dns?")
                           .Build();
        builder.Icmp({.type = 3, .code = 3, .id = 0, .sequence = 0});
        return builder.Payload(quoted).Build();
    }
    return builder.Payload(payload).Build();
}

std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    pclose(pipe);
    return output;
}

// The fields of one frame as our record gives them, in tshark's order and
// notation ("a,b" for repeated fields, "" for absent ones).
std::string OurFields(const Packet& p) {
    std::ostringstream out;
    const uint8_t* ip = p.ip_header;
    out << p.ip_total_length << "\t" << (p.ip_payload - ip) << "\t" << unsigned{p.dont_fragment}
        << "\t";
    if (p.tcp_header != nullptr) {
        out << p.source_port << "\t" << p.destination_port << "\t" << (p.payload - p.tcp_header)
            << "\t" << p.payload_size << "\t";
        for (int i = 0; i < p.tcp_option_count; i++) {
            out << (i ? "," : "") << unsigned{p.tcp_options[i].code};
        }
        out << "\t\t\t";
    } else if (p.udp_header != nullptr) {
        out << "\t\t\t\t\t" << p.source_port << "\t" << p.destination_port << "\t"
            << p.payload_size + 8;
    } else if (p.orig_udp_header != nullptr) {
        // tshark reads the quoted UDP header as UDP; its length field is the
        // quoted datagram's.
        out << "\t\t\t\t\t" << p.orig_source_port << "\t" << p.orig_destination_port << "\t"
            << (p.orig_udp_header[4] << 8 | p.orig_udp_header[5]);
    } else {
        out << "\t\t\t\t\t\t\t";
    }
    out << "\t";
    if (p.vlan_tag != nullptr) {
        out << ((p.vlan_tag[0] << 8 | p.vlan_tag[1]) & 0x0FFF);
    }
    return out.str();
}

// tshark repeats ip.len and ip.hdr_len for the quoted datagram: keep the first.
std::string FirstOfRepeatedIpFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    for (size_t i = 0; i < 3 && i < fields.size(); i++) {
        fields[i] = fields[i].substr(0, fields[i].find(','));
    }
    std::string joined;
    for (size_t i = 0; i < fields.size(); i++) {
        joined += (i ? "\t" : "") + fields[i];
    }
    return joined;
}

class TsharkDifferentialTest : public DecodeTest {};

TEST_F(TsharkDifferentialTest, OurRecordAgreesWithTshark) {
    if (RunCommand("command -v tshark").empty()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    velto_test::TempDir temp;
    std::string path = temp.PathOf("mix.pcap");
    std::vector<Bytes> frames;
    std::mt19937 random(2024);
    {
        velto_test::CaptureWriter writer(path);
        for (int i = 0; i < kFrames; i++) {
            frames.push_back(RandomFrame(random));
            writer.Write(frames.back());
        }
    }
    // tshark keeps its preferences under HOME: point it into the test's own directory.
    std::string environment = "HOME=" + temp.path() + " XDG_CONFIG_HOME=" + temp.path();
    std::string output =
        RunCommand(environment + " tshark -n -r " + path +
                   " -T fields -E occurrence=a -E aggregator=," + kTsharkFields + " 2>/dev/null");
    std::stringstream lines(output);
    std::string line;
    for (int i = 0; i < kFrames; i++) {
        ASSERT_TRUE(std::getline(lines, line)) << "tshark stopped at frame " << i + 1;
        const Packet& packet = Decode(DecodeEthernetFrame, frames[i]);
        ASSERT_NE(packet.ip_header, nullptr) << "frame " << i + 1;
        EXPECT_EQ(OurFields(packet), FirstOfRepeatedIpFields(line)) << "frame " << i + 1;
    }
}

}  // namespace
}  // namespace decode_test
