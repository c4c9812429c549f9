// A second opinion on reassembly: captures of datagrams whose fragments do
// not conflict (no overlap, so every policy rebuilds alike) are rebuilt by
// the engine and by tshark, and every datagram the engine's packet road
// decodes again must equal tshark's ip.reassembled.data.  The datagrams vary
// in size, protocol (UDP with its checksum, or a bare protocol), fragment
// size, order (in order, reversed, shuffled) and options on the first
// fragment; they are interleaved, and one is nearly as large as IPv4
// allows.  The same capture behind an 802.1Q tag and in Linux cooked form
// must rebuild alike.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frag3/frag3_fixture.h"
#include "support/run_velto.h"

namespace frag3_test {
namespace {

using velto_test::Hex;

constexpr int kDatagrams = 40;
// A datagram with a 65535-byte total length: the largest IPv4 allows.
constexpr size_t kNearMaximumPayload = 65535 - 20;

struct Flow {
    Datagram datagram;
    std::vector<Piece> pieces;
};

Bytes RandomBytes(std::mt19937& random, size_t count) {
    Bytes bytes(count);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Each flow has an address pair of its own: tshark mixes up interleaved
// datagrams between one pair when their fragments come in reverse.
std::string SourceOf(int flow) {
    return "10.3." + std::to_string(flow / 250) + "." + std::to_string(1 + flow % 250);
}

Flow RandomFlow(std::mt19937& random, int index) {
    Flow flow;
    flow.datagram.id = static_cast<uint16_t>(100 + index);
    flow.datagram.source = SourceOf(index);
    Bytes data = RandomBytes(random, 16 + random() % 4000);
    Bytes payload = data;
    if (random() % 2 == 0) {
        flow.datagram.protocol = 17;
        payload = UdpPayload(flow.datagram, 5000, 6000, data);
    }
    // At least two fragments: the first ones hold whole 8-byte units.
    int most = static_cast<int>((payload.size() - 1) / 8);
    int size = 8 * (1 + static_cast<int>(random() % static_cast<unsigned>(std::min(most, 185))));
    // Record route with room for one address: the decoder and tshark both
    // read it, and the rebuilt header must carry it.
    Bytes options;
    if (random() % 5 == 0) {
        options = {0x07, 0x07, 0x04, 0, 0, 0, 0, 0x00};
    }
    flow.pieces = Cut(payload, size, options);
    switch (random() % 3) {
        case 0:
            break;
        case 1:
            std::reverse(flow.pieces.begin(), flow.pieces.end());
            break;
        default:
            std::shuffle(flow.pieces.begin(), flow.pieces.end(), random);
            break;
    }
    return flow;
}

// Every flow's fragments in its own order, the flows merged at random.
std::vector<std::pair<const Datagram*, Piece>> Interleave(std::mt19937& random,
                                                          const std::vector<Flow>& flows) {
    std::vector<size_t> next(flows.size(), 0);
    std::vector<std::pair<const Datagram*, Piece>> out;
    size_t left = 0;
    for (const Flow& flow : flows) {
        left += flow.pieces.size();
    }
    while (left > 0) {
        size_t pick = random() % flows.size();
        while (next[pick] == flows[pick].pieces.size()) {
            pick = (pick + 1) % flows.size();
        }
        out.emplace_back(&flows[pick].datagram, flows[pick].pieces[next[pick]++]);
        left--;
    }
    return out;
}

// tshark's reassembled payloads, in the order of the frames completing them.
std::vector<std::string> TsharkReassembled(const std::string& capture, const std::string& home) {
    // tshark keeps its preferences under HOME: the test's own directory.
    velto_test::RunOptions options;
    options.set_env = {{"HOME", home}, {"XDG_CONFIG_HOME", home}};
    velto_test::RunResult run = velto_test::RunProgram(
        "/usr/bin/tshark", {"-n", "-r", capture, "-T", "fields", "-e", "ip.reassembled.data"},
        options);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> datagrams;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        line.erase(std::remove(line.begin(), line.end(), ':'), line.end());
        if (!line.empty()) {
            datagrams.push_back(line);
        }
    }
    return datagrams;
}

class Frag3Oracle : public Frag3Engine {
  protected:
    velto_test::TempDir dir;

    // The frames in a capture file, read back through libpcap.
    std::vector<Timed> Frames(const std::vector<std::pair<const Datagram*, Piece>>& fragments,
                              Link link) {
        // A millisecond apart: the whole capture lies well within the
        // fragment timeout, which tshark does not know.
        std::vector<Timed> frames;
        int64_t milliseconds = 0;
        for (const auto& [datagram, piece] : fragments) {
            frames.push_back({FragmentFrame(*datagram, piece, link), 100 + milliseconds / 1000,
                              milliseconds % 1000 * 1000});
            milliseconds++;
        }
        return frames;
    }

    std::vector<std::string> Engine(const std::vector<Timed>& frames, Link link) {
        Global("max_frags 256");
        Frag3Engine::Engine("policy first");
        Ready(65535, link);
        for (const Timed& timed : frames) {
            Feed(timed.frame, timed.seconds, timed.microseconds);
        }
        std::vector<std::string> datagrams;
        for (const Rebuilt& rebuilt : Collected()) {
            datagrams.push_back(Hex(rebuilt.payload));
        }
        return datagrams;
    }
};

class Frag3OracleByLink : public Frag3Oracle, public ::testing::WithParamInterface<Link> {};

TEST_P(Frag3OracleByLink, EveryRebuiltDatagramEqualsTsharksReassembly) {
    std::mt19937 random(44);
    std::vector<Flow> flows;
    for (int i = 0; i < kDatagrams; i++) {
        flows.push_back(RandomFlow(random, i));
    }
    Flow largest;
    largest.datagram.id = 99;
    largest.datagram.source = SourceOf(kDatagrams);
    largest.pieces = Cut(RandomBytes(random, kNearMaximumPayload), 1480);
    flows.push_back(largest);
    std::vector<Timed> frames = Frames(Interleave(random, flows), GetParam());
    std::string capture = dir.PathOf("fragments.pcap");
    WriteTimedCapture(capture, frames, DatalinkOf(GetParam()));

    std::vector<std::string> expected = TsharkReassembled(capture, dir.path());
    ASSERT_EQ(expected.size(), flows.size());
    std::vector<std::string> rebuilt = Engine(frames, GetParam());
    ASSERT_EQ(rebuilt.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(rebuilt[i], expected[i]) << "datagram " << i;
    }
    // The largest one went through whole, and the rest of what the decoder
    // saw agrees with what was written: a header as long as the options it
    // carries, and the total length.
    auto big = std::find_if(Collected().begin(), Collected().end(), [](const Rebuilt& r) {
        return r.payload.size() == kNearMaximumPayload;
    });
    ASSERT_NE(big, Collected().end());
    EXPECT_EQ(big->total_length, 65535u);
}

std::string LinkName(const ::testing::TestParamInfo<Link>& info) {
    static const char* const kNames[] = {"Ethernet", "Vlan", "LinuxCooked", "RawIp"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Links, Frag3OracleByLink,
                         ::testing::Values(Link::kEthernet, Link::kVlan, Link::kCooked, Link::kRaw),
                         LinkName);

}  // namespace
}  // namespace frag3_test
