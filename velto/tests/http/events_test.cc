// HTTP inspection events: recording, the choice of the most important
// event, the per-session alert mask, the server event and which modes
// queue; what is queued is read back from the engine's event queue, logged
// through EventQueueLog into a recording output.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <string>
#include <vector>

#include "alert_file.h"
#include "decode.h"
#include "detect.h"
#include "event_queue.h"
#include "http_fixture.h"
#include "parser.h"
#include "preprocessors/http_events.h"
#include "rules.h"

namespace {

using http_test::HttpConfigTest;

struct Logged {
    uint32_t gid;
    uint32_t sid;
    uint32_t priority;
    std::string message;
};

std::vector<Logged>* logged = nullptr;

void RecordAlert(Packet*, char* message, void*, AlertEvent* event) {
    logged->push_back({event->sig_generator, event->sig_id, event->priority, message});
}

class HttpEventsTest : public HttpConfigTest {
  protected:
    void SetUp() override {
        HttpConfigTest::SetUp();
        PrepareRuleRecords(config);
        PrepareDetectionQueues(config);
        logged = &logged_;
        AppendOutputFuncNode(RecordAlert, nullptr, &alert_output_funcs);
        Global("detect_anomalous_servers");
        Server("default ports { 80 }");
        session_.global = GlobalConfig();
        session_.server_conf = DefaultServer();
        packet_.capture_header = &header_;
    }
    void TearDown() override {
        EventQueueReset();
        FreeOutputFuncList(&alert_output_funcs);
        logged = nullptr;
        FreeParsedConfig(config);  // the rules the event queue made for the events
        HttpConfigTest::TearDown();
    }
    // Logs and empties the event queue: "gid:sid" of what it held.
    std::vector<std::string> Flush() {
        logged_.clear();
        EventQueueLog(config->event_queues, &packet_);
        EventQueueReset();
        std::vector<std::string> events;
        for (const Logged& l : logged_) {
            events.push_back(std::to_string(l.gid) + ":" + std::to_string(l.sid));
        }
        return events;
    }
    void Record(std::initializer_list<int> indexes) {
        for (int index : indexes) {
            ASSERT_EQ(HttpRecordClientEvent(&session_, index), 0);
        }
    }

    HttpSession session_{};
    pcap_pkthdr header_{};
    Packet packet_{};
    std::vector<Logged> logged_;
};

TEST_F(HttpEventsTest, MostImportantRecordedEventIsQueuedAndTheOthersDropped) {
    struct Case {
        std::vector<int> recorded;
        std::string queued;
    };
    const Case kCases[] = {
        // ASCII (importance 2) and double decoding (0): the double decoding.
        {.recorded = {HTTP_EVENT_ASCII, HTTP_EVENT_DOUBLE_DECODE}, .queued = "119:2"},
        // Two of importance 0: the one recorded first.
        {.recorded = {HTTP_EVENT_MULTIPLE_CONTENT_LENGTH, HTTP_EVENT_DOUBLE_DECODE},
         .queued = "119:21"},
        {.recorded = {HTTP_EVENT_LONG_HEADER, HTTP_EVENT_MULTI_SLASH, HTTP_EVENT_UTF_8},
         .queued = "119:8"},
        {.recorded = {HTTP_EVENT_CHUNK_SIZE_MISMATCH}, .queued = "119:22"},
    };
    for (const Case& c : kCases) {
        for (int index : c.recorded) {
            HttpRecordClientEvent(&session_, index);
        }
        HttpRecordClientEvent(&session_, c.recorded[0]);
        EXPECT_EQ(session_.client_events.count, static_cast<int>(c.recorded.size()));
        EXPECT_EQ(session_.client_events.records[c.recorded[0]].count, 2);
        HttpInspectLogEvents(&session_, &packet_, HTTP_MODE_CLIENT, nullptr);
        EXPECT_EQ(session_.client_events.count, 0);
        for (int index : c.recorded) {
            EXPECT_EQ(session_.client_events.records[index].count, 0);
        }
        EXPECT_EQ(Flush(), std::vector<std::string>{c.queued});
    }
    // The queued event carries its message, priority 3, revision 1.
    Record({HTTP_EVENT_WEBROOT_TRAVERSAL});
    HttpInspectLogEvents(&session_, &packet_, HTTP_MODE_CLIENT, nullptr);
    logged_.clear();
    EventQueueLog(config->event_queues, &packet_);
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].message, "(http_inspect) WEBROOT DIRECTORY TRAVERSAL");
    EXPECT_EQ(logged_[0].priority, 3u);
}

