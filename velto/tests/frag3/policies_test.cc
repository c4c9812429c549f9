// Reassembly through the built binary as a user runs it: one capture of
// made-up datagrams, each exercising one overlap or anomaly, read by
// `velto -c FILE -l DIR -r CAPTURE` once per target policy.  Every datagram
// has rules for each way it may be rebuilt (its variants); the alert_test
// lines show which one the policy kept (on the datagram, "F:n") and the
// 123 events raised on the fragments, and the statistics block the counts.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frag3/frag3_fixture.h"
#include "support/run_velto.h"

namespace frag3_test {
namespace {

constexpr uint32_t kGeneratorFrag3 = 123;
constexpr uint32_t kGeneratorRules = 1;
const std::set<uint32_t> kAnomalies = {3, 4, 5, 6, 7, 8};
const char* const kPolicies[] = {"first", "linux",   "bsd",    "bsd-right",
                                 "last",  "windows", "solaris"};

// An alert line expected on the case's `frame` (1-based).
struct Line {
    int frame;
    uint32_t gid;
    uint32_t sid;      // for rule lines of a variant: the variant's index
    bool on_datagram;  // logged with the rebuilt datagram
    bool variant;
};

Line Event(int frame, uint32_t sid) {
    return {frame, kGeneratorFrag3, sid, false, false};
}
Line Kept(int frame, uint32_t variant) {
    return {frame, kGeneratorRules, variant, true, true};
}
Line Rule(int frame, uint32_t sid, bool on_datagram) {
    return {frame, kGeneratorRules, sid, on_datagram, false};
}

// What the policies named (blank-separated) make of a case.
struct Outcome {
    std::string policies;
    std::vector<Line> lines;
    uint32_t discards = 0;
    uint32_t overlaps = 0;
};

struct Case {
    std::string name;
    Datagram datagram;
    std::vector<Piece> pieces;
    std::vector<Bytes> variants;  // datagram contents with a rule each
    std::vector<Outcome> outcomes;
    std::vector<std::string> rules = {};  // further rules, verbatim
};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes F(char c, size_t n) {
    return Fill(c, n);
}

Datagram To(const char* destination, uint8_t protocol = 253) {
    Datagram datagram;
    datagram.destination = destination;
    datagram.protocol = protocol;
    return datagram;
}

// Router alert (copied) and a timestamp with one slot (not copied).
const Bytes kTimestamp = {0x44, 0x08, 0x05, 0x00, 0, 0, 0, 0};
const Bytes kRouterAlertAndTimestamp = {0x94, 0x04, 0x00, 0x00, 0x44, 0x08, 0x05, 0x00, 0, 0, 0, 0};

std::vector<Case> Cases() {
    const char* held_left = "first linux bsd windows solaris";
    const char* all = "first linux bsd bsd-right last windows solaris";
    Bytes udp_data = Text(
        "FIRST-FRAGMENT-MARK-1234"
        "5678-SECOND-PART-MARKERS");
    Datagram udp = To("10.1.0.19", 17);
    Bytes udp_payload = UdpPayload(udp, 4000, 5000, udp_data);
    return {
        {"A at 0 and B at 8 overlapping",
         To("10.1.0.11"),
         {{0, F('A', 16)}, {8, F('B', 16), false}},
         {Cat({F('A', 16), F('B', 8)}), Cat({F('A', 8), F('B', 16)})},
         {{held_left, {Kept(2, 0)}, 0, 1}, {"last bsd-right", {Kept(2, 1)}, 0, 1}}},
        {"a fragment inside an earlier one",
         To("10.1.0.12"),
         {{0, F('A', 24)}, {8, F('B', 8)}, {24, F('C', 8), false}},
         {Cat({F('A', 24), F('C', 8)}), Cat({F('A', 8), F('B', 8), F('A', 8), F('C', 8)})},
         {{held_left, {Event(2, 5), Kept(3, 0)}, 1, 1},
          {"bsd-right", {Event(2, 6), Kept(3, 0)}, 1, 1},
          {"last", {Kept(3, 1)}, 0, 1}}},
        {"a fragment over the front of a later one",
         To("10.1.0.13"),
         {{8, F('A', 16)}, {0, F('B', 16)}, {24, F('C', 8), false}},
         {Cat({F('B', 8), F('A', 16), F('C', 8)}), Cat({F('B', 16), F('A', 8), F('C', 8)})},
         {{"first bsd-right windows solaris", {Kept(3, 0)}, 0, 1},
          {"linux last bsd", {Kept(3, 1)}, 0, 1}}},
        {"a fragment at the start of a longer one",
         To("10.1.0.14"),
         {{0, F('A', 16)}, {0, F('B', 8)}, {16, F('C', 8), false}},
         {Cat({F('A', 16), F('C', 8)}), Cat({F('B', 8), F('A', 8), F('C', 8)})},
         {{"first bsd bsd-right windows solaris", {Kept(3, 0)}, 1, 1},
          {"linux last", {Kept(3, 1)}, 0, 1}}},
        {"a fragment covering two held ones",
         To("10.1.0.15"),
         {{8, F('A', 8)}, {32, F('D', 8)}, {0, F('B', 40)}, {40, F('C', 8), false}},
         {Cat({F('B', 40), F('C', 8)}), Cat({F('B', 32), F('D', 8), F('C', 8)}),
          Cat({F('B', 8), F('A', 8), F('B', 16), F('D', 8), F('C', 8)})},
         {{"linux bsd bsd-right last solaris", {Event(3, 8), Kept(4, 0)}, 0, 1},
          {"windows", {Event(3, 8), Kept(4, 1)}, 0, 1},
          {"first", {Event(3, 8), Kept(4, 2)}, 0, 1}}},
        {"teardrop",
         To("10.1.0.16"),
         {{0, F('A', 8)}, {16, F('B', 16)}, {16, F('C', 8), false}, {8, F('D', 8)}},
         {},
         {{all, {Event(3, 2)}, 1, 0}}},
        {"13 bytes at offset 0",
         To("10.1.0.17"),
         {{0, F('A', 13)}, {8, F('B', 8), false}},
         {Cat({F('A', 8), F('B', 8)})},
         {{all, {Event(1, 3), Kept(2, 0)}, 0, 0}}},
        {"a timeout restarts the datagram",
         To("10.2.0.2"),
         {{0, F('A', 8)}, {8, F('B', 8), false, 64, {}, 10}, {0, F('C', 8)}},
         {Cat({F('A', 8), F('B', 8)}), Cat({F('C', 8), F('B', 8)})},
         {{all, {Kept(3, 1)}, 0, 0}}},
        {"the first UDP fragment is inspected, the datagram too",
         udp,
         {{0, Bytes(udp_payload.begin(), udp_payload.begin() + 32)},
          {32, Bytes(udp_payload.begin() + 32, udp_payload.end()), false}},
         {},
         {{all, {Rule(1, 9001, false), Rule(2, 9003, true), Rule(2, 9002, true)}, 0, 0}},
         {"alert udp any any -> 10.1.0.19 any (content:\"FIRST-FRAGMENT-MARK\"; sid:9001;)",
          "alert udp any any -> 10.1.0.19 any (content:\"SECOND-PART\"; sid:9002;)",
          "alert udp any any -> 10.1.0.19 any (content:\"12345678\"; sid:9003;)"}},
        {"the first fragment of another protocol is not inspected",
         To("10.1.0.20"),
         {{0, Text("FIRST-OF-253-PRO")}, {16, F('Z', 8), false}},
         {Text("FIRST-OF-253-PRO")},
         {{all, {Kept(2, 0)}, 0, 0}}},
        {"65536 bytes",
         To("10.1.0.21"),
         {{0, F('A', 8)}, {65528, F('B', 8), false}},
         {},
         {{all, {Event(2, 7)}, 1, 0}}},
        {"header and data past 65535",
         To("10.1.0.22"),
         {{0, F('A', 8)}, {65512, F('B', 8), false}},
         {},
         {{all, {Event(2, 7)}, 1, 0}}},
        {"options push header and data past 65535",
         To("10.1.0.23"),
         {{0, F('A', 8), true, 64, {0x94, 0x04, 0x00, 0x00}}, {65504, F('B', 8), false}},
         {},
         {{all, {Event(2, 7)}, 1, 0}}},
        {"overlap_limit 2",
         To("10.2.0.3"),
         {{0, F('A', 16)}, {8, F('B', 16)}, {16, F('C', 16)}},
         {},
         {{held_left, {Event(3, 8), Event(3, 12)}, 1, 2},
          {"last bsd-right", {Event(3, 12)}, 1, 2}}},
        {"TTL below min_ttl",
         To("10.2.0.4"),
         {{0, F('A', 8), true, 5}},
         {},
         {{all, {Event(1, 11)}, 1, 0}}},
        {"options of later fragments",
         To("10.1.0.24"),
         {{0, F('A', 8)},
          {8, F('B', 8), true, 64, kTimestamp},
          {16, F('C', 8), false, 64, kRouterAlertAndTimestamp}},
         {Cat({F('A', 8), F('B', 8), F('C', 8)})},
         {{all, {Event(2, 1), Kept(3, 0), Event(3, 1)}, 0, 0}}},
        {"min_fragment_length",
         To("10.2.0.5"),
         {{0, F('A', 8)}, {8, F('B', 8)}, {16, F('C', 8), false}},
         {Cat({F('A', 8), F('B', 8), F('C', 8)})},
         {{all, {Event(2, 13), Kept(3, 0)}, 0, 0}}},
    };
}

uint32_t VariantSid(size_t case_index, uint32_t variant) {
    return static_cast<uint32_t>(1000 * (case_index + 1)) + variant;
}

std::string Rules(const std::vector<Case>& cases) {
    std::string text;
    for (size_t i = 0; i < cases.size(); i++) {
        for (size_t v = 0; v < cases[i].variants.size(); v++) {
            const Bytes& variant = cases[i].variants[v];
            text += "alert ip any any -> " + cases[i].datagram.destination + " any (content:\"" +
                    std::string(variant.begin(), variant.end()) +
                    "\"; sid:" + std::to_string(VariantSid(i, static_cast<uint32_t>(v))) + ";)\n";
        }
        for (const std::string& rule : cases[i].rules) {
            text += rule + "\n";
        }
    }
    return text;
}

std::string Config(const std::string& policy, const std::string& rules) {
    std::string engine = "preprocessor frag3_engine: policy " + policy + " detect_anomalies";
    return "preprocessor frag3_global: max_frags 64\n" + engine + "\n" + engine +
           " bind_to 10.2.0.2 timeout 5\n" + engine + " bind_to 10.2.0.3 overlap_limit 2\n" +
           engine + " bind_to 10.2.0.4 min_ttl 10\n" + engine +
           " bind_to 10.2.0.5 min_fragment_length 100\n" + "output alert_test: stdout, rebuilt\n" +
           rules;
}

const Outcome& OutcomeFor(const Case& c, const std::string& policy) {
    for (const Outcome& outcome : c.outcomes) {
        std::istringstream names(outcome.policies);
        for (std::string name; names >> name;) {
            if (name == policy) {
                return outcome;
            }
        }
    }
    ADD_FAILURE() << c.name << " has no outcome for " << policy;
    return c.outcomes.front();
}

// The counters the table fixes, besides the lines.
struct Totals {
    uint32_t total = 0, reassembled = 0, discards = 0, timeouts = 0, overlaps = 0, anomalies = 0,
             alerts = 0, added = 0;
};

class Frag3Policies : public ::testing::Test {
  protected:
    velto_test::TempDir dir;
    std::vector<Case> cases = Cases();

