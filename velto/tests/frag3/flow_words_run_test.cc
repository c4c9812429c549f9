// The flow option's rebuilt-packet words over fragmented datagrams, through
// the built binary: only_frag rules see the datagram defragmentation
// rebuilt, no_frag rules the fragments and datagrams sent whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frag3/frag3_fixture.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace frag3_test {
namespace {

TEST(Frag3FlowWords, OnlyFragSeesTheRebuiltDatagramAndNoFragTheRest) {
    Datagram fragmented;
    fragmented.protocol = 17;
    fragmented.id = 7;
    // ATTACK lies whole in the first fragment.
    Bytes payload = UdpPayload(fragmented, 4000, 53,
                               Text("ATTACK-in-the-first-fragment-and-more-after-it-xxxxxxxx"));
    std::vector<Bytes> frames;
    for (const Piece& piece : Cut(payload, 32)) {
        frames.push_back(FragmentFrame(fragmented, piece));
    }
    ASSERT_EQ(frames.size(), 2u);
    frames.push_back(velto_test::PacketBuilder()
                         .Ethernet()
                         .Ipv4()
                         .Udp({.source_port = 4001, .destination_port = 53})
                         .Payload("ATTACK sent whole")
                         .Build());
    velto_test::TempDir dir;
    std::string capture = dir.PathOf("fragments.pcap");
    velto_test::CaptureWriter writer(capture);
    int64_t seconds = 10;
    for (const Bytes& frame : frames) {
        writer.Write(frame, seconds++);
    }
    writer.Close();
    std::string config =
        dir.WriteFile("frag3.conf",
                      "preprocessor frag3_global\n"
                      "preprocessor frag3_engine\n"
        "preprocessor stream5_global: track_tcp no\n"
        "preprocessor stream5_udp\n"
                      "output alert_test: stdout, rebuilt\n"
                      "alert udp any any -> any any (flow:only_frag; content:\"ATTACK\"; sid:1;)\n"
                      "alert udp any any -> any any (flow:no_frag; content:\"ATTACK\"; sid:2;)\n");
    velto_test::RunResult run =
        velto_test::RunVelto({"-c", config, "-l", dir.MakeDir("log"), "-r", capture});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "1\t1\t2\t0\t\n"
              "2\t1\t1\t0\tF:1\t\n"
              "3\t1\t2\t0\t\n");
}

}  // namespace
}  // namespace frag3_test