TEST_F(HttpEventsTest, AlertMaskLetsEachSidOncePerStreamSession) {
    HttpAlertMask mask = 0;
    Record({HTTP_EVENT_DOUBLE_DECODE});
    HttpInspectLogEvents(&session_, &packet_, HTTP_MODE_CLIENT, &mask);
    EXPECT_EQ(mask, 1u << 2);
    EXPECT_EQ(Flush(), std::vector<std::string>{"119:2"});
    // Again in the same session: nothing, and the list keeps its entry.
    Record({HTTP_EVENT_DOUBLE_DECODE, HTTP_EVENT_ASCII});
    HttpInspectLogEvents(&session_, &packet_, HTTP_MODE_CLIENT, &mask);
    EXPECT_EQ(Flush(), std::vector<std::string>{});
    EXPECT_EQ(session_.client_events.count, 2);
    // A new sid still goes through.
    session_.client_events.count = 0;
    Record({HTTP_EVENT_ASCII});
    HttpInspectLogEvents(&session_, &packet_, HTTP_MODE_CLIENT, &mask);
    EXPECT_EQ(Flush(), std::vector<std::string>{"119:1"});
    // Without a mask (no stream session) every time.
    for (int run = 0; run < 2; ++run) {
        Record({HTTP_EVENT_DOUBLE_DECODE});
        HttpInspectLogEvents(&session_, &packet_, HTTP_MODE_CLIENT, nullptr);
        EXPECT_EQ(Flush(), std::vector<std::string>{"119:2"});
    }
}

TEST_F(HttpEventsTest, ModesQueueFromTheirOwnList) {
    // Events met while a response is normalized are client events that
    // server mode never queues.
    Record({HTTP_EVENT_ASCII});
    HttpRecordServerEvent(&session_, HTTP_EVENT_ANOMALOUS_SERVER);
    HttpInspectLogEvents(&session_, &packet_, HTTP_MODE_SERVER, nullptr);
    EXPECT_EQ(Flush(), std::vector<std::string>{});
    // Mode 0 queues the server list; the server event counts, once.
    HttpRecordServerEvent(&session_, HTTP_EVENT_ANOMALOUS_SERVER);
    EXPECT_EQ(session_.server_events.count, 1);
    EXPECT_EQ(session_.server_events.records[0].count, 2);
    HttpInspectLogEvents(&session_, &packet_, HTTP_MODE_NONE, nullptr);
    EXPECT_EQ(Flush(), std::vector<std::string>{"120:1"});
    EXPECT_EQ(HttpRecordServerEvent(&session_, 1), -2);
    EXPECT_EQ(HttpRecordClientEvent(&session_, HTTP_CLIENT_EVENT_COUNT), -2);
    EXPECT_EQ(HttpRecordClientEvent(nullptr, 0), -2);
}

TEST_F(HttpEventsTest, AnomalousServerNeedsMoreThanFiveBytesOfHttpSlash) {
    struct Case {
        std::string payload;
        bool recorded;
    };
    const Case kCases[] = {
        {"HTTP/1.1 200 OK\r\n", true}, {"HTTP/1", true},    {"HTTP/", false},
        {"http/1.1 200 OK", false},    {"HTTP 1.1", false}, {" HTTP/1.1", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.payload);
        session_.server_events.count = 0;
        EXPECT_EQ(
            HttpCheckAnomalousServer(&session_, reinterpret_cast<const uint8_t*>(c.payload.data()),
                                     static_cast<int>(c.payload.size())),
            0);
        EXPECT_EQ(session_.server_events.count, c.recorded ? 1 : 0);
    }
    EXPECT_EQ(HttpCheckAnomalousServer(&session_, nullptr, 10), -2);
    EXPECT_EQ(HttpCheckAnomalousServer(&session_, reinterpret_cast<const uint8_t*>("HTTP/1"), 0),
              -2);
    GlobalConfig()->detect_anomalous_servers = 0;
    session_.server_events.count = 0;
    HttpCheckAnomalousServer(&session_, reinterpret_cast<const uint8_t*>("HTTP/1.1 200"), 12);
    EXPECT_EQ(session_.server_events.count, 0);
}

}  // namespace