    // Every case's fragments, one after the other, each datagram its own id.
    std::string WriteCaptureOf(std::vector<int>* first_frames) {
        std::vector<Timed> frames;
        int64_t seconds = 1000;
        for (size_t i = 0; i < cases.size(); i++) {
            first_frames->push_back(static_cast<int>(frames.size()));
            Datagram datagram = cases[i].datagram;
            datagram.id = static_cast<uint16_t>(i + 1);
            for (const Piece& piece : cases[i].pieces) {
                seconds += piece.gap;
                frames.push_back({FragmentFrame(datagram, piece), seconds});
            }
        }
        std::string path = dir.PathOf("cases.pcap");
        WriteTimedCapture(path, frames);
        return path;
    }

    std::string Expected(const std::string& policy, const std::vector<int>& first_frames,
                         Totals* totals) {
        std::string out;
        int rebuilt = 0;
        for (size_t i = 0; i < cases.size(); i++) {
            const Outcome& outcome = OutcomeFor(cases[i], policy);
            totals->discards += outcome.discards;
            totals->overlaps += outcome.overlaps;
            totals->added += 1;
            totals->total += static_cast<uint32_t>(cases[i].pieces.size());
            int datagram_frame = 0;
            for (const Line& line : outcome.lines) {
                uint32_t sid = line.variant ? VariantSid(i, line.sid) : line.sid;
                bool event = line.gid == kGeneratorFrag3;
                out += std::to_string(first_frames[i] + line.frame) + "\t" +
                       std::to_string(line.gid) + "\t" + std::to_string(sid) + "\t" +
                       (event ? "1" : "0") + "\t";
                if (line.on_datagram) {
                    if (datagram_frame != line.frame) {
                        datagram_frame = line.frame;
                        rebuilt++;
                    }
                    out += "F:" + std::to_string(rebuilt) + "\t";
                }
                out += "\n";
                if (event) {
                    totals->alerts++;
                    totals->anomalies += kAnomalies.count(line.sid) != 0 ? 1 : 0;
                    // A fragment under the minimum TTL starts nothing.
                    if (line.sid == 11) {
                        totals->total--;
                        totals->added--;
                    }
                }
            }
        }
        totals->reassembled = static_cast<uint32_t>(rebuilt);
        totals->timeouts = 1;
        return out;
    }
};

TEST_F(Frag3Policies, EachPolicyKeepsItsVariantAndRaisesItsEvents) {
    std::vector<int> first_frames;
    std::string capture = WriteCaptureOf(&first_frames);
    std::string rules = Rules(cases);
    for (const char* policy : kPolicies) {
        SCOPED_TRACE(policy);
        std::string conf = dir.WriteFile(std::string(policy) + ".conf", Config(policy, rules));
        std::string logs = dir.MakeDir(std::string(policy) + ".log");
        velto_test::RunResult run = velto_test::RunVelto({"-c", conf, "-l", logs, "-r", capture});
        ASSERT_EQ(run.status, 0) << run.err;
        Totals totals;
        EXPECT_EQ(run.out, Expected(policy, first_frames, &totals));
        auto row = [](const char* label, uint32_t value) {
            return std::string(label) + std::to_string(value) + "\n";
        };
        for (const std::string& expected :
             {row("        Total Fragments: ", totals.total),
              row("      Frags Reassembled: ", totals.reassembled),
              row("               Discards: ", totals.discards),
              row("          Memory Faults: ", 0),
              row("               Timeouts: ", totals.timeouts),
              row("               Overlaps: ", totals.overlaps),
              row("              Anomalies: ", totals.anomalies),
              row("                 Alerts: ", totals.alerts), row("                  Drops: ", 0),
              row("     FragTrackers Added: ", totals.added)}) {
            EXPECT_NE(run.err.find(expected), std::string::npos) << expected << run.err;
        }
    }
}

}  // namespace
}  // namespace frag3_test
