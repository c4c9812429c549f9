// stream_size: its argument and refusals, the comparisons, the counts read
// from the trackers of a TCP part made from real packets (a SYN alone,
// data sent, sequence numbers that wrap), packets it never matches, and its
// registration once per policy that configures TCP.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "detection-plugins/vp_preprocopt.h"
#include "parse_report.h"
#include "parser/parser_fixture.h"
#include "preprocessors/Stream5/stream_size.h"
#include "stream/tcp_fixture.h"
#include "support/run_velto.h"

namespace {

using stream_test::Decode;
using stream_test::FrameOf;
using stream_test::Segment;

constexpr char kFile[] = "rules.conf";
constexpr int kLine = 12;

class StreamSizeTest : public stream_test::TcpTest {
  protected:
    void SetUp() override {
        TcpTest::SetUp();
        parse_file_name = kFile;
        parse_file_line = kLine;
    }
    void TearDown() override {
        for (StreamSizeData* data : parsed_) {
            StreamSizeFree(data);
        }
        parse_file_name = nullptr;
        parse_file_line = 0;
        TcpTest::TearDown();
    }
    StreamSizeData* Parse(const char* args) {
        std::string copy = args != nullptr ? args : "";
        char keyword[] = "stream_size";
        void* data = nullptr;
        EXPECT_EQ(StreamSizeInit(keyword, args != nullptr ? copy.data() : nullptr, &data), 0);
        parsed_.push_back(static_cast<StreamSizeData*>(data));
        return parsed_.back();
    }
    // A client SYN (seq `isn`) of a new session, and the session's TCP part
    // made from it as the per-packet road makes it.
    Packet* Syn(uint32_t isn) {
        Segment syn;
        syn.seq = isn;
        frames_.push_back(Decode(FrameOf(syn)));
        Packet* packet = frames_.back()->packet();
        StreamSession* session = NewCacheSession(packet, DefaultPolicy());
        session->direction = 1;
        TcpPacketInfo info = stream_test::InfoOf(packet);
        EXPECT_EQ(Stream5TcpNewSession(packet, session, &info, DefaultPolicy()), 1);
        return packet;
    }
    static TcpSession* TcpPartOf(Packet* packet) {
        auto* session = static_cast<StreamSession*>(packet->session);
        return static_cast<TcpSession*>(session->protocol_data->data);
    }
    int Eval(Packet* packet, const char* args) {
        return StreamSizeEval(packet, nullptr, Parse(args));
    }

