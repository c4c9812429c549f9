// The test-support library itself: frames carry valid checksums and
// lengths, capture files read back through libpcap, and the program runner
// collects status and both output streams.
#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::Bytes;
using velto_test::InternetChecksum;
using velto_test::PacketBuilder;

uint16_t Get16(const Bytes& frame, size_t at) {
    return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}

// Checksum over the TCP or UDP segment with its pseudo header: 0 when valid.
uint16_t SegmentChecksum(const Bytes& frame, size_t ip_at, size_t segment_at) {
    size_t segment_length = frame.size() - segment_at;
    uint32_t pseudo = Get16(frame, ip_at + 12) + Get16(frame, ip_at + 14) +
                      Get16(frame, ip_at + 16) + Get16(frame, ip_at + 18) + frame[ip_at + 9] +
                      static_cast<uint32_t>(segment_length);
    return InternetChecksum(frame.data() + segment_at, segment_length, pseudo);
}

TEST(PacketBuilder, TcpOverVlanWithOptionsHasValidHeaders) {
    velto_test::Ipv4Spec ip;
    ip.options = {0x94, 0x04, 0x00, 0x00};  // router alert
    velto_test::TcpSpec tcp;
    tcp.options = {0x02, 0x04, 0x05, 0xb4, 0x01};  // MSS then one NOP, padded
    Bytes frame =
        PacketBuilder().Ethernet().Vlan({.vlan_id = 42}).Ipv4(ip).Tcp(tcp).Payload("hello").Build();
    EXPECT_EQ(Get16(frame, 12), 0x8100);
    EXPECT_EQ(Get16(frame, 14) & 0x0FFF, 42);
    EXPECT_EQ(Get16(frame, 16), 0x0800);
    const size_t ip_at = 18;
    EXPECT_EQ(frame[ip_at], 0x46);  // version 4, 24-byte header
    EXPECT_EQ(frame[ip_at + 9], 6);
    EXPECT_EQ(Get16(frame, ip_at + 2), 24 + 28 + 5);
    EXPECT_EQ(InternetChecksum(frame.data() + ip_at, 24), 0);
    const size_t tcp_at = ip_at + 24;
    EXPECT_EQ(frame[tcp_at + 12] >> 4, 7);  // 28-byte header
    EXPECT_EQ(SegmentChecksum(frame, ip_at, tcp_at), 0);
    EXPECT_EQ(std::string(frame.end() - 5, frame.end()), "hello");
}

TEST(PacketBuilder, UdpAndIcmpChecksumsAndCorruption) {
    Bytes udp = PacketBuilder().Ethernet().Ipv4().Udp().Payload("abc").Build();
    EXPECT_EQ(udp[14 + 9], 17);
    EXPECT_EQ(Get16(udp, 14 + 20 + 4), 8 + 3);
    EXPECT_EQ(SegmentChecksum(udp, 14, 34), 0);

    Bytes icmp =
        PacketBuilder().Ethernet().Ipv4().Icmp({.type = 0, .id = 7}).Payload("ping").Build();
    EXPECT_EQ(icmp[14 + 9], 1);
    EXPECT_EQ(InternetChecksum(icmp.data() + 34, icmp.size() - 34), 0);

    Bytes bad = PacketBuilder()
                    .Ethernet()
                    .Ipv4({.corrupt_checksum = true})
                    .Tcp({.corrupt_checksum = true})
                    .Build();
    EXPECT_NE(InternetChecksum(bad.data() + 14, 20), 0);
    EXPECT_NE(SegmentChecksum(bad, 14, 34), 0);
}

TEST(CaptureWriter, FramesReadBackThroughLibpcap) {
    velto_test::TempDir dir;
    std::string path = dir.PathOf("two.pcap");
    Bytes first = PacketBuilder().Ethernet().Ipv4().Udp().Build();
    Bytes second = PacketBuilder().Ethernet().Ipv4().Tcp().Payload("x").Build();
    {
        velto_test::CaptureWriter writer(path);
        writer.Write(first, 100, 5);
        writer.Write(second, 101, 6, 1500);
    }
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_open_offline(path.c_str(), error);
    ASSERT_NE(pcap, nullptr) << error;
    EXPECT_EQ(pcap_datalink(pcap), DLT_EN10MB);
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    ASSERT_EQ(pcap_next_ex(pcap, &header, &data), 1);
    EXPECT_EQ(header->ts.tv_sec, 100);
    EXPECT_EQ(header->ts.tv_usec, 5);
    EXPECT_EQ(Bytes(data, data + header->caplen), first);
    ASSERT_EQ(pcap_next_ex(pcap, &header, &data), 1);
    EXPECT_EQ(header->caplen, second.size());
    EXPECT_EQ(header->len, 1500u);
    EXPECT_EQ(pcap_next_ex(pcap, &header, &data), PCAP_ERROR_BREAK);
    pcap_close(pcap);
}

TEST(RunProgram, CollectsStatusAndBothStreams) {
    velto_test::TempDir dir;
    velto_test::RunOptions options;
    options.working_dir = dir.path();
    options.set_env["VELTO_TEST_WORD"] = "word";
    velto_test::RunResult result = velto_test::RunProgram(
        "/bin/sh", {"-c", "pwd; echo \"$VELTO_TEST_WORD\" >&2; exit 3"}, options);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, dir.path() + "\n");
    EXPECT_EQ(result.err, "word\n");
}

}  // namespace
