// Alerts of a thousand content rules over a capture of text-like traffic,
// through the built program, against what the rules must give packet by
// packet.
//
// The rules are made so that their alerts follow from the payload alone:
// every fast pattern is distinct from every other and no fast pattern ends
// another once case is folded, so each match state of the matcher stands
// for one rule and the rules reach the match queue in the order their fast
// patterns first end in the payload.  A packet's alerts are then its first
// three matching rules in that order (the default log count; at most five
// are queued).  Payloads carry the patterns in their own case and in
// others, so that matches the matcher reports are proved or refuted by the
// rules' own case-sensitive contents; a rule whose first content is not its
// fast pattern has that content searched where the matcher did not point,
// and a content relative to the fast pattern is tried after each of its
// occurrences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::Bytes;

constexpr int kRules = 1000;
constexpr int kPackets = 3000;
constexpr int kFirstSid = 1000000;
constexpr int kAlertsPerPacket = 3;  // the event queue's default log count
constexpr int64_t kFirstSecond = 1700000000;
constexpr int kSlack = 3;  // bytes a relative content may stand after its parent

// The shapes of the rules, by sid modulo kShapes.
enum Shape {
    kCaseSensitive,  // content:P
    kNocase,         // content:P; nocase
    kTwoContents,    // content:Q; content:P (P, the longer, is the fast pattern)
    kOffsetDepth,    // content:P; offset:O; depth:D
    kRelative,       // content:P; content:Q; distance:0; within:|Q| + kSlack
    kShapes,
};

struct Rule {
    int sid;
    Shape shape;
    std::string fast;    // the fast pattern P
    std::string second;  // Q for kTwoContents
    int offset = 0;
    int depth = 0;
};