    std::vector<StreamSizeData*> parsed_;
    std::vector<std::unique_ptr<stream_test::DecodedFrame>> frames_;
};

TEST_F(StreamSizeTest, ReadsDirectionOperatorAndSize) {
    struct Case {
        const char* args;
        uint8_t direction;
        uint32_t operation;
        uint32_t size;
    };
    const Case cases[] = {
        {"client,>,10", STREAM_SIZE_CLIENT, STREAM_SIZE_GT, 10},
        {"either,=,2", STREAM_SIZE_EITHER, STREAM_SIZE_EQ, 2},
        {"both,<,100", STREAM_SIZE_BOTH, STREAM_SIZE_LT, 100},
        {"server,!=,0x10", STREAM_SIZE_SERVER, STREAM_SIZE_NE, 16},
        {" Client , >= , 010 ", STREAM_SIZE_CLIENT, STREAM_SIZE_GE, 8},
        {"BOTH,<=,4294967295", STREAM_SIZE_BOTH, STREAM_SIZE_LE, 4294967295u},
    };
    for (const Case& c : cases) {
        StreamSizeData* data = Parse(c.args);
        EXPECT_EQ(data->direction, c.direction) << c.args;
        EXPECT_EQ(data->operation, c.operation) << c.args;
        EXPECT_EQ(data->size, c.size) << c.args;
    }
}

TEST_F(StreamSizeTest, RefusesWhatItCannotRead) {
    const std::string at = std::string(kFile) + "(" + std::to_string(kLine) + "): ";
    struct Case {
        const char* args;
        std::string message;
    };
    const Case cases[] = {
        {"client,=,abc", "Invalid size: abc for option stream_size"},
        {"client,>=", "Invalid parameters for stream_size option"},
        {"client,=>,1", "Invalid operator: => for option stream_size"},
        {"sideways,=,1", "Invalid direction: sideways for option stream_size"},
        {"client,=,1,2", "Invalid parameters for stream_size option"},
        {nullptr, "Invalid parameters for stream_size option"},
        {"client,=,4294967296", "Invalid size: 4294967296 for option stream_size"},
        {"client,=,-1", "Invalid size: -1 for option stream_size"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(Parse(c.args), ::testing::ExitedWithCode(1),
                    parser_test::FatalOutput(at + c.message + "\n"))
            << (c.args != nullptr ? c.args : "(none)");
    }
}

TEST_F(StreamSizeTest, ComparesUnsigned) {
    struct Case {
        uint32_t count;
        uint32_t size;
        uint32_t operation;
        int result;
    };
    const Case cases[] = {
        {1, 2, STREAM_SIZE_LT, 1},
        {2, 2, STREAM_SIZE_LT, 0},
        {3, 2, STREAM_SIZE_GT, 1},
        {2, 2, STREAM_SIZE_GT, 0},
        {2, 2, STREAM_SIZE_EQ, 1},
        {2, 3, STREAM_SIZE_EQ, 0},
        {2, 2, STREAM_SIZE_LE, 1},
        {3, 2, STREAM_SIZE_LE, 0},
        {2, 2, STREAM_SIZE_GE, 1},
        {1, 2, STREAM_SIZE_GE, 0},
        {1, 2, STREAM_SIZE_NE, 1},
        {2, 2, STREAM_SIZE_NE, 0},
        {0x80000000u, 1, STREAM_SIZE_GT, 1},  // not a negative number
        {2, 2, 7, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StreamSizeCompare(c.count, c.size, c.operation), c.result)
            << c.count << " " << c.operation << " " << c.size;
    }
}

TEST_F(StreamSizeTest, CountsWhatEachSideSent) {
    ConfigureTcp({nullptr});
    Packet* syn = Syn(1000);
    // A client SYN alone: the client counts 2, the server (not heard) 0.
    EXPECT_EQ(Eval(syn, "either,=,2"), 1);
    EXPECT_EQ(Eval(syn, "client,=,2"), 1);
    EXPECT_EQ(Eval(syn, "server,=,0"), 1);
    EXPECT_EQ(Eval(syn, "both,=,2"), 0);
    TcpSession* tcp = TcpPartOf(syn);
    tcp->client.next_seq = tcp->client.isn + 11;  // SYN and 10 bytes
    EXPECT_EQ(Eval(syn, "client,>,10"), 1);
    tcp->client.next_seq = tcp->client.isn + 10;  // SYN and 9 bytes
    EXPECT_EQ(Eval(syn, "client,>,10"), 0);
    tcp->server.isn = 5000;
    tcp->server.next_seq = 5000 + 201;  // SYN+ACK and 200 bytes
    EXPECT_EQ(Eval(syn, "both,<,100"), 0);
    EXPECT_EQ(Eval(syn, "either,>,100"), 1);
    tcp->server.next_seq = 5000 + 51;
    EXPECT_EQ(Eval(syn, "both,<,100"), 1);
}

TEST_F(StreamSizeTest, CountsAcrossTheWrapOfTheSequenceSpace) {
    ConfigureTcp({nullptr});
    Packet* syn = Syn(0xFFFFFFF8u);
    EXPECT_EQ(Eval(syn, "client,=,2"), 1);
    TcpSession* tcp = TcpPartOf(syn);
    tcp->client.next_seq = tcp->client.isn + 21;  // 0x0000000D: past 2^32
    EXPECT_EQ(Eval(syn, "client,=,21"), 1);
    EXPECT_EQ(Eval(syn, "client,>,1000000"), 0);
    // A next sequence number behind the initial one (the client of a part
    // made from the server's SYN+ACK, before its first packet) counts
    // nothing, not about 4 billion bytes.
    tcp->client.isn = 1000;
    tcp->client.next_seq = 0;
    EXPECT_EQ(Eval(syn, "client,=,0"), 1);
    EXPECT_EQ(Eval(syn, "client,>,1000000"), 0);
}

TEST_F(StreamSizeTest, PacketsWithoutATcpSessionNeverMatch) {
    ConfigureTcp({nullptr});
    Packet* syn = Syn(1000);
    // Without a session, and a UDP datagram carrying a session.
    Segment plain;
    auto bare = Decode(FrameOf(plain));
    EXPECT_EQ(Eval(bare->packet(), "client,>=,0"), 0);
    velto_test::TimedFrame datagram{
        velto_test::PacketBuilder().Ethernet().Ipv4().Udp().Payload(std::string("x")).Build()};
    auto udp = Decode(datagram);
    udp->packet()->session = syn->session;
    EXPECT_EQ(Eval(udp->packet(), "client,>=,0"), 0);
    // A session whose TCP part is not made (or was released).
    auto* session = static_cast<StreamSession*>(syn->session);
    MemPoolBucket* part = session->protocol_data;
    session->protocol_data = nullptr;
    EXPECT_EQ(Eval(syn, "client,>=,0"), 0);
    session->protocol_data = part;
    EXPECT_EQ(Eval(syn, "client,>=,0"), 1);
}

TEST_F(StreamSizeTest, IsRegisteredOncePerPolicyThatConfiguresTcp) {
    ConfigureTcp({nullptr, "bind_to 10.9.0.0/16"});  // the first line registers it
    PreprocOptionInitFunc init = nullptr;
    PreprocOptionEvalFunc eval = nullptr;
    ASSERT_EQ(FindPreprocOption("stream_size", &init, &eval, nullptr, nullptr), 1);
    EXPECT_EQ(init, StreamSizeInit);
    EXPECT_EQ(eval, StreamSizeEval);
    EXPECT_EXIT(StreamSizeSetup(), ::testing::ExitedWithCode(1),
                parser_test::FatalOutput("Duplicate Preprocessor Rule Option 'stream_size'\n"));
}

// Through the binary: a rule of each of two policies uses it, and the
// refusals end `velto -T` with their message.
TEST(StreamSizeRun, EachPolicyOfferedItAndItsRefusals) {
    velto_test::TempDir dir;
    const std::string tcp = "preprocessor stream5_global: track_udp no\npreprocessor stream5_tcp\n";
    std::string bound = dir.WriteFile(
        "bound.conf", tcp + "alert tcp any any -> any any (stream_size:server,<,5; sid:2;)\n");
    std::string conf = dir.WriteFile(
        "velto.conf", "config binding: " + bound + " vlan 3\n" + tcp +
                          "alert tcp any any -> any any (stream_size:client,>=,1000; sid:1;)\n");
    velto_test::RunResult run = velto_test::RunVelto({"-T", "-c", conf});
    EXPECT_EQ(run.status, 0) << run.err;

    const char* const refused[][2] = {
        {"client,=,abc", "Invalid size: abc for option stream_size"},
        {"client,>=", "Invalid parameters for stream_size option"},
        {"client,=>,1", "Invalid operator: => for option stream_size"},
    };
    for (const auto& c : refused) {
        conf = dir.WriteFile("refused.conf", tcp + "alert tcp any any -> any any (stream_size:" +
                                                 c[0] + "; sid:1;)\n");
        run = velto_test::RunVelto({"-T", "-c", conf});
        EXPECT_EQ(run.status, 1) << c[0];
        std::string end = "ERROR: " + conf + "(3): " + c[1] + "\nFatal Error, Quitting..\n";
        EXPECT_TRUE(run.err.size() >= end.size() &&
                    run.err.compare(run.err.size() - end.size(), end.size(), end) == 0)
            << run.err;
    }
    // Without stream tracking nothing offers the option.
    conf = dir.WriteFile("plain.conf",
                         "alert tcp any any -> any any (stream_size:client,>,1; sid:1;)\n");
    run = velto_test::RunVelto({"-T", "-c", conf});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Unknown rule option: 'stream_size'."), std::string::npos) << run.err;
}

}  // namespace
