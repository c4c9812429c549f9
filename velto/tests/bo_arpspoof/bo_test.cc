// Back Orifice detection: the key tables, and real runs over datagrams the
// fixture generator (bo_datagrams.py, written from the protocol's
// constants) enciphers: which events each datagram raises, the noalert and
// drop lists, and the configuration errors.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "preprocessors/vpp_bo.h"
#include "support/engine_run.h"

namespace {

using velto_test::Bytes;
using velto_test::PacketBuilder;

TEST(BackOrificeKeyTables, EveryKeyIsFoundThroughItsRowOnce) {
    BackOrificeBuildKeyTables();
    // Enciphering the magic again here, from the generator's constants.
    constexpr uint8_t kMagic[] = {'*', '!', '*', 'Q', 'W', 'T', 'Y', '?'};
    uint16_t key0_row = 0;
    for (uint32_t seed = 0; seed < 65536; seed++) {
        uint32_t state = seed;
        uint8_t c[8];
        for (int i = 0; i < 8; i++) {
            state = state * 214013u + 2531011u;
            c[i] = static_cast<uint8_t>((state >> 16) ^ kMagic[i]);
        }
        uint16_t first_two = static_cast<uint16_t>((c[0] << 8) | c[1]);
        const BackOrificeCandidates& row = BackOrificeCandidateRow(first_two);
        if (seed == 0) {
            key0_row = first_two;
        }
        ASSERT_LE(row.count, BO_CANDIDATE_SLOTS);
        int found = 0;
        for (int slot = 0; slot < row.count; slot++) {
            found += row.seeds[slot] == seed;
        }
        EXPECT_EQ(found, 1) << "key " << seed;
        EXPECT_EQ(BackOrificeCheckWord(static_cast<uint16_t>(seed)), (c[6] << 8) | c[7]);
    }
    // Key 0 shares its row with key 17952: both are kept, key 0 first.
    const BackOrificeCandidates& shared = BackOrificeCandidateRow(key0_row);
    ASSERT_EQ(shared.count, 2);
    EXPECT_EQ(shared.seeds[0], 0);
    EXPECT_EQ(shared.seeds[1], 17952);
    int filled = 0;
    for (uint32_t row = 0; row < 65536; row++) {
        filled += BackOrificeCandidateRow(static_cast<uint16_t>(row)).count;
    }
    EXPECT_EQ(filled, 65536);
}

// One datagram to encipher: key, length field, type byte and data.
struct Datagram {
    uint32_t key;
    uint32_t length;
    uint8_t type;
    std::string data;
};

class BackOrificeRunTest : public velto_test::EngineRunTest {
  protected:
    // The enciphered datagrams, made by the fixture generator.
    std::vector<Bytes> Encipher(const std::vector<Datagram>& datagrams) {
        std::string script = std::string(VELTO_TEST_AREA_DIR) + "/bo_datagrams.py";
        velto_test::RunResult check =
            velto_test::RunProgram("/usr/bin/python3", {script, "--check"});
        EXPECT_EQ(check.out, "ok\n") << check.err;
        std::string input;
        for (const Datagram& d : datagrams) {
            std::string hex;
            for (unsigned char c : d.data) {
                char byte[3];
                snprintf(byte, sizeof byte, "%02x", c);
                hex += byte;
            }
            input += std::to_string(d.key) + " " + std::to_string(d.length) + " 0 " +
                     std::to_string(d.type) + " " + (hex.empty() ? "-" : hex) + "\n";
        }
        velto_test::RunOptions options;
        options.stdin_text = input;
        velto_test::RunResult result =
            velto_test::RunProgram("/usr/bin/python3", {script}, options);
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<Bytes> out;
        for (const std::string& line : velto_test::Lines(result.out)) {
            Bytes bytes;
            for (size_t i = 0; i + 1 < line.size(); i += 2) {
                bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
            }
            out.push_back(bytes);
        }
        EXPECT_EQ(out.size(), datagrams.size());
        return out;
    }

    static Bytes Udp(const Bytes& payload, uint16_t source_port, uint16_t destination_port) {
        return PacketBuilder()
            .Ethernet()
            .Ipv4()
            .Udp({.source_port = source_port, .destination_port = destination_port})
            .Payload(payload)
            .Build();
    }

