// alert_test: the lines of each option set and the fatal argument errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "output-plugins/vpo_alert_test.h"
#include "outputs/outputs_fixture.h"
#include "stats.h"

namespace outputs_test {
namespace {

class AlertTestOutputTest : public OutputsTest {
  protected:
    void SetUp() override {
        OutputsTest::SetUp();
        saved_counters_ = packet_counters;
        packet_counters.total_from_capture = 7;
        packet_counters.rebuilt_datagrams = 2;
        packet_counters.rebuilt_stream_packets = 5;
    }
    void TearDown() override {
        packet_counters = saved_counters_;
        OutputsTest::TearDown();
    }

    // Lines written for one alert on `packet` under `args`.
    std::string Lines(const std::string& args, Packet* packet) {
        std::string text = args;
        AlertTestInit(text.data());
        void* context = LastAlertContext();
        AlertTest(packet, const_cast<char*>("Bad thing"), context, &event_);
        AlertTestCleanExit(0, context);
        return velto_test::ReadFile(log_dir_ + "/alerts");
    }

    PacketCounters saved_counters_{};
    AlertEvent event_{1, 1000, 2, 0, 3, 1, 1, 0, 0};
};

TEST_F(AlertTestOutputTest, LinesOfEachOptionSet) {
    DecodedFrame tcp = Decode(TcpFrame());
    struct Case {
        const char* args;
        uint32_t flags;
        const char* line;
    };
    const Case cases[] = {
        {"file alerts", 0, "7\t1\t1000\t2\t\n"},
        {"file alerts, msg", 0, "7\t1\t1000\t2\tBad thing\t\n"},
        {"MSG,file alerts,session", 0,
         "7\t1\t1000\t2\tBad thing\t10.0.0.1:1024 -> 10.0.0.2:80\t\n"},
        {"file alerts,rebuilt", 0, "7\t1\t1000\t2\t\n"},
        {"file alerts,rebuilt", PKT_REBUILT_FRAG, "7\t1\t1000\t2\tF:2\t\n"},
        {"file alerts,rebuilt", PKT_REBUILT_STREAM, "7\t1\t1000\t2\tS:5\t\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        unlink((log_dir_ + "/alerts").c_str());
        tcp.packet->flags = c.flags;
        EXPECT_EQ(Lines(c.args, tcp.packet.get()), c.line);
    }
}

TEST_F(AlertTestOutputTest, StandardOutputAndNothingWithoutPacket) {
    char args[] = "stdout, msg";
    AlertTestInit(args);
    void* context = LastAlertContext();
    DecodedFrame udp = Decode(UdpFrame());
    testing::internal::CaptureStdout();
    AlertTest(nullptr, const_cast<char*>("Bad thing"), context, &event_);
    AlertTest(udp.packet.get(), const_cast<char*>("Bad thing"), context, &event_);
    AlertTest(udp.packet.get(), nullptr, context, nullptr);
    std::string text = testing::internal::GetCapturedStdout();
    AlertTestCleanExit(0, context);
    EXPECT_EQ(text, "7\t1\t1000\t2\tBad thing\t\n7\t\n");
    // Standard output stays open for the outputs that exit after this one.
    EXPECT_GE(fprintf(stdout, "%s", ""), 0);
    EXPECT_EQ(ferror(stdout), 0);
}

TEST_F(AlertTestOutputTest, WithoutStreamOrFileTheAlertFileIsUsed) {
    char args[] = "msg";
    AlertTestInit(args);
    void* context = LastAlertContext();
    DecodedFrame udp = Decode(UdpFrame());
    AlertTest(udp.packet.get(), const_cast<char*>("Bad thing"), context, &event_);
    AlertTestCleanExit(0, context);
    EXPECT_EQ(velto_test::ReadFile(log_dir_ + "/alert"), "7\t1\t1000\t2\tBad thing\t\n");
}

TEST_F(AlertTestOutputTest, ArgumentErrorsAreFatal) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"stdout, file", "alert_test: cannot specify both stdout and file"},
        {"file x, stdout", "alert_test: cannot specify both stdout and file"},
        {"file a b", "Invalid \"file\" argument to alert_test: file a b"},
        {"msg, loud", "Unrecognized alert_test option: loud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        EXPECT_EXIT(AlertTestInit(args.data()), testing::ExitedWithCode(1), c.message);
    }
}

}  // namespace
}  // namespace outputs_test
