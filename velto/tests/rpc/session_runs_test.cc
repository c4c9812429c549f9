// RPC record reassembly over whole TCP sessions to port 111, through the
// built binary with stream tracking (velto -c FILE -r CAPTURE -l DIR):
// a session's first client packet is joined and inspected inside
// rpc_decode as well as in the engine's own pass, later packets are checked
// alone with each event once per session, the server's packets are left
// alone, and a session picked up in mid-stream is checked packet by packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/rpc_fixture.h"
#include "support/conversation.h"
#include "support/engine_run.h"

namespace rpc_test {
namespace {

using velto_test::Conversation;

constexpr const char* kStreamLines =
    "preprocessor stream5_global: track_udp no\npreprocessor stream5_tcp\n";

// The client's port is decoded too, so that the server's packets would be
// looked at if stream tracking did not mark them as the server's.
constexpr const char* kRpcLine = "preprocessor rpc_decode: 111 40000\n";

constexpr const char* kJoinedRule =
    "alert tcp any any -> any 111 (msg:\"joined\"; content:\"JOINED\"; sid:1000001;)\n";

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Two whole records in one payload.
std::string TwoCalls() {
    return Text(
        Concat({Fragment(std::string(36, 'a'), true), Fragment(std::string(36, 'b'), true)}));
}

// One call whose pattern only the joined record shows.
std::string SplitCall() {
    return Text(
        Concat({Fragment("xxxxxxxxxxxxxxJOI", false), Fragment("NEDyyyyyyyyyyyyyyy", true)}));
}

class RpcSessionRunTest : public velto_test::EngineRunTest {
  protected:
    // "frame:gid:sid" of each alert line.
    std::vector<std::string> Alerts(const Conversation& conversation, const std::string& config) {
        std::vector<Bytes> frames;
        for (const velto_test::TimedFrame& timed : conversation.Frames()) {
            frames.push_back(timed.frame);
        }
        velto_test::RunResult result =
            Run(frames, "output alert_test: stdout, msg\n" + config, {"-q"});
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> alerts;
        for (const std::string& line : velto_test::Lines(result.out)) {
            size_t first = line.find('\t');
            size_t second = line.find('\t', first + 1);
            size_t third = line.find('\t', second + 1);
            alerts.push_back(line.substr(0, first) + ":" +
                             line.substr(first + 1, second - first - 1) + ":" +
                             line.substr(second + 1, third - second - 1));
        }
        return alerts;
    }
};

TEST_F(RpcSessionRunTest, ASessionReportsEachEventOnceAndItsServerIsLeftAlone) {
    // Frames: 1-3 handshake, 4 and 5 the client's, 6 the server's.
    auto session = Conversation::Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 111})
                       .Handshake()
                       .ClientSends(TwoCalls())
                       .ClientSends(TwoCalls())
                       .ServerSends(TwoCalls())
                       .ClientCloses();
    EXPECT_EQ(Alerts(session, kRpcLine),
              (std::vector<std::string>{"4:106:2", "5:106:2", "6:106:2"}))
        << "without stream tracking every packet is checked alone";
    EXPECT_EQ(Alerts(session, std::string(kStreamLines) + kRpcLine),
              (std::vector<std::string>{"4:106:2"}));
}

TEST_F(RpcSessionRunTest, TheFirstPacketIsInspectedInsideAndAgainInTheEnginesPass) {
    auto session = Conversation::Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 111})
                       .Handshake()
                       .ClientSends(SplitCall())
                       .ClientSends(SplitCall())
                       .ClientCloses();
    // Frame 4 starts the session's record: the completed record is
    // inspected inside rpc_decode, and the engine's pass sees the same
    // decode buffer.  Frame 5 is checked alone and inspected once.
    EXPECT_EQ(Alerts(session, std::string(kStreamLines) + kRpcLine + kJoinedRule),
              (std::vector<std::string>{"4:1:1000001", "4:1:1000001", "5:1:1000001"}));
    EXPECT_EQ(Alerts(session, std::string(kRpcLine) + kJoinedRule),
              (std::vector<std::string>{"4:1:1000001", "5:1:1000001"}));
}

TEST_F(RpcSessionRunTest, ASessionPickedUpInMidStreamIsCheckedPacketByPacket) {
    auto session = Conversation::Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 111})
                       .ClientSends(TwoCalls())
                       .ClientSends(TwoCalls());
    EXPECT_EQ(Alerts(session, std::string(kStreamLines) + kRpcLine),
              (std::vector<std::string>{"1:106:2", "2:106:2"}));
}

TEST_F(RpcSessionRunTest, DecodedPortsAreTrackedWhateverTheLineOrder) {
    // With ignore_any_rules and no rule naming port 111, only rpc_decode's
    // marks keep the port's sessions: unmarked, their packets would skip
    // every preprocessor but the performance monitor and port scans.
    auto session = Conversation::Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 111})
                       .Handshake()
                       .ClientSends(TwoCalls())
                       .ClientSends(TwoCalls());
    const std::string stream =
        "preprocessor stream5_global: track_udp no\npreprocessor stream5_tcp: ignore_any_rules\n";
    for (const std::string& config : {std::string(kRpcLine) + stream, stream + kRpcLine}) {
        SCOPED_TRACE(config);
        EXPECT_EQ(Alerts(session, config), (std::vector<std::string>{"4:106:2"}));
    }
}

}  // namespace
}  // namespace rpc_test
