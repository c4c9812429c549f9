// Shared fixture of the performance-monitor tests run in process: a
// configuration being parsed and in force (one default policy, reading
// capture files so that sampling runs on packet time, quiet unless a test
// wants the messages), the `PerfMonitor` line handed to its handler as the
// reader hands it over, frames decoded as the capture loop decodes them, and
// a clock the test sets.  Everything the monitor leaves in process-wide
// state is released after each test.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "decode.h"
#include "messages_alloc.h"
#include "plugbase.h"
#include "preprocessors/perf_base.h"
#include "preprocessors/perf_event.h"
#include "preprocessors/perf_flow.h"
#include "preprocessors/vpp_perfmonitor.h"
#include "support/packet_builder.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace perfmon_test {

using velto_test::Bytes;

// The clock a test sets: perfmon_clock reads it.
inline time_t fake_now = 0;
inline time_t FakeClock(time_t* out) {
    if (out != nullptr) {
        *out = fake_now;
    }
    return fake_now;
}

// Seconds since the epoch of a local date and time.
inline time_t LocalTime(int year, int month, int day, int hour) {
    tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_isdst = -1;
    return mktime(&date);
}

// One frame decoded as the capture loop decodes it, with its own copy of
// the bytes and its capture header (`seconds` of packet time).
class DecodedFrame {
  public:
    DecodedFrame(const Bytes& bytes, int64_t seconds) : bytes_(bytes) {
        header_.ts.tv_sec = seconds;
        header_.caplen = header_.len = static_cast<uint32_t>(bytes_.size());
        DecodeEthernetFrame(&packet_, &header_, bytes_.data());
    }
    DecodedFrame(const DecodedFrame&) = delete;
    DecodedFrame& operator=(const DecodedFrame&) = delete;
    Packet* packet() { return &packet_; }

  private:
    pcap_pkthdr header_{};
    Bytes bytes_;
    Packet packet_{};
};

class PerfMonitorTest : public ::testing::Test {
  protected:
    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    VeltoConfig* config = nullptr;
    velto_test::TempDir dir;

    void SetUp() override {
        scoped_config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Parsing::kYes);
        config = scoped_config_->get();
        config->logging_flags |= LOGGING_FLAG_QUIET;
        config->run_flags |= RUN_FLAG_READ_CAPTURE_FILES;
        config->log_dir = DupStringOrDie(dir.path().c_str());
        fake_now = LocalTime(2026, 12, 21, 12);
        perfmon_clock = FakeClock;
    }
    void TearDown() override {
        PerfMonitorCleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
        PerfFlowFree(&perf_flow_stats);
        ProcStatFree(&perf_base_stats.cpus);
        perf_base_stats = {};
        perf_event_stats = {};
        perfmon_rotate_request = 0;
        perfmon_clock = time;
        FreePluginRegistries();
        scoped_config_.reset();
    }

    // Messages through ReportInfo reach standard error from now on.
    void Loud() { config->logging_flags &= ~LOGGING_FLAG_QUIET; }
    // The `PerfMonitor` line with these words.
    static void Configure(const std::string& words) {
        char* copy = DupStringOrDie(words.c_str());
        PerfMonitorConfigure(copy);
        free(copy);
    }
    // Runs the monitor on one frame at `seconds` of packet time.
    static void Feed(const Bytes& frame, int64_t seconds) {
        DecodedFrame decoded(frame, seconds);
        PerfMonitorProcess(decoded.packet(), nullptr);
    }
};

// Frames of the tests.
inline Bytes TcpFrame(const char* source, uint16_t source_port, const char* destination,
                      uint16_t destination_port, size_t payload = 0) {
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address(source);
    ip.destination = velto_test::Ipv4Address(destination);
    velto_test::TcpSpec tcp;
    tcp.source_port = source_port;
    tcp.destination_port = destination_port;
    tcp.flags = velto_test::TCP_ACK;
    return velto_test::PacketBuilder()
        .Ethernet()
        .Ipv4(ip)
        .Tcp(tcp)
        .Payload(std::string(payload, 'x'))
        .Build();
}

inline Bytes UdpFrame(const char* source, uint16_t source_port, const char* destination,
                      uint16_t destination_port, size_t payload = 0) {
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address(source);
    ip.destination = velto_test::Ipv4Address(destination);
    velto_test::UdpSpec udp;
    udp.source_port = source_port;
    udp.destination_port = destination_port;
    return velto_test::PacketBuilder()
        .Ethernet()
        .Ipv4(ip)
        .Udp(udp)
        .Payload(std::string(payload, 'u'))
        .Build();
}

inline Bytes IcmpFrame(const char* source, const char* destination, uint8_t type,
                       size_t payload = 0) {
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address(source);
    ip.destination = velto_test::Ipv4Address(destination);
    velto_test::IcmpSpec icmp;
    icmp.type = type;
    return velto_test::PacketBuilder()
        .Ethernet()
        .Ipv4(ip)
        .Icmp(icmp)
        .Payload(std::string(payload, 'i'))
        .Build();
}

}  // namespace perfmon_test
