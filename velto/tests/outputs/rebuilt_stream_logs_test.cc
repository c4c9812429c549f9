// The packet logs over a rebuilt stream packet, through the built binary
// with stream reassembly: a request split into three segments, acknowledged
// by the server, alerts on the rebuilt packet, and log_tcpdump, log_unified
// and unified2 each write the three segments as they were captured (read
// back with libpcap and with the Python readers of the unified formats).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outputs/outputs_fixture.h"
#include "support/conversation.h"
#include "support/engine_run.h"

namespace outputs_test {
namespace {

using velto_test::RunResult;
using velto_test::TimedFrame;

constexpr int64_t kStart = velto_test::kRunSeconds;

class RebuiltStreamLogsRun : public velto_test::EngineRunTest {};

TEST_F(RebuiltStreamLogsRun, EachLogWritesTheSegmentsOfTheRebuiltPacket) {
    // Two requests, each with "/evil" across its three segments, 192 bytes
    // in all: with -H the flush point is 192, so each acknowledgement
    // rebuilds one request.  The second rebuilt packet's records hold its
    // own segments only.
    const std::string third = "l HTTP/1.0\r\nX: " + std::string(167, 'p') + "\r\n";
    auto web = velto_test::Conversation::Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 80});
    web.At(kStart, 0).Handshake();
    std::vector<TimedFrame> segments;
    for (int request = 0; request < 2; request++) {
        int64_t second = 1 + 4 * request;
        web.At(kStart + second, 11).ClientSends("GET /e");
        web.At(kStart + second + 1, 22).ClientSends("vi");
        web.At(kStart + second + 2, 33).ClientSends(third);
        segments.insert(segments.end(), web.Frames().end() - 3, web.Frames().end());
        web.At(kStart + second + 3, 44).ServerSegment(velto_test::TCP_ACK);
    }
    std::string capture = dir_.PathOf("input.pcap");
    velto_test::WriteCapture(capture, web.Frames());
    std::string conf =
        dir_.WriteFile("velto.conf",
                       "preprocessor stream5_global: track_udp no\n"
                       "preprocessor stream5_tcp: policy bsd, ports both 80\n"
                       "output alert_test: stdout, msg, rebuilt\n"
                       "output log_tcpdump: tcp.pcap\n"
                       "output log_unified: filename u.log, nostamp\n"
                       "output unified2: filename u2, nostamp\n"
                       "alert tcp any any -> any 80 (msg:\"evil\"; content:\"/evil\"; sid:1;)\n");
    RunResult run =
        velto_test::RunVelto({"-q", "-H", "-c", conf, "-r", capture, "-l", dir_.path()}, Options());
    ASSERT_EQ(run.status, 0) << run.err;
    // One alert per request, on the packet rebuilt when its
    // acknowledgement came.
    EXPECT_EQ(run.out, "7\t1\t1\t0\tevil\tS:1\t\n11\t1\t1\t0\tevil\tS:2\t\n");

    auto time = [&](size_t i) {
        return std::to_string(segments[i].seconds) + "." + std::to_string(segments[i].microseconds);
    };
    std::vector<velto_test::CapturedFrame> logged =
        velto_test::ReadCapture(OnlyFile(dir_.path(), "tcp.pcap."));
    std::vector<std::string> unified = ReadUnified("log", dir_.PathOf("u.log"));
    std::vector<std::string> unified2 = ReadUnified2(dir_.PathOf("u2"));
    ASSERT_EQ(logged.size(), 6u);
    ASSERT_EQ(unified.size(), 7u);
    ASSERT_EQ(unified2.size(), 8u);
    for (size_t i = 0; i < segments.size(); i++) {
        SCOPED_TRACE("segment " + std::to_string(i));
        const Bytes& frame = segments[i].frame;
        const size_t first = i - i % 3;  // the first segment of its request
        // libpcap: the frame as captured, with its own capture time.
        EXPECT_EQ(logged[i].bytes, frame);
        EXPECT_EQ(logged[i].header.ts.tv_sec, segments[i].seconds);
        EXPECT_EQ(logged[i].header.ts.tv_usec, segments[i].microseconds);
        EXPECT_EQ(logged[i].header.len, frame.size());

        // log_unified: the first record of a request carries the alert's
        // event, with the first segment's time for reference; the others
        // are new events of generator 2 referring to it (ids go on from
        // there, so the second alert is event 4).
        const size_t id = i + 1;
        const size_t reference = first + 1;
        std::string event = (i == first ? "1:1:0" : "2:1:1") + std::string(" class=0 prio=0 id=") +
                            std::to_string(id) + " ref=" + std::to_string(reference) +
                            " reftime=" + time(first);
        const std::string& record = unified[1 + i];
        std::string size = std::to_string(frame.size());
        EXPECT_EQ(record.substr(0, record.find(" flags=")), "LOG " + event);
        EXPECT_EQ(record.substr(record.find(" time=")),
                  " time=" + time(i) + " caplen=" + size + " len=" + size + " data=" + Hex(frame));

        // unified2: each request's event, then one packet record per
        // segment.
        const size_t at = i + 1 + i / 3;
        if (i == first) {
            EXPECT_EQ(
                unified2[at - 1].substr(0, unified2[at - 1].find(" impact_flag")),
                "EVENT length=52 sensor=0 id=" + std::to_string(reference) +
                    " time=" + time(first) +
                    " sig=1:1:0 class=0 prio=0 src=10.0.0.1 dst=10.0.0.2 sport=40000 dport=80 proto=6");
        }
        EXPECT_EQ(unified2[at], "PACKET length=" + std::to_string(28 + frame.size()) +
                                    " sensor=0 event=" + std::to_string(reference) +
                                    " event_second=" + std::to_string(segments[first].seconds) +
                                    " time=" + time(i) + " link=1 caplen=" + size +
                                    " data=" + Hex(frame));
    }
}

}  // namespace
}  // namespace outputs_test
