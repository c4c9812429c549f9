// Whole runs of the built binary over captures the tests write: a drop rule
// on the first UDP fragment of an inline policy (-Q makes drop rules) dropping
// the rest of the datagram, preallocated nodes meeting a later capture file with a larger
// snap length, and floods under a small memory cap and few preallocated
// nodes; each with the exact "Frag3 statistics:" block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frag3/frag3_fixture.h"
#include "support/run_velto.h"

namespace frag3_test {
namespace {

using velto_test::RunResult;

std::string StatsBlock(const std::vector<unsigned>& values) {
    static const char* const kLabels[] = {
        "        Total Fragments: ", "      Frags Reassembled: ", "               Discards: ",
        "          Memory Faults: ", "               Timeouts: ", "               Overlaps: ",
        "              Anomalies: ", "                 Alerts: ", "                  Drops: ",
        "     FragTrackers Added: ", "    FragTrackers Dumped: ", "FragTrackers Auto Freed: ",
        "    Frag Nodes Inserted: ", "     Frag Nodes Deleted: ",
    };
    std::string block = "Frag3 statistics:\n";
    for (size_t i = 0; i < values.size(); i++) {
        block += std::string(kLabels[i]) + std::to_string(values[i]) + "\n";
    }
    return block;
}

class Frag3Runs : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    std::string Capture(const std::string& name, const std::vector<Bytes>& frames,
                        int snaplen = 65535) {
        std::string path = dir.PathOf(name);
        velto_test::CaptureWriter writer(path, DLT_EN10MB, snaplen);
        int64_t seconds = 10;
        for (const Bytes& frame : frames) {
            writer.Write(frame, seconds++);
        }
        writer.Close();
        return path;
    }
    RunResult Run(const std::string& config, const std::vector<std::string>& capture_args) {
        std::vector<std::string> args = {"-c", dir.WriteFile("frag3.conf", config), "-l",
                                         dir.MakeDir("log")};
        args.insert(args.end(), capture_args.begin(), capture_args.end());
        return velto_test::RunVelto(args);
    }
};

TEST_F(Frag3Runs, InlineDropOfTheFirstUdpFragmentDropsTheRestOfTheDatagram) {
    Datagram datagram;
    datagram.protocol = 17;
    Bytes payload =
        UdpPayload(datagram, 4000, 53, Text("DROP-ME-PLEASE-xxxxxxxxxxxxxxxxSECOND-HALF-OF-IT"));
    std::vector<Bytes> frames;
    for (const Piece& piece : Cut(payload, 24)) {
        frames.push_back(FragmentFrame(datagram, piece));
    }
    ASSERT_EQ(frames.size(), 3u);
    RunResult run =
        Run("config policy_mode: inline\n"
            "preprocessor frag3_global\n"
            "preprocessor frag3_engine: policy first detect_anomalies\n"
            "output alert_test: stdout, rebuilt\n"
            "drop udp any any -> any any (content:\"DROP-ME\"; sid:7001;)\n"
            "alert udp any any -> any any (content:\"SECOND-HALF\"; sid:7002;)\n",
            {"-Q", "-r", Capture("drop.pcap", frames)});
    ASSERT_EQ(run.status, 0) << run.err;
    // The drop rule fires on the only fragment inspected and not again on
    // the datagram, which is still rebuilt and inspected.
    EXPECT_EQ(run.out,
              "1\t1\t7001\t0\t\n"
              "3\t1\t7002\t0\tF:1\t\n");
    EXPECT_NE(run.err.find(StatsBlock({3, 1, 0, 0, 0, 0, 0, 0, 2, 1, 1, 0, 3, 3})),
              std::string::npos)
        << run.err;
}

// Nodes made for the first file's snap length do not hold the second file's
// fragments: they are not stored (Discards), nothing overflows.
TEST_F(Frag3Runs, PreallocatedNodesRefuseFragmentsOfALaterLargerSnapLength) {
    Datagram small;
    small.id = 1;
    std::vector<Bytes> first;
    for (const Piece& piece : Cut(Fill('s', 80), 40)) {
        first.push_back(FragmentFrame(small, piece));
    }
    Datagram large;
    large.id = 2;
    std::vector<Bytes> second;
    for (const Piece& piece : Cut(Fill('L', 4000), 1480)) {
        second.push_back(FragmentFrame(large, piece));
    }
    std::string list = Capture("small.pcap", first, 128) + " " + Capture("large.pcap", second);
    RunResult run =
        Run("preprocessor frag3_global: prealloc_frags 4\n"
            "preprocessor frag3_engine: policy first\n"
            "output alert_test: stdout, rebuilt\n"
            "alert ip any any -> any any (content:\"ssssssss\"; sid:1;)\n"
            "alert ip any any -> any any (content:\"LLLLLLLL\"; sid:2;)\n",
            {"--pcap-list", list});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2\t1\t1\t0\tF:1\t\n");
    EXPECT_NE(run.err.find(StatsBlock({5, 1, 3, 0, 0, 0, 0, 0, 0, 1, 1, 0, 2, 2})),
              std::string::npos)
        << run.err;
}

// A flood of distinct first fragments, then one whole datagram: under a
// small memory cap and with few preallocated nodes the flood is pruned and
// the datagram still rebuilt.
TEST_F(Frag3Runs, FloodsArePrunedAndADatagramStillCompletes) {
    std::vector<Bytes> frames;
    for (uint16_t id = 1; id <= 500; id++) {
        Datagram datagram;
        datagram.id = id;
        frames.push_back(FragmentFrame(datagram, {0, Fill('f', 1000)}));
    }
    Datagram last;
    last.id = 1000;
    for (const Piece& piece : Cut(Fill('W', 2960), 1480)) {
        frames.push_back(FragmentFrame(last, piece));
    }
    std::string capture = Capture("flood.pcap", frames);
    for (const char* memory : {"memcap 16384", "prealloc_frags 8"}) {
        SCOPED_TRACE(memory);
        RunResult run = Run(std::string("preprocessor frag3_global: ") + memory +
                                "\n"
                                "preprocessor frag3_engine: policy first\n"
                                "output alert_test: stdout, rebuilt\n"
                                "alert ip any any -> any any (content:\"WWWWWWWW\"; sid:3;)\n",
                            {"-r", capture});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "502\t1\t3\t0\tF:1\t\n");
        EXPECT_NE(run.err.find("        Total Fragments: 502\n"
                               "      Frags Reassembled: 1\n"
                               "               Discards: 0\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("          Memory Faults: 0\n"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace frag3_test
