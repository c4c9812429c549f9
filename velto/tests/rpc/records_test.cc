// RPC record joining in process: a packet checked alone (which events each
// payload raises and what the decode buffer then holds), a content rule
// that only the joined record satisfies, joining across the packets of a
// session kept by the test stream interface, giving up on lost data, and
// the process-wide memory budget.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "detect.h"
#include "kvutil/rule_index_map.h"
#include "parser.h"
#include "plugbase.h"
#include "rpc/rpc_fixture.h"
#include "wire.h"

namespace rpc_test {
namespace {

using Events = std::vector<std::string>;

// A rule that matches "ATTACK" in the decode buffer (not in raw bytes).
constexpr const char* kAttackRule =
    "alert tcp any any -> any 111 (msg:\"joined\"; content:\"ATTACK\"; sid:1000001;)\n";
constexpr const char* kJoined = "1:1000001";

std::string Tens(char c) {
    return std::string(10, c);
}

// A 40-byte payload of one last fragment of 36 bytes.
Bytes WholeCall(char c = 'a') {
    return Fragment(std::string(36, c), true);
}

class RpcAloneTest : public RpcRoadTest {};

TEST_F(RpcAloneTest, EachPayloadRaisesItsOutcome) {
    struct Case {
        const char* name;
        Bytes payload;
        uint32_t flags;
        Events with_defaults;   // rpc_decode with no argument
        Events with_fragments;  // rpc_decode alert_fragments no_alert_multiple_requests
    };
    const Case cases[] = {
        {"one whole record", WholeCall(), 0, {}, {}},
        {"two whole records", Concat({WholeCall(), WholeCall()}), 0, {"106:2"}, {}},
        {"a rebuilt packet of two records",
         Concat({WholeCall(), WholeCall()}),
         PKT_REBUILT_STREAM,
         {},
         {}},
        {"under 32 bytes", Concat({Mark(100, false), Bytes(20, 'x')}), 0, {}, {}},
        {"three fragments joined",
         Concat(
             {Fragment(Tens('a'), false), Fragment(Tens('b'), false), Fragment(Tens('c'), true)}),
         0,
         {},
         {"106:1"}},
        {"a fragment longer than the packet",
         Concat({Mark(100, false), Bytes(36, 'x')}),
         0,
         {"106:4"},
         {"106:1", "106:4"}},
        {"a second fragment past the end",
         Concat({Fragment(Tens('a'), false), Mark(30, true), Bytes(22, 'x')}),
         0,
         {"106:3"},
         {"106:1", "106:3"}},
        {"a record and bytes after it",
         Concat({Fragment(Tens('a'), false), Fragment(Tens('b'), true), Bytes(8, 'z')}),
         0,
         {"106:2"},
         {"106:1"}},
        {"a mark cut by the end of the payload",
         Concat({Fragment(Tens('a'), false), Fragment(std::string(12, 'b'), false), Bytes(2, 0)}),
         0,
         {"106:2"},
         {"106:1"}},
        {"a zero-length fragment ends the joining",
         Concat({Fragment(Tens('a'), false), Mark(0, false), Bytes(24, 'y')}),
         0,
         {"106:2"},
         {"106:1"}},
        {"a zero-length last fragment", Concat({Mark(0, true), Bytes(28, 0)}), 0, {"106:2"}, {}},
        {"a rebuilt packet starting with a zero-length last fragment",
         Concat({Mark(0, true), Bytes(28, 0)}),
         PKT_REBUILT_STREAM,
         {"106:5"},
         {}},
    };
    for (const char* line :
         {"preprocessor rpc_decode\n",
          "preprocessor rpc_decode: alert_fragments no_alert_multiple_requests\n"}) {
        Start(line, false);
        bool defaults = strchr(line, ':') == nullptr;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(line) + c.name);
            // Checked alone, without a session: each packet raises its event again.
            for (int round = 0; round < 2; round++) {
                EXPECT_EQ(Send(c.payload, nullptr, c.flags),
                          defaults ? c.with_defaults : c.with_fragments);
            }
        }
        RpcDecodeCleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
        current_config = command_line;
        RuleIndexMapFree(&rule_index_map);
        FreeParsedConfig(parsed);
        VeltoConfigFree(parsed);
        parsed = nullptr;
    }
}