std::string Folded(const std::string& text) {
    std::string folded = text;
    for (char& c : folded) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return folded;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class Workload {
  public:
    Workload() : rng_(36) {
        std::vector<std::string> folded;
        while (static_cast<int>(rules_.size()) < kRules) {
            std::string pattern = Word(4 + Below(21));
            std::string key = Folded(pattern);
            bool clashes = std::any_of(folded.begin(), folded.end(), [&](const std::string& f) {
                return EndsWith(f, key) || EndsWith(key, f);
            });
            if (clashes) {
                continue;
            }
            folded.push_back(key);
            Rule rule;
            rule.sid = kFirstSid + static_cast<int>(rules_.size());
            rule.shape = static_cast<Shape>(rules_.size() % kShapes);
            rule.fast = pattern;
            if (rule.shape == kTwoContents || rule.shape == kRelative) {
                // Shorter than P, so that P stays the fast pattern.
                rule.second = Word(1 + Below(static_cast<int>(pattern.size()) - 1));
            } else if (rule.shape == kOffsetDepth) {
                rule.offset = Below(200);
                rule.depth = static_cast<int>(pattern.size()) + Below(300);
            }
            rules_.push_back(rule);
        }
        for (int i = 0; i < kPackets; i++) {
            payloads_.push_back(Payload());
        }
    }

    const std::vector<Rule>& rules() const { return rules_; }
    const std::vector<std::string>& payloads() const { return payloads_; }

  private:
    int Below(int bound) { return static_cast<int>(rng_() % static_cast<unsigned>(bound)); }

    // Mostly letters, so that case matters, with digits, punctuation and a
    // few bytes above 0x7f.
    std::string Word(int length) {
        static const std::string alphabet =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 /.:;=&?-_\x81\xe9";
        std::string word;
        for (int i = 0; i < length; i++) {
            word += alphabet[Below(static_cast<int>(alphabet.size()))];
        }
        return word;
    }

    std::string CaseVariant(const std::string& text) {
        std::string variant = text;
        for (char& c : variant) {
            if (Below(4) == 0) {
                c = static_cast<char>(isupper(static_cast<unsigned char>(c))
                                          ? tolower(static_cast<unsigned char>(c))
                                          : toupper(static_cast<unsigned char>(c)));
            }
        }
        return variant;
    }

    // Text with pattern pieces: whole patterns as written, whole patterns in
    // another case, prefixes, and second contents.
    std::string Payload() {
        int length = Below(5) == 0 ? Below(64) : 64 + Below(1397);
        std::string payload;
        while (static_cast<int>(payload.size()) < length) {
            const Rule& rule = rules_[Below(kRules)];
            switch (Below(8)) {
                case 0:
                    payload += rule.fast;
                    break;
                case 1:
                    payload += CaseVariant(rule.fast);
                    break;
                case 2:
                    payload += rule.fast.substr(0, 1 + Below(static_cast<int>(rule.fast.size())));
                    break;
                case 3:
                    payload += rule.second;
                    break;
                case 4:
                    payload += rule.fast + Word(Below(kSlack + 2)) + rule.second;
                    break;
                default:
                    payload += Word(1 + Below(12));
                    break;
            }
        }
        payload.resize(static_cast<size_t>(length));
        return payload;
    }

    std::mt19937 rng_;
    std::vector<Rule> rules_;
    std::vector<std::string> payloads_;
};

std::string Hex(const std::string& bytes) {
    std::string hex = "|";
    char byte[4];
    for (unsigned char c : bytes) {
        snprintf(byte, sizeof byte, "%02X ", c);
        hex += byte;
    }
    return hex + "|";
}

std::string RuleText(const Rule& rule) {
    std::string options = "msg:\"rule " + std::to_string(rule.sid) + "\"; ";
    switch (rule.shape) {
        case kCaseSensitive:
            options += "content:\"" + Hex(rule.fast) + "\";";
            break;
        case kNocase:
            options += "content:\"" + Hex(rule.fast) + "\"; nocase;";
            break;
        case kTwoContents:
            options += "content:\"" + Hex(rule.second) + "\"; content:\"" + Hex(rule.fast) + "\";";
            break;
        case kOffsetDepth:
            options += "content:\"" + Hex(rule.fast) + "\"; offset:" + std::to_string(rule.offset) +
                       "; depth:" + std::to_string(rule.depth) + ";";
            break;
        case kRelative:
            options += "content:\"" + Hex(rule.fast) + "\"; content:\"" + Hex(rule.second) +
                       "\"; distance:0; within:" + std::to_string(rule.second.size() + kSlack) +
                       ";";
            break;
        default:
            break;
    }
    return "alert tcp any any -> any any (" + options + " sid:" + std::to_string(rule.sid) + ";)\n";
}

// Whether the rule's contents are all in the payload, each as its window
// and case say.
bool RuleMatches(const Rule& rule, const std::string& payload) {
    switch (rule.shape) {
        case kCaseSensitive:
            return payload.find(rule.fast) != std::string::npos;
        case kNocase:
            return Folded(payload).find(Folded(rule.fast)) != std::string::npos;
        case kTwoContents:
            return payload.find(rule.second) != std::string::npos &&
                   payload.find(rule.fast) != std::string::npos;
        case kOffsetDepth: {
            if (rule.offset >= static_cast<int>(payload.size())) {
                return false;
            }
            size_t window = std::min(static_cast<size_t>(rule.depth), payload.size() - rule.offset);
            return payload.substr(rule.offset, window).find(rule.fast) != std::string::npos;
        }
        case kRelative:
            // After any occurrence of P, the parent being searched again
            // until its child matches.
            for (size_t at = payload.find(rule.fast); at != std::string::npos;
                 at = payload.find(rule.fast, at + 1)) {
                size_t after = at + rule.fast.size();
                if (payload.substr(after, rule.second.size() + kSlack).find(rule.second) !=
                    std::string::npos) {
                    return true;
                }
            }
            return false;
        default:
            return false;
    }
}

// The sids the packet must alert, in order.
std::vector<int> ExpectedAlerts(const std::vector<Rule>& rules, const std::string& payload) {
    std::vector<std::pair<size_t, int>> matched;  // first end of the fast pattern, sid
    std::string folded = Folded(payload);
    for (const Rule& rule : rules) {
        size_t start = folded.find(Folded(rule.fast));
        if (start != std::string::npos && RuleMatches(rule, payload)) {
            matched.push_back({start + rule.fast.size(), rule.sid});
        }
    }
    std::sort(matched.begin(), matched.end());
    std::vector<int> sids;
    for (size_t i = 0; i < matched.size() && i < kAlertsPerPacket; i++) {
        sids.push_back(matched[i].second);
    }
    return sids;
}

// Runs the built program over one TCP packet per payload (packet i at
// microsecond i) with the rules and alert_fast, and answers the sids each
// packet alerted, in order.
std::vector<std::vector<int>> AlertsOf(const std::string& rules,
                                       const std::vector<std::string>& payloads) {
    velto_test::TempDir dir;
    std::string conf =
        dir.WriteFile("velto.conf", "output alert_fast: " + dir.PathOf("alert") + "\n" + rules);
    std::string capture = dir.PathOf("traffic.pcap");
    velto_test::CaptureWriter writer(capture);
    for (size_t i = 0; i < payloads.size(); i++) {
        velto_test::TcpSpec tcp;
        tcp.flags = velto_test::TCP_ACK | velto_test::TCP_PSH;
        tcp.source_port = static_cast<uint16_t>(1024 + i);
        writer.Write(
            velto_test::PacketBuilder().Ethernet().Ipv4().Tcp(tcp).Payload(payloads[i]).Build(),
            kFirstSecond, static_cast<int64_t>(i));
    }
    writer.Close();
    velto_test::RunResult run =
        velto_test::RunVelto({"-q", "-k", "none", "-l", dir.path(), "-c", conf, "-r", capture});
    EXPECT_EQ(run.status, 0) << run.err;

    // Each alert line: "MM/DD-HH:MM:SS.uuuuuu  [**] [1:sid:rev] ...".
    std::vector<std::vector<int>> alerts(payloads.size());
    std::istringstream lines(velto_test::ReadFile(dir.PathOf("alert")));
    for (std::string line; std::getline(lines, line);) {
        int packet = -1;
        int sid = -1;
        bool parsed =
            sscanf(line.c_str(), "%*d/%*d-%*d:%*d:%*d.%d [**] [1:%d:", &packet, &sid) == 2;
        EXPECT_TRUE(parsed && packet >= 0 && packet < static_cast<int>(payloads.size())) << line;
        if (parsed && packet >= 0 && packet < static_cast<int>(payloads.size())) {
            alerts[static_cast<size_t>(packet)].push_back(sid);
        }
    }
    return alerts;
}

TEST(FastPatternAlerts, EveryPacketAlertsItsFirstMatchingRules) {
    Workload workload;
    std::string rules;
    for (const Rule& rule : workload.rules()) {
        rules += RuleText(rule);
    }
    std::vector<std::vector<int>> got = AlertsOf(rules, workload.payloads());
    int alerting = 0;
    for (int i = 0; i < kPackets; i++) {
        std::vector<int> want = ExpectedAlerts(workload.rules(), workload.payloads()[i]);
        alerting += !want.empty();
        ASSERT_EQ(got[static_cast<size_t>(i)], want) << "packet " << i;
    }
    // The workload is worth its name: most packets alert.
    EXPECT_GT(alerting, kPackets / 2);
}

// Contents that end where the matcher reported a pattern, but whose match
// that place does not prove: each packet alerts exactly as listed.
TEST(FastPatternAlerts, AContentAtTheReportedPlaceIsProvedOnlyWhenThatIsItsAnswer) {
    struct Case {
        const char* rule;  // options before the sid
        const char* payload;
        bool alerts;
    };
    const Case cases[] = {
        // A relative child follows the parent's first occurrence, not the one
        // that ends the fast pattern.
        {"content:\"xy\"; content:\"z\"; distance:0; within:1; content:\"abcxy\";", "xyz abcxy",
         true},
        // A negated content found at the reported place fails the rule.
        {"content:!\"cd\"; content:\"abcd\";", "abcd", false},
        // A windowed content is not proved outside its window.
        {"content:\"uv\"; depth:2; content:\"wxuv\";", "wxuv", false},
        {"content:\"gh\"; depth:2; content:\"efgh\";", "gh efgh", true},
        // Case: folded for nocase, exact otherwise, with the search as the
        // fallback for an occurrence the matcher did not point at.
        {"content:\"ijkl\"; nocase;", "xIJKL", true},
        {"content:\"mnop\";", "MNOP", false},
        {"content:\"qrst\";", "QRST qrst", true},
    };
    std::string rules;
    std::vector<std::string> payloads;
    int sid = kFirstSid;
    for (const Case& c : cases) {
        rules += "alert tcp any any -> any any (msg:\"case\"; " + std::string(c.rule) +
                 " sid:" + std::to_string(sid++) + ";)\n";
        payloads.push_back(c.payload);
    }
    std::vector<std::vector<int>> got = AlertsOf(rules, payloads);
    for (size_t i = 0; i < std::size(cases); i++) {
        std::vector<int> want;
        if (cases[i].alerts) {
            want.push_back(kFirstSid + static_cast<int>(i));
        }
        EXPECT_EQ(got[i], want) << cases[i].rule << " over \"" << cases[i].payload << "\"";
    }
}

}  // namespace
