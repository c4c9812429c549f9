// The output tests' fixture (see outputs_fixture.h).
#include "outputs/outputs_fixture.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "capture.h"
#include "detect.h"
#include "engine_util.h"
#include "kvutil/kvtext_log.h"
#include "messages_alloc.h"
#include "obfuscation.h"
#include "packet_display.h"
#include "payload_dump.h"
#include "plugbase.h"
#include "signature.h"
#include "stream_api.h"
#include "support/engine_run.h"

namespace outputs_test {

DecodedFrame Decode(const Bytes& frame) {
    DecodedFrame decoded;
    decoded.header = std::make_unique<pcap_pkthdr>();
    decoded.header->ts.tv_sec = kFrameSeconds;
    decoded.header->ts.tv_usec = kFrameMicros;
    decoded.header->caplen = static_cast<uint32_t>(frame.size());
    decoded.header->len = static_cast<uint32_t>(frame.size());
    decoded.bytes.reset(new uint8_t[frame.empty() ? 1 : frame.size()]);
    memcpy(decoded.bytes.get(), frame.data(), frame.size());
    decoded.packet = std::make_unique<Packet>();
    DecodeEthernetFrame(decoded.packet.get(), decoded.header.get(), decoded.bytes.get());
    return decoded;
}

namespace {

char kCveName[] = "cve";
char kCveUrl[] = "http://cve.example/";
char kNessusName[] = "nessus";
ReferenceSystemNode kCve = {kCveName, kCveUrl, nullptr};
ReferenceSystemNode kNessus = {kNessusName, nullptr, nullptr};
char kBareId[] = "bare";
char kNessusId[] = "nessus-1";
char kCveId[] = "CVE-2000-0001";
RuleReference kBare = {kBareId, nullptr, nullptr};
RuleReference kNessusReference = {kNessusId, &kNessus, &kBare};
RuleReference kCveReference = {kCveId, &kCve, &kNessusReference};
char kMiscType[] = "misc-activity";
char kMiscName[] = "Misc activity";
ClassificationEntry kMisc = {kMiscType, kMiscName, 3, 3, nullptr};

}  // namespace

OptTreeNode* TestRule() {
    static OptTreeNode rule{};
    rule.classification = &kMisc;
    rule.priority = 3;
    rule.references = &kCveReference;
    return &rule;
}

std::string Displayed(Packet* packet) {
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    PrintIpPacket(stream, 0, packet);
    fclose(stream);
    std::string result(text, length);
    free(text);
    return result;
}

void* LastAlertContext() {
    void* data = nullptr;
    for (OutputCallbackNode* node = alert_output_funcs; node != nullptr; node = node->next) {
        data = node->data;
    }
    return data;
}

void* LastLogContext() {
    void* data = nullptr;
    for (OutputCallbackNode* node = log_output_funcs; node != nullptr; node = node->next) {
        data = node->data;
    }
    return data;
}

void ForgetRegisteredOutputs() {
    FreeOutputFuncList(&alert_output_funcs);
    FreeOutputFuncList(&log_output_funcs);
    FreeFuncDataList(&plugin_clean_exit_funcs);
    FreeFuncDataList(&plugin_restart_funcs);
}

std::vector<std::pair<std::string, std::string>> FilesIn(const std::string& directory) {
    std::vector<std::pair<std::string, std::string>> files;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return files;
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            files.emplace_back(name, velto_test::ReadFile(directory + "/" + name));
        }
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> FilesStartingWith(const std::string& directory,
                                           const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& [name, contents] : FilesIn(directory)) {
        if (name.rfind(prefix, 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

std::string OnlyFile(const std::string& directory, const std::string& prefix) {
    std::vector<std::string> found = FilesStartingWith(directory, prefix);
    EXPECT_EQ(found.size(), 1u) << prefix;
    return found.empty() ? "" : directory + "/" + found[0];
}

namespace {

std::vector<std::string> RunReader(const std::string& script,
                                   const std::vector<std::string>& args) {
    velto_test::RunResult result = velto_test::RunPython(
        velto_test::ReadFile(std::string(VELTO_TEST_AREA_DIR) + "/" + script), args);
    EXPECT_EQ(result.status, 0) << result.err;
    return velto_test::Lines(result.out);
}

}  // namespace

std::vector<std::string> ReadUnified(const std::string& kind, const std::string& path) {
    return RunReader("unified_reader.py", {kind, path});
}

std::vector<std::string> ReadUnified2(const std::string& path) {
    return RunReader("unified2_reader.py", {path});
}

std::string TakeBuffered(TextLog* log) {
    std::string text(log->buf, log->pos);
    log->pos = 0;
    log->buf[0] = '\0';
    return text;
}

void OutputsTest::SetUp() {
    setenv("TZ", "UTC", 1);
    tzset();
    config_in_force_ = std::make_unique<velto_test::ScopedConfig>(parsing_);
    config_ = config_in_force_->get();
    config_->run_mode = RUN_MODE_IDS;
    config_->local_time_zone_seconds = 0;
    config_->output_flags = OUTPUT_FLAG_USE_UTC;
    log_dir_ = temp_.MakeDir("log");
    config_->log_dir = DupStringOrDie(log_dir_.c_str());
    runtime_policy_id = 0;
    capture_datalink = DLT_EN10MB;
    InitGlobalTables();
    for (auto [number, name] : {std::pair{1, "ICMP"}, {6, "TCP"}, {17, "UDP"}}) {
        free(protocol_names[number]);
        protocol_names[number] = DupStringOrDie(name);
    }
    obfuscation_api->resetObfuscationEntries();
}

void OutputsTest::TearDown() {
    obfuscation_api->resetObfuscationEntries();
    ForgetRegisteredOutputs();
    current_rule = nullptr;
    FreeDumpBuf();
    data_dump_buffer_size = 0;
    FreeProtocolNames();
    alert_file_clock = time;
    config_in_force_.reset();
    config_ = nullptr;
}

time_t fake_wall_clock = 1000;

time_t FakeWallClock(time_t* out) {
    if (out != nullptr) {
        *out = fake_wall_clock;
    }
    return fake_wall_clock;
}

void FileOutputTest::SetUp() {
    OutputsTest::SetUp();
    alert_file_clock = FakeWallClock;
    fake_wall_clock = 1000;
}

void FileOutputTest::TearDown() {
    OutputsTest::TearDown();
}

void* FileOutputTest::Declare(void (*init)(char* args), const std::string& args, bool alert) {
    std::string text = args;
    init(text.data());
    void* context = alert ? LastAlertContext() : LastLogContext();
    RunFuncDataList(config_->output_post_config_funcs);
    FreeFuncDataList(&config_->output_post_config_funcs);
    return context;
}

TextLog* OutputsTest::NewBufferLog(unsigned int size) {
    return TextLogNew(temp_.PathOf("buffer.log").c_str(), size, 1u << 30);
}

Bytes TcpFrame(const std::string& payload) {
    velto_test::TcpSpec tcp;
    tcp.flags = velto_test::TCP_ACK | velto_test::TCP_PSH;
    tcp.sequence = 0x1000;
    tcp.acknowledgement = 0x2000;
    return velto_test::PacketBuilder().Ethernet().Ipv4().Tcp(tcp).Payload(payload).Build();
}

Bytes UdpFrame(const std::string& payload) {
    return velto_test::PacketBuilder().Ethernet().Ipv4().Udp().Payload(payload).Build();
}

Bytes IcmpEchoFrame() {
    return velto_test::PacketBuilder().Ethernet().Ipv4().Icmp().Build();
}

namespace {

FakeRebuiltStream* live_stream = nullptr;

int WalkFakePackets(Packet*, StreamPacketCallback callback, void* user_data) {
    for (DecodedFrame& segment : live_stream->segments) {
        callback(segment.header.get(), segment.bytes.get(), user_data);
    }
    return static_cast<int>(live_stream->segments.size());
}

int WalkFakeSegments(Packet*, ObfuscationSegmentFn callback, void* user_data) {
    for (DecodedFrame& segment : live_stream->segments) {
        const Packet* p = segment.packet.get();
        uint32_t sequence = ReadBe32(p->tcp_header + TCP_SEQUENCE_OFFSET);
        if (callback(segment.header.get(), segment.bytes.get(), p->payload, sequence, user_data) !=
            0) {
            return -1;
        }
    }
    return static_cast<int>(live_stream->segments.size());
}

const StreamInterface kFakeInterface = {.walkRebuiltPackets = WalkFakePackets};

}  // namespace

FakeRebuiltStream::FakeRebuiltStream() {
    const char* payloads[] = {"aaaa", "bbbb", "cccc"};
    for (int i = 0; i < 3; i++) {
        segments.push_back(Decode(
            velto_test::PacketBuilder()
                .Ethernet()
                .Ipv4()
                .Tcp({.sequence = static_cast<uint32_t>(100 + 4 * i), .flags = velto_test::TCP_ACK})
                .Payload(payloads[i])
                .Build()));
        segments.back().header->ts.tv_sec = 500 + i;
        segments.back().header->ts.tv_usec = 1 + i;
    }
    rebuilt = Decode(velto_test::PacketBuilder()
                         .Ethernet()
                         .Ipv4()
                         .Tcp({.sequence = 100, .flags = velto_test::TCP_ACK})
                         .Payload("aaaabbbbcccc")
                         .Build());
    rebuilt.packet->flags |= PKT_REBUILT_STREAM;
    live_stream = this;
    stream_interface = &kFakeInterface;
    obfuscation_segment_walk = WalkFakeSegments;
}

FakeRebuiltStream::~FakeRebuiltStream() {
    live_stream = nullptr;
    stream_interface = nullptr;
    obfuscation_segment_walk = nullptr;
}

Bytes FakeRebuiltStream::Segment(size_t i) const {
    const DecodedFrame& segment = segments[i];
    return Bytes(segment.bytes.get(), segment.bytes.get() + segment.header->caplen);
}

Bytes UnicastArpRequest() {
    const Bytes message = {
        0x00, 0x01, 0x08, 0x00, 6,    4,    0x00, 0x01,  // Ethernet/IPv4, request
        0x00, 0x66, 0x77, 0x88, 0x99, 0xaa,              // sender: the frame's source
        10,   0,    0,    1,                             // 10.0.0.1
        0,    0,    0,    0,    0,    0,                 // target hardware address unknown
        10,   0,    0,    2,                             // 10.0.0.2
    };
    return velto_test::PacketBuilder().Ethernet({.type = 0x0806}).Raw(message).Build();
}

}  // namespace outputs_test
