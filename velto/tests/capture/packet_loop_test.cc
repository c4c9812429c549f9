// The packet loop end to end: the built velto reads capture files that the
// test writes through libpcap, and its statistics and messages show what the
// loop counted, in which order it read the files, where it stopped and what
// it refused.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::Bytes;
using velto_test::CaptureWriter;
using velto_test::PacketBuilder;
using velto_test::RunResult;
using velto_test::RunVelto;
using velto_test::TempDir;

constexpr int kDatalinkRaw = 12;
constexpr int kDatalinkUser0 = 147;

Bytes TcpFrame(uint16_t port) {
    velto_test::TcpSpec tcp;
    tcp.destination_port = port;
    return PacketBuilder().Ethernet().Ipv4().Tcp(tcp).Payload("GET / HTTP/1.0\r\n\r\n").Build();
}

Bytes UdpFrame(uint16_t port) {
    velto_test::UdpSpec udp;
    udp.destination_port = port;
    return PacketBuilder().Ethernet().Ipv4().Udp(udp).Payload("query").Build();
}

Bytes IcmpFrame() {
    return PacketBuilder().Ethernet().Ipv4().Icmp().Payload("ping").Build();
}

// Counts of what a mixed capture holds.
struct Mix {
    int tcp = 0;
    int udp = 0;
    int icmp = 0;
    int total() const { return tcp + udp + icmp; }
};

// Writes `count` frames cycling TCP, TCP, UDP, ICMP, TCP, UDP, ... so that
// each protocol has a count of its own.
Mix WriteMixedCapture(const std::string& path, int count) {
    Mix mix;
    CaptureWriter writer(path);
    for (int i = 0; i < count; i++) {
        switch (i % 5) {
            case 0:
            case 1:
            case 4:
                writer.Write(TcpFrame(static_cast<uint16_t>(80 + i % 3)), 1000 + i);
                mix.tcp++;
                break;
            case 2:
                writer.Write(UdpFrame(53), 1000 + i);
                mix.udp++;
                break;
            default:
                writer.Write(IcmpFrame(), 1000 + i);
                mix.icmp++;
                break;
        }
    }
    return mix;
}

std::string ProcessedLine(int count) {
    return "Velto processed " + std::to_string(count) + " packets.\n";
}

// The count of a statistics row such as "      TCP: 12         (40.000%)".
long RowCount(const std::string& text, const std::string& label) {
    std::string key = label + ": ";
    size_t at = text.find(key);
    if (at == std::string::npos) {
        return -1;
    }
    return std::stol(text.substr(at + key.size()));
}

size_t Occurrences(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        count++;
    }
    return count;
}

class PacketLoopTest : public ::testing::Test {
  protected:
    TempDir dir_;
};

TEST_F(PacketLoopTest, RunTimeShowsItsMicrosecondsWithSixDigits) {
    // A short run: its fraction of a second is below 0.1, where a remainder
    // printed as a plain number ("0.3517" for 3517 microseconds) shows.
    std::string path = dir_.PathOf("short.pcap");
    WriteMixedCapture(path, 3);
    RunResult result = RunVelto({"-v", "-r", path});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::regex_search(
        result.err, std::regex("\nRun time for packet processing was [0-9]+\\.[0-9]{6} seconds\n")))
        << result.err;
}

TEST_F(PacketLoopTest, EveryRecordIsCountedAndDecodedByProtocol) {
    std::string path = dir_.PathOf("mixed.pcap");
    Mix mix = WriteMixedCapture(path, 3000);
    std::string empty = dir_.WriteFile("empty.conf", "");
    // Packet dump mode, and intrusion detection with no rules and no outputs.
    for (const auto& args :
         {std::vector<std::string>{"-v", "-r", path},
          std::vector<std::string>{"-c", empty, "-N", "-A", "none", "-r", path}}) {
        SCOPED_TRACE(args[0]);
        RunResult result = RunVelto(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find(ProcessedLine(mix.total())), std::string::npos) << result.err;
        EXPECT_EQ(RowCount(result.err, "TCP"), mix.tcp);
        EXPECT_EQ(RowCount(result.err, "UDP"), mix.udp);
        EXPECT_EQ(RowCount(result.err, "ICMP"), mix.icmp);
        EXPECT_EQ(RowCount(result.err, "IP4"), mix.total());
        EXPECT_NE(result.err.find("Run time for packet processing was "), std::string::npos);
        EXPECT_NE(result.err.find("Reading network traffic from \"" + path + "\" file.\n"),
                  std::string::npos);
        // Packet dump mode prints every packet, closed by a separator line;
        // intrusion detection prints none.
        size_t printed = args[0] == "-v" ? static_cast<size_t>(mix.total()) : 0;
        EXPECT_EQ(Occurrences(result.out, "\n=+=+=+=+"), printed);
    }
}

