// RPC record reassembly over whole TCP sessions to port 111, through the
// built binary with stream tracking (velto -c FILE -r CAPTURE -l DIR):
// a session's first client packet is joined and inspected inside
// rpc_decode as well as in the engine's own pass, later packets are checked
// alone with each event once per session, the server's packets are left
// alone, and a session picked up in mid-stream is checked packet by packet.
// The stream's rebuilt packets carry records cut over several segments,
// which are joined until a gap in the client's data gives joining up.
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
        return Alerts(conversation.Frames(), config);
    }
    std::vector<std::string> Alerts(const std::vector<velto_test::TimedFrame>& timed_frames,
                                    const std::string& config) {
        std::vector<Bytes> frames;
        for (const velto_test::TimedFrame& timed : timed_frames) {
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

// Records reach rpc_decode through the stream's rebuilt packets: the
// server's acknowledgement flushes the client's queued segments, and the
// record is joined from them.  A rule's alert on a rebuilt packet is
// remembered by the stream, so the engine's own pass over the same rebuilt
// packet does not log the alert raised inside rpc_decode a second time.
TEST_F(RpcSessionRunTest, ARecordOverThreeSegmentsIsJoinedOnceAndMatched) {
    // Fragments of 10 bytes each, the pattern across the first boundary;
    // the joined record's mark (30 bytes, last) is part of the rule.
    const std::string record =
        Text(Concat({Fragment("xxxxxxxJOI", false), Fragment("NEDyyyyyyy", false),
                     Fragment("zzzzzzzzzz", true)}));
    const std::string rule =
        "alert tcp any any -> any 111 (msg:\"joined\"; content:\"|80 00 00 1E|\"; depth:4; "
        "content:\"JOINED\"; sid:1000001;)\n";
    struct Case {
        size_t first_cut, second_cut;  // where the record is cut into segments
        std::vector<std::string> alerts;
    };
    const Case cases[] = {
        // One fragment per segment.
        {14, 28, {"7:1:1000001"}},
        // A mark cut after its second byte, then the first packet's
        // fragment cut: the session's one incomplete-segment event.
        {2, 30, {"4:106:4", "7:1:1000001"}},
        {20, 26, {"4:106:4", "7:1:1000001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first_cut << "/" << c.second_cut);
        // Frames: 1-3 handshake, 4-6 the client's, 7 the server's
        // acknowledgement, then the close.
        auto session = Conversation::Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 111})
                           .Handshake()
                           .ClientSends(record.substr(0, c.first_cut))
                           .ClientSends(record.substr(c.first_cut, c.second_cut - c.first_cut))
                           .ClientSends(record.substr(c.second_cut))
                           .ServerSegment(velto_test::TCP_ACK)
                           .ClientCloses();
        EXPECT_EQ(Alerts(session, std::string(kStreamLines) + kRpcLine + rule), c.alerts);
        EXPECT_EQ(Alerts(session, std::string(kStreamLines) + rule), std::vector<std::string>{})
            << "the marks split the pattern in the rebuilt packet";
    }
}

TEST_F(RpcSessionRunTest, AGapGivesJoiningUp) {
    // Frames: 1-3 handshake; 4-6 one record in three fragments ("JOI",
    // "NED", then "yyy..."), 7 the server's acknowledgement; 8-9 a second
    // record in two segments, 10 the acknowledgement, then the close.
    auto session = Conversation::Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 111})
                       .Handshake()
                       .ClientSends(Text(Fragment("xxxxxxxJOI", false)))
                       .ClientSends(Text(Fragment("NED", false)))
                       .ClientSends(Text(Fragment("yyyyyyyyyy", true)))
                       .ServerSegment(velto_test::TCP_ACK)
                       .ClientSends(Text(Fragment("xxxxxxxxxxJOI", false)))
                       .ClientSends(Text(Fragment("NEDyyyyyyyyyyy", true)))
                       .ServerSegment(velto_test::TCP_ACK)
                       .ClientCloses();
    // Joined across the hole, the first and third fragments would make up
    // a record that was never sent.
    const std::string rules =
        std::string(kStreamLines) + kRpcLine +
        "alert tcp any any -> any 111 (msg:\"joined\"; content:\"JOINED\"; sid:1000001;)\n"
        "alert tcp any any -> any 111 (msg:\"made up\"; content:\"JOIyyy\"; sid:1000002;)\n";
    EXPECT_EQ(Alerts(session, rules), (std::vector<std::string>{"7:1:1000001", "10:1:1000001"}));

    // The capture misses frame 5.  The rebuilt packet after the hole gives
    // joining up for the session: it and the second record, which follows
    // it in the same rebuilt packet, are checked as the packet stands (a
    // rebuilt packet opening with a last fragment), so nothing matches.
    std::vector<velto_test::TimedFrame> lost = session.Frames();
    lost.erase(lost.begin() + 4);
    EXPECT_EQ(Alerts(lost, rules), std::vector<std::string>{});
}

TEST_F(RpcSessionRunTest, ARebuiltPacketOpeningWithAZeroLengthLastFragment) {
    // A session picked up in mid-stream is checked packet by packet, its
    // rebuilt packets too: the 4-byte zero-length fragment and the 40-byte
    // record are silent alone, and the rebuilt packet that opens with the
    // zero-length fragment raises 106:5, a multiple-request alert.
    const std::string record = Text(Fragment(std::string(36, 'a'), true));
    auto session = Conversation::Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 111})
                       .ClientSends(Text(Mark(0, true)))
                       .ClientSends(record)
                       .ServerSegment(velto_test::TCP_ACK)
                       .ClientSends(record)
                       .ServerSegment(velto_test::TCP_ACK);
    struct Case {
        const char* rpc_line;
        std::vector<std::string> alerts;
    };
    const Case cases[] = {
        {kRpcLine, {"5:106:5"}},
        {"preprocessor rpc_decode: 111 no_alert_multiple_requests\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rpc_line);
        EXPECT_EQ(Alerts(session, std::string(kStreamLines) + c.rpc_line), c.alerts);
    }
}

}  // namespace
}  // namespace rpc_test