TEST_F(RpcAloneTest, FragmentsAreJoinedBehindOneMark) {
    Start("preprocessor rpc_decode\n", false);
    std::unique_ptr<RoadPacket> road = Segment(Concat(
        {Fragment(Tens('a'), false), Fragment(Tens('b'), false), Fragment(Tens('c'), true)}));
    EXPECT_EQ(Send(*road), Events{});
    ASSERT_NE(road->packet.flags & PKT_ALT_DECODE, 0u);
    ASSERT_EQ(road->packet.alternate_size, 34);
    EXPECT_EQ(ReadBe32(decode_buffer), 0x8000001Eu);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decode_buffer) + 4, 30),
              Tens('a') + Tens('b') + Tens('c'));
    // A single whole record needs no joining: the payload is what rules see.
    std::unique_ptr<RoadPacket> whole = Segment(WholeCall());
    Send(*whole);
    EXPECT_EQ(whole->packet.flags & PKT_ALT_DECODE, 0u);
}

TEST_F(RpcAloneTest, ContentAcrossAFragmentBoundaryMatchesTheJoinedRecord) {
    Start(std::string("preprocessor rpc_decode\n") + kAttackRule, false);
    Bytes split =
        Concat({Fragment("xxxxxxxxxxxxxxATT", false), Fragment("ACKyyyyyyyyyyyyyyyy", true)});
    EXPECT_EQ(Send(split), Events{kJoined});
    std::unique_ptr<RoadPacket> elsewhere = Segment(split, 1000, 2049);
    EXPECT_EQ(Send(*elsewhere), Events{}) << "port 2049 is not decoded by default";
}

// ---- Joining across the packets of a session ----

class RpcSessionTest : public RpcRoadTest {};

TEST_F(RpcSessionTest, TheFirstPacketStartsARecordThatAsksTheStreamForReassembly) {
    Start("preprocessor rpc_decode\n", true);
    TestSession session;
    session.reassembling = SSN_DIR_CLIENT;
    EXPECT_EQ(Send(WholeCall(), &session), Events{});
    ASSERT_NE(Record(session), nullptr);
    EXPECT_EQ(session.calls,
              (std::vector<std::string>{"change 1 3 1", "read 2", "write 2 28", "attach 7"}));
    EXPECT_EQ(Record(session)->saved_flush_point, 192u);
    EXPECT_EQ(Record(session)->reassembling, 1);
    EXPECT_EQ(rpc_decode_memory, RPC_SESSION_COST);

    TestSession already;
    already.reassembling = SSN_DIR_SERVER;
    Send(WholeCall(), &already);
    EXPECT_EQ(already.calls, (std::vector<std::string>{"read 2", "write 2 28", "attach 7"}));

    TestSession midstream;
    midstream.flags = SSNFLAG_MIDSTREAM;
    EXPECT_EQ(Send(Concat({WholeCall(), WholeCall()}), &midstream), Events{"106:2"});
    EXPECT_EQ(Record(midstream), nullptr);
    EXPECT_EQ(Send(Concat({WholeCall(), WholeCall()}), &midstream), Events{"106:2"})
        << "without a record every packet reports";

    TestSession other_port;
    std::unique_ptr<RoadPacket> elsewhere = Segment(WholeCall(), 1000, 80);
    Send(*elsewhere, &other_port);
    EXPECT_EQ(Record(other_port), nullptr);

    TestSession server;
    Send(Concat({WholeCall(), WholeCall()}), &server, PKT_FROM_SERVER);
    EXPECT_EQ(Record(server), nullptr) << "packets from the server are left alone";
    EXPECT_TRUE(server.calls.empty());
}

TEST_F(RpcSessionTest, ARecordSplitOverThreeSegmentsIsInspectedOnceWhole) {
    Start(std::string("preprocessor rpc_decode: no_alert_incomplete\n") + kAttackRule, true);
    TestSession session;
    Bytes record = Fragment("xxxxxxxxxxxxxxxxxxATTACKyyyyyyyyyyyyyyyyyyyy", true);
    Bytes parts[3] = {Bytes(record.begin(), record.begin() + 2),
                      Bytes(record.begin() + 2, record.begin() + 21),
                      Bytes(record.begin() + 21, record.end())};
    uint32_t sequence = 5000;
    Events seen;
    for (const Bytes& part : parts) {
        for (const std::string& event : Send(part, &session, PKT_REBUILT_STREAM, sequence)) {
            seen.push_back(event);
        }
        sequence += static_cast<uint32_t>(part.size());
    }
    // Inside rpc_decode when the record completes, and again in the
    // engine's own pass over the same decode buffer.
    EXPECT_EQ(seen, (Events{kJoined, kJoined}));
    EXPECT_EQ(Record(session)->pending.length, 0u);
    EXPECT_EQ(Record(session)->next_sequence, sequence);
}