TEST_F(PacketLoopTest, PacketCountFilterAndStandardInput) {
    std::string path = dir_.PathOf("mixed.pcap");
    Mix mix = WriteMixedCapture(path, 50);
    struct Case {
        std::vector<std::string> args;
        int processed;
    } cases[] = {
        {{"-q", "-v", "-r", path, "-n", "5"}, 5},
        // Above 2^31: the count must neither truncate nor stop early.
        {{"-q", "-v", "-r", path, "-n", "3000000000"}, mix.total()},
        {{"-q", "-v", "-r", path, "udp"}, mix.udp},
        {{"-q", "-v", "-r", path, "-n", "7", "tcp"}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult result = RunVelto(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        // Quiet mode silences the report; the last message still goes out.
        EXPECT_EQ(result.err, "");
        RunResult loud = RunVelto(std::vector<std::string>(c.args.begin() + 1, c.args.end()));
        EXPECT_NE(loud.err.find(ProcessedLine(c.processed)), std::string::npos) << loud.err;
    }
    velto_test::RunOptions from_stdin;
    from_stdin.stdin_text = velto_test::ReadFile(path);
    RunResult result = RunVelto({"-v", "-r", "-"}, from_stdin);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Reading network traffic from \"stdin\" file.\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(ProcessedLine(mix.total())), std::string::npos);
}

TEST_F(PacketLoopTest, DataLinkTypesAndFilterFiles) {
    std::string raw = dir_.PathOf("raw.pcap");
    {
        CaptureWriter writer(raw, kDatalinkRaw);
        writer.Write(PacketBuilder().Ipv4().Udp().Build());
    }
    RunResult result = RunVelto({"-v", "-e", "-r", raw});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("There's no second layer header available for this datalink\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(ProcessedLine(1)), std::string::npos);

    std::string odd = dir_.PathOf("user0.pcap");
    {
        CaptureWriter writer(odd, kDatalinkUser0);
        writer.Write(Bytes(20, 0));
    }
    result = RunVelto({"-v", "-r", odd});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Cannot handle data link type 147\n"), std::string::npos)
        << result.err;

    std::string mixed = dir_.PathOf("mixed.pcap");
    Mix mix = WriteMixedCapture(mixed, 20);
    std::string bpf = dir_.WriteFile("filter.bpf", "# only the pings\nicmp # echo\n");
    result = RunVelto({"-v", "-r", mixed, "-F", bpf});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Reading filter from bpf file: " + bpf + "\n"), std::string::npos);
    EXPECT_NE(result.err.find(ProcessedLine(mix.icmp)), std::string::npos) << result.err;

    std::string blanks = dir_.WriteFile("blank.bpf", "  # nothing but a comment\n");
    result = RunVelto({"-v", "-r", mixed, "-F", blanks});
    EXPECT_NE(result.err.find(ProcessedLine(mix.total())), std::string::npos) << result.err;

    result = RunVelto({"-v", "-r", mixed, "not a filter ((("});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Bpf compilation failed: "), std::string::npos) << result.err;
}

// The exit check signals the whole process group, so the engine runs in a
// session of its own here.
TEST_F(PacketLoopTest, ExitCheckStopsTheRunAtItsCallbackCount) {
    std::string path = dir_.PathOf("mixed.pcap");
    WriteMixedCapture(path, 50);
    auto run = [&](const std::string& limit) {
        return velto_test::RunProgram("/usr/bin/setsid", {"-w", velto_test::VeltoBinary(), "-v",
                                                          "-r", path, "--exit-check", limit});
    };
    RunResult result = run("5");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Exit Check: signaling at 5th callback\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Run time prior to being shutdown was "), std::string::npos);
    EXPECT_NE(result.err.find("Exit Check: usecs = "), std::string::npos) << result.err;
    EXPECT_EQ(Occurrences(result.out, "\n=+=+=+=+"), 5u);

    result = run("1000");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Exit Check: callbacks = 50(limit not reached)\n"), std::string::npos)
        << result.err;
}

// Three files of 1, 2 and 3 frames: the order they are read in shows in the
// --pcap-show lines and, with --pcap-reset, in the per-file counts.
class FileSequenceTest : public PacketLoopTest {
  protected:
    void SetUp() override {
        for (int i = 1; i <= 3; i++) {
            std::string path = dir_.PathOf("f" + std::to_string(i) + ".pcap");
            WriteMixedCapture(path, i);
            files_.push_back(path);
        }
    }
    std::string ShowLine(int index) const {
        return "Reading network traffic from \"" + files_[index] + "\" with snaplen = 65535\n";
    }
    // The files of the --pcap-show lines, in order.
    std::vector<int> ShownOrder(const std::string& out) const {
        std::vector<int> order;
        size_t at = 0;
        while ((at = out.find("Reading network traffic from \"", at)) != std::string::npos) {
            for (int i = 0; i < 3; i++) {
                if (out.compare(at, ShowLine(i).size(), ShowLine(i)) == 0) {
                    order.push_back(i + 1);
                }
            }
            at++;
        }
        return order;
    }
    std::vector<std::string> files_;
};

TEST_F(FileSequenceTest, LoopedFilesAreReadInOrderAndShownBeforeEveryDispatch) {
    std::string list = files_[0] + " " + files_[1] + "  " + files_[2];
    RunResult result = RunVelto({"-v", "--pcap-show", "--pcap-loop", "2", "--pcap-list", list});
    ASSERT_EQ(result.status, 0) << result.err;
    // Each file: one dispatch that reads it, one that finds its end.
    std::vector<int> expected = {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3};
    EXPECT_EQ(ShownOrder(result.out), expected) << result.out;
    EXPECT_NE(result.err.find(ProcessedLine(12)), std::string::npos) << result.err;
}

TEST_F(FileSequenceTest, ResetPrintsAndZeroesTheCountsBeforeEveryLaterFile) {
    std::string list = dir_.WriteFile(
        "files.txt", "\n  " + files_[0] + "\n\n" + files_[1] + "  \n\t" + files_[2] + "\n");
    RunResult result = RunVelto({"-v", "--pcap-reset", "--pcap-file", list});
    ASSERT_EQ(result.status, 0) << result.err;
    size_t first = result.err.find(ProcessedLine(1));
    size_t second = result.err.find(ProcessedLine(2), first);
    size_t third = result.err.find(ProcessedLine(3), second);
    EXPECT_NE(first, std::string::npos) << result.err;
    EXPECT_NE(second, std::string::npos) << result.err;
    EXPECT_NE(third, std::string::npos) << result.err;
    EXPECT_EQ(Occurrences(result.err, "Velto processed "), 3u);
}

TEST_F(FileSequenceTest, DirectoryWithFilterSkipsOtherNames) {
    dir_.WriteFile("notes.txt", "not a capture\n");
    RunResult result =
        RunVelto({"-v", "--pcap-show", "--pcap-filter", "*.pcap", "--pcap-dir", dir_.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<int> expected = {1, 1, 2, 2, 3, 3};
    EXPECT_EQ(ShownOrder(result.out), expected) << result.out;

    result = RunVelto({"-v", "--pcap-filter", "*.none", "--pcap-dir", dir_.path()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("No pcaps found.\n"), std::string::npos) << result.err;
}

// An endless loop over files whose every frame the filter drops hands over
// no packet at all; a stop signal must still end it cleanly.
TEST_F(FileSequenceTest, EndlessLoopOverFilteredFilesStillStopsOnSignal) {
    std::string list = files_[0] + " " + files_[1];
    RunResult result = velto_test::RunProgram(
        "/usr/bin/timeout", {"--preserve-status", "-k", "20", "2", velto_test::VeltoBinary(), "-v",
                             "--pcap-loop", "0", "--pcap-list", list, "arp"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Run time prior to being shutdown was "), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(ProcessedLine(0)), std::string::npos) << result.err;
}

}  // namespace
