// Shared fixture of the detection tests: a rules file parsed in process
// (both passes) and put in force with its event queues, recording outputs on
// the global alert and log lists, and hand-made IPv4 packets.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "decode.h"
#include "detect.h"
#include "event_queue.h"
#include "parser.h"
#include "plugbase.h"
#include "signature.h"
#include "stats.h"
#include "support/packet_builder.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace detection_test {

// One call of a recording output.
struct OutputCall {
    bool alert;  // else log
    std::string message;
    uint32_t gid;
    uint32_t sid;
    uint32_t event_id;
};

inline std::vector<OutputCall>* recorded_calls = nullptr;

inline void RecordAlert(Packet*, char* message, void*, AlertEvent* event) {
    recorded_calls->push_back({true, message != nullptr ? message : "", event->sig_generator,
                               event->sig_id, event->event_id});
}

inline void RecordLog(Packet*, char* message, void*, AlertEvent* event) {
    recorded_calls->push_back({false, message != nullptr ? message : "", event->sig_generator,
                               event->sig_id, event->event_id});
}

// A TCP or UDP packet between two IPv4 addresses; the record points into
// this object, so keep it alive while the packet is used.
struct TestPacket {
    uint8_t ip[20] = {};
    pcap_pkthdr header = {};
    Packet packet = {};

    TestPacket(const char* source, const char* destination, uint16_t source_port,
               uint16_t destination_port, uint8_t protocol = 6) {
        ip[0] = 0x45;
        ip[9] = protocol;
        uint32_t from = htonl(velto_test::Ipv4Address(source));
        uint32_t to = htonl(velto_test::Ipv4Address(destination));
        memcpy(ip + 12, &from, 4);
        memcpy(ip + 16, &to, 4);
        header.ts.tv_sec = 1000;
        header.ts.tv_usec = 5;
        packet.capture_header = &header;
        packet.ip_header = ip;
        packet.source_port = source_port;
        packet.destination_port = destination_port;
    }
};

class DetectionTest : public ::testing::Test {
  protected:
    velto_test::TempDir dir;
    std::unique_ptr<velto_test::ScopedConfig> scoped_command_line_;
    VeltoConfig* command_line = nullptr;
    VeltoConfig* parsed = nullptr;
    std::vector<OutputCall> calls;

    void SetUp() override {
        scoped_command_line_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        command_line = scoped_command_line_->get();
        command_line->logging_flags |= LOGGING_FLAG_QUIET;
        recorded_calls = &calls;
        AppendOutputFuncNode(RecordAlert, nullptr, &alert_output_funcs);
        AppendOutputFuncNode(RecordLog, nullptr, &log_output_funcs);
        packet_counters = {};
        event_counter = 0;
    }

    void TearDown() override {
        while (EventQueuePopLevel() > 0) {
        }
        FreeOutputFuncList(&alert_output_funcs);
        FreeOutputFuncList(&log_output_funcs);
        recorded_calls = nullptr;
        current_config = nullptr;
        runtime_policy_id = 0;
        FreeParsedConfig(parsed);
        VeltoConfigFree(parsed);
        scoped_command_line_.reset();
        FreeCommandLineVars(command_line_vars);
        command_line_vars = nullptr;
        parse_policy_id = 0;
    }

    // Parses `text` as the whole configuration (both passes) and puts it in
    // force with its queues.
    VeltoConfig* Load(const std::string& text) {
        std::string path = dir.WriteFile("main.conf", text);
        parsed = ParseRulesFile(path.c_str());
        BuildRuleChains(parsed);
        parsed->logging_flags |= LOGGING_FLAG_QUIET;
        current_config = parsed;
        PrepareDetectionQueues(parsed);
        return parsed;
    }

    OptTreeNode* Rule(uint32_t sid, uint32_t gid = 1) const {
        return OtnLookup(parsed->otn_map, gid, sid);
    }

    // Logs an event of rule `sid` through its header in the runtime policy.
    int Log(uint32_t sid, Packet* packet) {
        OptTreeNode* rule = Rule(sid);
        return fpLogRuleEvent(GetRuleHeader(rule, runtime_policy_id), rule, packet);
    }

    std::vector<uint32_t> AlertedSids() const {
        std::vector<uint32_t> sids;
        for (const auto& call : calls) {
            if (call.alert) {
                sids.push_back(call.sid);
            }
        }
        return sids;
    }
};

}  // namespace detection_test