    // "packet:sid" of each Back Orifice event alert_test printed.
    std::vector<std::string> Events(const std::vector<Bytes>& frames, const std::string& bo_line,
                                    const std::string& extra = "") {
        std::string config =
            "output alert_test: stdout, msg\npreprocessor bo" + bo_line + "\n" + extra;
        velto_test::RunResult result = Run(frames, config, {"-q"});
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> events;
        for (const std::string& line : velto_test::Lines(result.out)) {
            std::vector<std::string> fields;
            size_t start = 0;
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
                fields.push_back(line.substr(start, tab - start));
            }
            EXPECT_EQ(fields.size(), 5u) << line;
            EXPECT_EQ(fields[1], "105") << line;
            EXPECT_EQ(fields[3], "1") << line;
            events.push_back(fields[0] + ":" + fields[2]);
        }
        return events;
    }
};

constexpr uint16_t kTrojanPort = 31337;

TEST_F(BackOrificeRunTest, EachDatagramRaisesItsEvents) {
    using namespace std::string_literals;
    enum class Change { kNone, kCutTo17Bytes, kBreakMagicByte5 };
    struct Case {
        Datagram datagram;
        uint16_t source_port;
        uint16_t destination_port;
        Change change;
        std::vector<std::string> sids;  // events, in order
    };
    const Case cases[] = {
        {{1, 29, 1, "PING"}, 1025, kTrojanPort, Change::kNone, {"2"}},
        {{17952, 29, 1, "PING"}, 1025, kTrojanPort, Change::kNone, {"2"}},
        {{65535, 29, 1, "PING"}, 1025, kTrojanPort, Change::kNone, {"2"}},
        {{0, 29, 1, "PING"}, 1025, kTrojanPort, Change::kNone, {"2"}},  // key 0: once only
        {{4242, 29, 1, "PING"}, kTrojanPort, 1026, Change::kNone, {"3"}},
        // Neither port: the enciphered header decides.
        {{77, 1024, 1, "PING"}, 1025, 1026, Change::kNone, {"4", "1"}},
        {{78, 1023, 2, "PING"}, 1025, 1026, Change::kNone, {"1"}},
        {{79, 200, 1, "ABCDEFG"}, 1025, 1026, Change::kNone, {"2"}},
        {{80, 19, 1, "x"}, 1025, 1026, Change::kNone, {"2"}},
        {{81, 20, 0x41, "xy"}, 1025, 1026, Change::kNone, {"2"}},  // type: the low 6 bits
        {{82, 21, 1, "xyz"}, 1025, 1026, Change::kNone, {"2"}},
        {{83, 22, 1, "wxyz"}, 1025, 1026, Change::kNone, {"2"}},
        {{84, 23, 1, "vwxyz"}, 1025, 1026, Change::kNone, {"2"}},
        {{85, 24, 1, "uvwxyz"}, 1025, 1026, Change::kNone, {"2"}},
        {{86, 24, 1, "uvwxy"}, 1025, 1026, Change::kNone, {"1"}},  // a data byte short
        {{87, 25, 1, "abcpOnG"}, 1025, 1026, Change::kNone, {"3"}},
        {{88, 40, 1, "xyzPONGextra"}, 1025, 1026, Change::kNone, {"3"}},
        {{89, 25, 1, "ab\0PONG"s}, 1025, 1026, Change::kNone, {"1"}},  // a zero data byte
        {{90, 18, 1, "z"}, 1025, 1026, Change::kNone, {"1"}},          // 18 bytes: examined
        {{91, 29, 1, "PING"}, 1025, kTrojanPort, Change::kCutTo17Bytes, {}},
        {{92, 29, 1, "PING"}, 1025, kTrojanPort, Change::kBreakMagicByte5, {}},
    };
    std::vector<Datagram> datagrams;
    for (const Case& c : cases) {
        datagrams.push_back(c.datagram);
    }
    std::vector<Bytes> enciphered = Encipher(datagrams);
    ASSERT_EQ(enciphered.size(), datagrams.size());
    std::vector<Bytes> frames;
    std::vector<std::string> expected;
    for (size_t i = 0; i < enciphered.size(); i++) {
        const Case& c = cases[i];
        if (c.change == Change::kCutTo17Bytes) {
            enciphered[i].resize(17);
        } else if (c.change == Change::kBreakMagicByte5) {
            enciphered[i][5] ^= 0x40;  // bytes 0, 1, 6 and 7 still select the key
        }
        frames.push_back(Udp(enciphered[i], c.source_port, c.destination_port));
        for (const std::string& sid : c.sids) {
            expected.push_back(std::to_string(i + 1) + ":" + sid);
        }
    }
    frames.push_back(Udp(Bytes(64, 0x2a), 1025, 1026));  // not Back Orifice
    EXPECT_EQ(Events(frames, ""), expected);
}