TEST_F(RpcSessionTest, FragmentsGatheredAcrossPacketsAreShownAsOneRecord) {
    Start("preprocessor rpc_decode: alert_fragments\n", true);
    TestSession session;
    // A first fragment in one packet, the last one whole in the next.
    Bytes first = Fragment("0123456789", false);
    EXPECT_EQ(Send(first, &session, PKT_REBUILT_STREAM, 100), Events{"106:1"});
    EXPECT_EQ(Record(session)->record.length, 10u);
    std::unique_ptr<RoadPacket> last = Segment(Fragment("abcdefghij", true), 114);
    EXPECT_EQ(Send(*last, &session, PKT_REBUILT_STREAM), Events{})
        << "106:1 comes once per session";
    ASSERT_NE(last->packet.flags & PKT_ALT_DECODE, 0u);
    EXPECT_EQ(last->packet.alternate_size, 24);
    EXPECT_EQ(ReadBe32(decode_buffer), 0x80000014u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decode_buffer) + 4, 20),
              "0123456789abcdefghij");
    EXPECT_EQ(Record(session)->record.length, 0u) << "the record starts afresh";
}

TEST_F(RpcSessionTest, EventsOfASessionComeOnce) {
    Start("preprocessor rpc_decode\n", true);
    // A whole call, then a mark whose fragment the packet cuts.
    Bytes cut = Concat({WholeCall(), Mark(50, true), Bytes(10, 'q')});
    TestSession first;
    EXPECT_EQ(Send(cut, &first, 0, 1), (Events{"106:2", "106:4"}));
    EXPECT_EQ(Send(Concat({WholeCall(), WholeCall()}), &first, 0, 55), Events{})
        << "a later packet checked alone reports nothing new";
    TestSession second;
    EXPECT_EQ(Send(cut, &second, 0, 1), (Events{"106:2", "106:4"}));
    TestSession third;
    EXPECT_EQ(Send(Mark(0, true), &third, PKT_REBUILT_STREAM, 1), Events{"106:5"});
    EXPECT_EQ(Send(Mark(0, true), &third, PKT_REBUILT_STREAM, 5), Events{});
}

TEST_F(RpcSessionTest, OldDataIsSkippedAndAGapGivesJoiningUp) {
    Start(std::string("preprocessor rpc_decode: no_alert_incomplete\n") + kAttackRule, true);
    TestSession session;
    Bytes record = Fragment("ATTACK and the rest of the call", true);
    Bytes head(record.begin(), record.begin() + 8);
    EXPECT_EQ(Send(head, &session, 0, 10), Events{});
    // The rebuilt packet repeats the first 8 bytes: only the rest is new.
    EXPECT_EQ(Send(record, &session, PKT_REBUILT_STREAM, 10), (Events{kJoined, kJoined}));
    std::unique_ptr<RoadPacket> again = Segment(head, 10);
    Send(*again, &session, PKT_REBUILT_STREAM);
    EXPECT_EQ(again->packet.flags & (PKT_RPC_REASSEMBLED | PKT_ALT_DECODE), 0u)
        << "a packet of old data only is ignored";
    // Data beyond the expected sequence number: lost bytes.
    EXPECT_EQ(Send(Concat({WholeCall(), WholeCall()}), &session, PKT_REBUILT_STREAM, 500),
              Events{});
    RpcDecodeSession* state = Record(session);
    EXPECT_EQ(state->reassembling, 0);
    EXPECT_EQ(session.calls.back(), "write 2 192") << "the flush point goes back";
    EXPECT_EQ(state->pending.data, nullptr);
    EXPECT_EQ(state->record.data, nullptr);
    // From now on each packet is checked alone, once per session.
    EXPECT_EQ(Send(Concat({WholeCall(), WholeCall()}), &session, 0, 580), Events{"106:2"});
    EXPECT_EQ(Send(Concat({WholeCall(), WholeCall()}), &session, 0, 660), Events{});
}

