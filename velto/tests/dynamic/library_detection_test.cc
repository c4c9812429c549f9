// Library rules through the real parse, the port-group build and Preprocess
// over a capture the test writes: a converted rule alerts like its text
// twin would, a rule the library evaluates alerts where its check says, and
// both beside a plain rule of the same port group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "detection/detection_fixture.h"
#include "dynamic/dynamic_fixture.h"
#include "fpcreate.h"
#include "kvutil/rule_index_map.h"
#include "support/conversation.h"
#include "support/scoped_engine.h"

namespace {

using dynamic_test::LibraryRule;
using dynamic_test::Stub;

// The library's check of rule 2: its payload holds "lib".
int PayloadHoldsLib(void* packet, DynamicRule*) {
    auto* p = static_cast<Packet*>(packet);
    return p->payload != nullptr && memmem(p->payload, p->payload_size, "lib", 3) != nullptr;
}

class LibraryDetection : public detection_test::DetectionTest {
  protected:
    void SetUp() override {
        DetectionTest::SetUp();
        registries_ = std::make_unique<velto_test::ScopedRegistries>();
        saved_initializing_ = initializing;
        initializing = 1;
    }
    void TearDown() override {
        FreeRegisteredDynamicRules();
        initializing = saved_initializing_;
        DetectionTest::TearDown();
        RuleIndexMapFree(&rule_index_map);
        registries_.reset();
    }
    // (frame number from 1, "gid:sid") of every alert over the frames.
    std::vector<std::pair<int, std::string>> Inspect(
        const std::vector<velto_test::TimedFrame>& frames) {
        std::string path = dir.PathOf("traffic.pcap");
        velto_test::WriteCapture(path, frames);
        std::vector<std::pair<int, std::string>> alerts;
        int number = 0;
        for (const velto_test::CapturedFrame& captured : velto_test::ReadCapture(path)) {
            number++;
            Packet packet{};
            pcap_pkthdr header = captured.header;
            std::vector<uint8_t> bytes = captured.bytes;
            DecodeEthernetFrame(&packet, &header, bytes.data());
            calls.clear();
            Preprocess(&packet);
            for (const detection_test::OutputCall& call : calls) {
                if (call.alert) {
                    alerts.emplace_back(number,
                                        std::to_string(call.gid) + ":" + std::to_string(call.sid));
                }
            }
        }
        return alerts;
    }

    std::unique_ptr<velto_test::ScopedRegistries> registries_;
    int saved_initializing_ = 0;
};

TEST_F(LibraryDetection, ConvertedAndLibraryEvaluatedRulesAlertOnTheirPackets) {
    Load(Stub(1) + Stub(2) +
         "alert tcp any any -> any 80 (msg:\"plain\"; sid:3; content:\"GET\";)\n");
    DynamicContent evil{};
    evil.pattern = "evil";
    LibraryRule converted;
    converted.Add(DYNAMIC_OPTION_CONTENT, evil);
    LibraryRule evaluated;
    evaluated.OwnEvaluation();
    parse_config = parsed;
    ASSERT_EQ(AddDynamicRule(1, 3, converted.rule(), dynamic_test::LibraryCheck,
                             dynamic_test::LibraryHasOption, 0, nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(AddDynamicRule(2, 3, evaluated.rule(), PayloadHoldsLib,
                             dynamic_test::LibraryHasOption, 0, nullptr, nullptr, nullptr),
              0);
    parse_config = nullptr;
    ApplyRuleStates(parsed);
    fpCreatePortGroupsAndRuleMaps(parsed);

    std::vector<velto_test::TimedFrame> frames;
    for (const char* payload : {"GET evil", "lib", "nothing", "evil lib"}) {
        velto_test::TcpSpec tcp;
        tcp.source_port = 40000;
        tcp.destination_port = 80;
        tcp.flags = velto_test::TCP_ACK | velto_test::TCP_PSH;
        frames.push_back(
            {velto_test::PacketBuilder().Ethernet().Ipv4().Tcp(tcp).Payload(payload).Build(),
             static_cast<int64_t>(frames.size() + 1), 0});
    }
    using Alert = std::pair<int, std::string>;
    std::vector<Alert> alerts = Inspect(frames);
    std::sort(alerts.begin(), alerts.end());
    EXPECT_EQ(alerts,
              (std::vector<Alert>{{1, "1:3"}, {1, "3:1"}, {2, "3:2"}, {4, "3:1"}, {4, "3:2"}}));
}

}  // namespace
