// The display tests' fixture (see display_fixture.h).
#include "display/display_fixture.h"

#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "capture.h"
#include "engine_util.h"
#include "messages_alloc.h"
#include "packet_display.h"
#include "payload_dump.h"
#include "stats.h"

namespace display_test {

std::string PrintCaptureFile(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture = pcap_open_offline(path.c_str(), error);
    if (capture == nullptr) {
        return std::string("error: ") + error;
    }
    capture_datalink = pcap_datalink(capture);
    LinkDecoder decoder = LinkDecoderForDatalink(capture_datalink);
    if (decoder == nullptr) {
        pcap_close(capture);
        return "error: no decoder for data-link type " + std::to_string(capture_datalink);
    }
    std::string text = Captured([&](FILE* stream) {
        // The loop's dispatch prints on standard output, and so do a few
        // notes of the decoders and the dumps (a truncated EAP header, a bad
        // dump length) between the printouts: all of it goes to the memory
        // stream, in the order packet-dump mode writes it.
        FILE* saved_stdout = stdout;
        stdout = stream;
        // One record reused for every frame, as the capture loop keeps it.
        auto packet = std::make_unique<Packet>();
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        while (pcap_next_ex(capture, &header, &data) == 1) {
            pcap_pkthdr own_header = *header;
            std::unique_ptr<uint8_t[]> frame(new uint8_t[header->caplen ? header->caplen : 1]);
            memcpy(frame.get(), data, header->caplen);
            decoder(packet.get(), &own_header, frame.get());
            if (packet->capture_header != nullptr && packet->frame != nullptr) {
                PrintPacketToConsole(packet.get());
            }
        }
        stdout = saved_stdout;
    });
    pcap_close(capture);
    return text;
}

void DisplayTest::SetUp() {
    setenv("TZ", "UTC", 1);
    tzset();
    scoped_config_ = std::make_unique<velto_test::ScopedConfig>();
    config_ = scoped_config_->get();
    config_->run_mode = RUN_MODE_PACKET_DUMP;
    config_->run_flags |= RUN_FLAG_READ_CAPTURE_FILES;
    config_->logging_flags |= LOGGING_FLAG_VERBOSE;
    config_->local_time_zone_seconds = 0;
    config_->output_flags = OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_SHOW_DATA_LINK;  // -d -e
    runtime_policy_id = 0;
    InitGlobalTables();
    // The names the golden texts show, whatever the machine's protocol
    // database says.
    for (auto [number, name] : {std::pair{1, "ICMP"}, {6, "TCP"}, {17, "UDP"}, {47, "GRE"}}) {
        free(protocol_names[number]);
        protocol_names[number] = DupStringOrDie(name);
    }
}

void DisplayTest::TearDown() {
    FreeDumpBuf();
    data_dump_buffer_size = 0;
    FreeProtocolNames();
    scoped_config_.reset();
    config_ = nullptr;
}

std::string DisplayTest::PrintFrames(const std::vector<Frame>& frames, int datalink) {
    std::string path = temp_.PathOf("frames.pcap");
    {
        velto_test::CaptureWriter writer(path, datalink);
        for (const Frame& frame : frames) {
            writer.Write(frame.bytes, frame.seconds, frame.microseconds, frame.wire_length);
        }
    }
    return PrintCaptureFile(path);
}

}  // namespace display_test