TEST_F(RpcSessionTest, ALongFragmentCutAcrossPacketsIsSkippedNotGathered) {
    Start(std::string("preprocessor rpc_decode: no_alert_incomplete\n") + kAttackRule, true);
    TestSession session;
    Bytes big = Fragment(std::string(1000, 'b'), true);
    Bytes first(big.begin(), big.begin() + 600);
    Send(first, &session, PKT_REBUILT_STREAM, 1);
    RpcDecodeSession* state = Record(session);
    EXPECT_EQ(state->pending.data, nullptr) << "more than 256 bytes are not kept";
    EXPECT_EQ(state->skip, 404u);
    // The rest of the long fragment, then a whole record holding the pattern.
    Bytes rest = Concat({Bytes(big.begin() + 600, big.end()),
                         Fragment("the next call holds an ATTACK here", true)});
    EXPECT_EQ(Send(rest, &session, PKT_REBUILT_STREAM, 601), (Events{kJoined, kJoined}));
    EXPECT_EQ(state->skip, 0u);
}

TEST_F(RpcSessionTest, TheBudgetBoundsManySessionsAndFreeingEmptiesIt) {
    Start("preprocessor rpc_decode: no_alert_incomplete\n", true);
    // Each session keeps a first fragment of 200 bytes and a cut mark.
    Bytes held = Concat({Fragment(std::string(200, 'h'), false), Bytes(2, 0)});
    std::vector<std::unique_ptr<TestSession>> sessions;
    uint32_t peak = 0;
    size_t without_record = 0;
    for (int i = 0; i < 4000; i++) {
        sessions.push_back(std::make_unique<TestSession>());
        Send(held, sessions.back().get(), 0, 1);
        peak = std::max(peak, rpc_decode_memory);
        ASSERT_LT(rpc_decode_memory, RPC_MEMORY_LIMIT);
        without_record += Record(*sessions.back()) == nullptr;
    }
    EXPECT_GT(peak, RPC_MEMORY_LIMIT - 1024) << "the budget was used up";
    EXPECT_GT(without_record, 0u) << "sessions beyond the budget are checked alone";
    // A session without memory still reports what its packets show.
    TestSession late;
    EXPECT_EQ(Send(Concat({WholeCall(), WholeCall()}), &late, 0, 1), Events{"106:2"});
    EXPECT_EQ(Send(Concat({WholeCall(), WholeCall()}), &late, 0, 81), Events{"106:2"});
    sessions.clear();
    EXPECT_EQ(rpc_decode_memory, 0u);
}

TEST(RpcBuffers, AppendGrowsWithinTheBudgetAndFreesOnRefusal) {
    rpc_decode_memory = 0;
    RpcBuffer buffer{};
    uint8_t bytes[300] = {};
    EXPECT_EQ(RpcDecodeBufferAppend(&buffer, bytes, 0), 0);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(RpcDecodeBufferAppend(&buffer, bytes, 3), 0);
    EXPECT_EQ(buffer.size, 28u) << "at least 28 bytes at a time";
    EXPECT_EQ(RpcDecodeBufferAppend(&buffer, bytes, 25), 0);
    EXPECT_EQ(buffer.size, 28u);
    EXPECT_EQ(RpcDecodeBufferAppend(&buffer, bytes, 300), 0);
    EXPECT_EQ(buffer.size, 328u);
    EXPECT_EQ(buffer.length, 328u);
    EXPECT_EQ(rpc_decode_memory, 328u);
    rpc_decode_memory = RPC_MEMORY_LIMIT - 328 - 200;
    EXPECT_EQ(RpcDecodeBufferAppend(&buffer, bytes, 200), 1) << "would reach the limit";
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(rpc_decode_memory, RPC_MEMORY_LIMIT - 328 - 200 - 328);
    rpc_decode_memory = 0;
}

// ---- Configuration check ----

TEST_F(RpcSessionTest, DecodedPortsAreMarkedForTrackingWhenTheConfigurationIsChecked) {
    std::vector<std::string> marks;
    marked_ports = &marks;
    Start("preprocessor rpc_decode: 2049 111 alert_fragments\n", true);
    EXPECT_TRUE(marks.empty()) << "nothing is marked while the line is read";
    RunConfigCheckFuncs(parsed);
    marked_ports = nullptr;
    EXPECT_EQ(marks, (std::vector<std::string>{"111/2/0", "2049/2/0"}));
}

}  // namespace
}  // namespace rpc_test
