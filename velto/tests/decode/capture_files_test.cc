// Frames that went through a capture file: written with libpcap's dump
// functions, read back with pcap_next_ex, decoded by the decoder of the
// file's data-link type, as the packet loop does.  This covers what a file
// carries beside the bytes: the data-link type and captured lengths below
// the wire length.
#include <pcap/pcap.h>

#include <string>
#include <vector>

#include "decode/decode_fixture.h"
#include "stats.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace decode_test {
namespace {

struct FileCase {
    const char* name;
    int datalink;
    Bytes frame;
    uint32_t wire_length;
    std::string expected;
};

class CaptureFileTest : public DecodeTest {
  protected:
    // Writes the frame to a capture of `datalink`, reads it back and decodes
    // it; returns the dump of the record.
    std::string RoundTrip(const FileCase& c) {
        std::string path = temp_.PathOf(std::string(c.name) + ".pcap");
        {
            velto_test::CaptureWriter writer(path, c.datalink);
            writer.Write(c.frame, 1, 0, c.wire_length);
        }
        char error[PCAP_ERRBUF_SIZE];
        pcap_t* pcap = pcap_open_offline(path.c_str(), error);
        if (pcap == nullptr) {
            ADD_FAILURE() << "pcap_open_offline: " << error;
            return "";
        }
        LinkDecoder decoder = LinkDecoderForDatalink(pcap_datalink(pcap));
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        std::string dump = "no frame";
        if (decoder != nullptr && pcap_next_ex(pcap, &header, &data) == 1) {
            // The decoders may write into the frame: hand them a copy of
            // exactly the captured size.
            frame_.assign(data, data + header->caplen);
            captured_ = *header;
            decoder(&packet_, &captured_, frame_.data());
            dump = Dump(packet_);
        }
        pcap_close(pcap);
        return dump;
    }

    velto_test::TempDir temp_;
    std::vector<uint8_t> frame_;
    pcap_pkthdr captured_{};
};

TEST_F(CaptureFileTest, FramesReadFromFilesDecodeByTheirDatalink) {
    config_->run_flags |= RUN_FLAG_READ_CAPTURE_FILES;
    const Bytes tcp = TcpDatagram();
    const Bytes wifi = Concat(Concat(WifiDataHeader(), LlcSnap(0x0800)), tcp);
    const FileCase cases[] = {
        {"ethernet", DLT_EN10MB,
         velto_test::PacketBuilder().Ethernet().Vlan().Ipv4().Udp().Payload("q").Build(), 0,
         "eth@0 vlan@14 ip@18 udp@38 payload@46/1 ip_payload@38/9 total=29 sport=1024 dport=53 "
         "protos=0x9"},
        {"linux_cooked", 113, Concat(CookedHeader(0x0800), tcp), 0,
         "ip@16 tcp@36 payload@56/6 ip_payload@36/26 cooked@0 total=46 sport=1024 dport=80 "
         "protos=0x5"},
        {"wifi", 105, wifi, 0,
         "llc@24 snap@26 ip@32 tcp@52 payload@72/6 ip_payload@52/26 wifi@0 total=46 sport=1024 "
         "dport=80 protos=0x5"},
        // A snapshot that kept 40 of 1500 bytes: nothing past the 40 is read.
        {"wifi_cut", 105, Bytes(wifi.begin(), wifi.begin() + 40), 1500, "llc@24 snap@26 wifi@0"},
        {"raw", 12, tcp, 0,
         "ip@0 tcp@20 payload@40/6 ip_payload@20/26 total=46 sport=1024 dport=80 protos=0x5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundTrip(c), c.expected) << c.name;
    }
}

// Ignored ports through the binary: frames to or from an ignored port of
// their protocol are not inspected, the same frames on other ports are, and
// a UDP entry does not ignore TCP.
TEST(IgnoredPortsRun, FramesOnIgnoredPortsRaiseNoAlerts) {
    using velto_test::PacketBuilder;
    velto_test::TempDir dir;
    const std::string capture = dir.PathOf("ports.pcap");
    {
        velto_test::CaptureWriter writer(capture);
        writer.Write(PacketBuilder().Ethernet().Ipv4().Udp({.destination_port = 53}).Build());
        writer.Write(PacketBuilder().Ethernet().Ipv4().Udp({.destination_port = 54}).Build());
        writer.Write(PacketBuilder().Ethernet().Ipv4().Tcp({.destination_port = 53}).Build());
        writer.Write(PacketBuilder().Ethernet().Ipv4().Tcp({.source_port = 8005}).Build());
    }
    const std::string conf = dir.WriteFile("velto.conf",
                                           "config ignore_ports: udp 53\n"
                                           "config ignore_ports: tcp 8000:8010\n"
                                           "alert udp any any -> any any (msg:\"udp\"; sid:1;)\n"
                                           "alert tcp any any -> any any (msg:\"tcp\"; sid:2;)\n");
    velto_test::RunResult result = velto_test::RunVelto(
        {"-q", "-k", "none", "-A", "console", "-c", conf, "-r", capture, "-l", dir.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    // One console alert a line: only the UDP frame to port 54 and the TCP
    // frame to port 53 were inspected.
    std::vector<std::string> alerted;
    for (size_t at = result.out.find("{"); at != std::string::npos;
         at = result.out.find("{", at + 1)) {
        alerted.push_back(result.out.substr(at, result.out.find('\n', at) - at));
    }
    EXPECT_EQ(alerted, (std::vector<std::string>{"{UDP} 10.0.0.1:1024 -> 10.0.0.2:54",
                                                 "{TCP} 10.0.0.1:1024 -> 10.0.0.2:53"}))
        << result.out;
}

}  // namespace
}  // namespace decode_test
