// Shared fixture of the decoder-event tests: a configuration read by the
// real reader from files written in a temporary directory, frames decoded
// from exact-size buffers, the decoder action queue run as the packet loop
// runs it, and the (generator:signature) pairs that reached the event queue.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "decode.h"
#include "decode_events.h"
#include "decode_ipv6.h"
#include "parser.h"
#include "stats.h"
#include "support/packet_builder.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace events_test {

using velto_test::Bytes;

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline void Put16(Bytes& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<uint8_t>(value);
}

inline Bytes EthernetHeader(uint16_t type) {
    Bytes out = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x66, 0x77, 0x88, 0x99, 0xaa, 0, 0};
    Put16(out, 12, type);
    return out;
}

// A 40-byte IPv6 header (source 10..1f, destination 30..3f) with `payload`
// behind it.
inline Bytes Ipv6(uint8_t next, const Bytes& payload, uint8_t hop_limit = 64) {
    Bytes header(40, 0);
    header[0] = 0x60;
    Put16(header, 4, static_cast<uint16_t>(payload.size()));
    header[6] = next;
    header[7] = hop_limit;
    for (int i = 0; i < 16; i++) {
        header[8 + i] = static_cast<uint8_t>(0x10 + i);
        header[24 + i] = static_cast<uint8_t>(0x30 + i);
    }
    return Concat(header, payload);
}

// An IPv6 fragment header: next header, offset (8-byte units), more
// fragments, identification.
inline Bytes FragmentHeader(uint8_t next, uint16_t offset, bool more, uint32_t id) {
    Bytes out(8, 0);
    out[0] = next;
    Put16(out, 2, static_cast<uint16_t>(offset << 3 | (more ? 1 : 0)));
    Put16(out, 4, static_cast<uint16_t>(id >> 16));
    Put16(out, 6, static_cast<uint16_t>(id));
    return out;
}

// The (generator:signature) pairs that passed their gates, in arrival order.
inline std::vector<std::string> recorded_events;

inline int RecordDecoderEvent(uint32_t generator, uint32_t signature, uint32_t, uint32_t, uint32_t,
                              const char*, void*) {
    recorded_events.push_back(std::to_string(generator) + ":" + std::to_string(signature));
    return 0;
}

class EventsTest : public ::testing::Test {
  protected:
    velto_test::TempDir dir;
    std::unique_ptr<velto_test::ScopedConfig> scoped_command_line_;
    VeltoConfig* command_line = nullptr;
    VeltoConfig* parsed = nullptr;
    Packet packet{};

    void SetUp() override {
        scoped_command_line_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        command_line = scoped_command_line_->get();
        command_line->logging_flags |= LOGGING_FLAG_QUIET;
        packet_counters = PacketCounters{};
        recorded_events.clear();
        decoder_event_sink = RecordDecoderEvent;
        ClearPacketDropped();
        ipv6_substitute_packet = nullptr;
    }
    void TearDown() override {
        if (parsed != nullptr) {
            FreeSynToMulticastDstIp();
        }
        DecoderActionQueueFree();
        Ipv6FragTableFree();
        FreeParsedConfig(parsed);
        VeltoConfigFree(parsed);
        scoped_command_line_.reset();
        FreeCommandLineVars(command_line_vars);
        command_line_vars = nullptr;
        parse_policy_id = 0;
        runtime_policy_id = 0;
    }

    // Reads `main` as the configuration (and `bound` as bound.conf, for a
    // binding to name) and puts it in force in intrusion-detection mode.
    void Use(const std::string& main, const std::string& bound = "") {
        if (parsed != nullptr) {
            FreeSynToMulticastDstIp();
            FreeParsedConfig(parsed);
            VeltoConfigFree(parsed);
            current_config = command_line;
        }
        if (!bound.empty()) {
            dir.WriteFile("bound.conf", bound);
        }
        std::string path = dir.WriteFile("main.conf", main);
        parsed = ParseRulesFile(path.c_str());
        parsed->run_mode = RUN_MODE_IDS;
        current_config = parsed;
        runtime_policy_id = 0;
        InitSynToMulticastDstIp();
    }
    PolicyConfig* Policy(uint32_t id = 0) { return parsed->policies[id]; }
    // Marks the decode rules of signatures 400 to 405 loaded in a policy.
    void LoadDecodeRules(uint32_t id = 0) {
        memset(Policy(id)->decoder_rule_present, 1, DECODER_RULE_PRESENT_COUNT);
    }

    // Decodes one frame as the packet loop does: under the default policy.
    Packet& Decode(LinkDecoder decoder, const Bytes& frame, int64_t seconds = 1) {
        runtime_policy_id = 0;
        ClearPacketDropped();
        buffer_.reset(new uint8_t[frame.empty() ? 1 : frame.size()]);
        memcpy(buffer_.get(), frame.data(), frame.size());
        header_ = pcap_pkthdr{};
        header_.ts.tv_sec = seconds;
        header_.caplen = header_.len = static_cast<bpf_u_int32>(frame.size());
        decoder(&packet, &header_, buffer_.get());
        return packet;
    }
    // Runs the queued actions under policy `policy_id` and answers the
    // pairs that reached the event queue, which is then emptied.
    std::vector<std::string> Run(uint32_t policy_id = 0) {
        runtime_policy_id = policy_id;
        RunDecoderActions();
        std::vector<std::string> pairs;
        pairs.swap(recorded_events);
        return pairs;
    }
    bool Dropped() const { return (packet.flags & PKT_INLINE_DROP) != 0; }
    const uint8_t* Frame() const { return buffer_.get(); }

  private:
    std::unique_ptr<uint8_t[]> buffer_;
    pcap_pkthdr header_{};
};

}  // namespace events_test