TEST_F(BackOrificeRunTest, NoalertSilencesItsClassesOnly) {
    std::vector<Bytes> enciphered =
        Encipher({{1, 29, 1, "PING"}, {2, 29, 1, "PING"}, {3, 1024, 1, "PING"}});
    std::vector<Bytes> frames = {Udp(enciphered[0], 1025, kTrojanPort),
                                 Udp(enciphered[1], kTrojanPort, 1025),
                                 Udp(enciphered[2], 1025, 1026)};
    EXPECT_EQ(Events(frames, ": noalert { client }"),
              (std::vector<std::string>{"2:3", "3:4", "3:1"}));
    EXPECT_EQ(Events(frames, ": noalert { GENERAL velto_attack } noalert { server }"),
              (std::vector<std::string>{"1:2", "3:4", "3:1"}))
        << "a later list replaces an earlier one";
}

TEST_F(BackOrificeRunTest, DropListDropsOnlyInAnInlinePolicy) {
    std::vector<Bytes> enciphered = Encipher({{5, 29, 1, "PING"}, {6, 18, 1, "z"}});
    std::vector<Bytes> frames = {Udp(enciphered[0], 1025, kTrojanPort),
                                 Udp(enciphered[1], 1025, 1026)};
    auto fast_lines = [&](const std::string& mode) {
        std::string config = "config policy_mode: " + mode +
                             "\noutput alert_fast: stdout\npreprocessor bo: drop { general }\n";
        velto_test::RunResult result = Run(frames, config, {"-q"});
        EXPECT_EQ(result.status, 0) << result.err;
        return velto_test::Lines(result.out);
    };
    std::vector<std::string> inline_lines = fast_lines("inline");
    ASSERT_EQ(inline_lines.size(), 2u) << testing::PrintToString(inline_lines);
    EXPECT_EQ(inline_lines[0].find("[Drop]"), std::string::npos) << inline_lines[0];
    EXPECT_NE(inline_lines[0].find("[105:2:1]"), std::string::npos) << inline_lines[0];
    EXPECT_NE(inline_lines[1].find(" [Drop] [**] [105:1:1] (vpo_bo) Back Orifice Traffic detected"),
              std::string::npos)
        << inline_lines[1];
    std::vector<std::string> tap_lines = fast_lines("tap");
    ASSERT_EQ(tap_lines.size(), 2u);
    EXPECT_EQ(tap_lines[1].find("[Drop]"), std::string::npos) << tap_lines[1];
}

TEST_F(BackOrificeRunTest, ConfigurationIsPrintedAndErrorsAreFatal) {
    Bytes frame = Udp(Bytes(20, 1), 1, 2);
    velto_test::RunResult printed =
        Run({frame}, "preprocessor bo: noalert { server client } drop { velto_attack }\n");
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_NE(printed.err.find("Back Orifice Config:\n    Disable alerts: client server\n    Drop "
                               "packets (inline only) on alerts: velto_attack\n"),
              std::string::npos)
        << printed.err;
    struct Case {
        const char* config;
        const char* message;
    };
    const Case cases[] = {
        {"preprocessor bo: noalert client\n", "velto.conf(1) => Invalid bo option.\n"},
        {"preprocessor bo: drop { client\n", "(1) => Must end configuration list with }.\n"},
        {"preprocessor bo: noalert { clients }\n", "(1) => Invalid bo option argument clients.\n"},
        {"preprocessor bo: alert { client }\n", "(1) => Unknown bo option alert.\n"},
        {"preprocessor bo\npreprocessor bo\n", "(2) BO preprocessor can only be configured once."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        velto_test::RunResult result = Run({frame}, c.config, {"-q"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

}  // namespace
