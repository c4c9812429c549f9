// Every matcher against a naive matcher over random pattern sets and texts.
//
// The naive side folds patterns and text with the matcher's own case table,
// finds at every text position the patterns that end there and the state the
// automaton must be in (the longest suffix of the text read so far that is a
// prefix of some pattern), and derives from those what each reporting mode
// must report.  States are compared through a one-to-one map between the
// naive state texts and the trees the matcher reports.  Every case runs on
// machines with search rows down to the default depth, with 16-bit entries,
// and down to a shallower one (the root alone, depth 1 or 2) with 32-bit
// entries, so that steps between rows, from rows into the compact array and
// fails back into rows all occur with both entry widths.  Machines with the
// default rows search through the prefix filter wherever their patterns fit
// it, however few they are.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kvutil/acsmx2.h"
#include "kvutil/bnfa_search.h"
#include "kvutil/mpse.h"
#include "matcher_owner.h"

namespace {

using matcher_test::Handle;
using matcher_test::PatternSet;
using matcher_test::Recorder;
using matcher_test::Report;
using matcher_test::ScopedConfig;

constexpr int kShards = 20;
constexpr int kCasesPerShard = 5000;  // 100,000 pattern sets in all

struct Case {
    std::vector<std::string> patterns;
    std::vector<int> negated;
    std::string text;
};

struct Expected {
    int position;  // last byte of the match
    std::string state;
    PatternSet patterns;
};

class CaseMaker {
  public:
    explicit CaseMaker(unsigned seed) : rng_(seed) {}

    Case Next() {
        int kind = Below(100);
        if (kind < 75) {
            return Make(Pick("aAbBc\x01\xe1\xc1", 2 + Below(4)), 1 + Below(8), 6, Below(49));
        }
        if (kind < 88) {
            // Many short patterns over a larger alphabet: more than a queue's
            // worth of distinct match states in one text.
            return Make(Pick("abcdefghijklMNOPQRSTuvwxyz", 6 + Below(7)), 20 + Below(51), 4,
                        100 + Below(301));
        }
        if (kind < 93) {
            return Long();
        }
        if (kind < 98) {
            return Wide();
        }
        return Filtered();
    }

  private:
    int Below(int bound) { return static_cast<int>(rng_() % static_cast<unsigned>(bound)); }

    std::string Pick(const std::string& pool, int size) {
        std::string alphabet;
        for (int i = 0; i < size; i++) {
            alphabet += pool[Below(static_cast<int>(pool.size()))];
        }
        return alphabet;
    }

    std::string Word(const std::string& alphabet, int length) {
        std::string word;
        for (int i = 0; i < length; i++) {
            word += alphabet[Below(static_cast<int>(alphabet.size()))];
        }
        return word;
    }

    Case Make(const std::string& alphabet, int count, int max_length, int text_length) {
        Case made;
        for (int i = 0; i < count; i++) {
            made.patterns.push_back(Word(alphabet, 1 + Below(max_length)));
            made.negated.push_back(Below(5) == 0);
        }
        made.text = Word(alphabet, text_length);
        return made;
    }

    // Long patterns over two letters and texts spliced from their pieces:
    // the automaton stays deep for many bytes, across the places where the
    // search cuts a text into lanes.
    Case Long() {
        Case made;
        std::string alphabet = Pick("aAbB", 2);
        int count = 1 + Below(6);
        for (int i = 0; i < count; i++) {
            made.patterns.push_back(Word(alphabet, 8 + Below(33)));
            made.negated.push_back(Below(5) == 0);
        }
        size_t length = 64 + static_cast<size_t>(Below(600));
        while (made.text.size() < length) {
            const std::string& piece = made.patterns[Below(count)];
            made.text +=
                Below(2) == 0 ? piece : piece.substr(Below(static_cast<int>(piece.size())));
            if (Below(4) == 0) {
                made.text += Word(alphabet, 1 + Below(3));
            }
        }
        return made;
    }

    // Patterns of four bytes or more and up to five short ones (four at most
    // leave the prefix filter on), in long texts of filler with pattern
    // pieces scattered, and crowded in places so that some blocks are walked
    // in lanes.  Some bytes differ from others in bit 5 alone, which the
    // filter's compares ignore.
    Case Filtered() {
        static const char kPool[] = "aAbB@`\x01!\x00 c";
        static const char kFiller[] = "aAbB@`\x01!\x00 cdefghijklmnopqrstuvwxyz0123456789";
        const std::string filler(kFiller, sizeof kFiller - 1);
        Case made;
        std::string alphabet = Pick(std::string(kPool, sizeof kPool - 1), 3 + Below(4));
        int count = 1 + Below(30);
        for (int i = 0; i < count; i++) {
            made.patterns.push_back(Word(alphabet, 4 + Below(9)));
            made.negated.push_back(Below(5) == 0);
        }
        for (int i = Below(6); i > 0; i--) {
            made.patterns.push_back(Word(alphabet, 1 + Below(3)));
            made.negated.push_back(Below(5) == 0);
        }
        size_t length = 1 + static_cast<size_t>(Below(2600));
        while (made.text.size() < length) {
            int what = Below(100);
            if (what < 2) {
                for (int i = 0; i < 80; i++) {
                    made.text += made.patterns[Below(static_cast<int>(made.patterns.size()))];
                }
            } else if (what < 12) {
                const std::string& piece =
                    made.patterns[Below(static_cast<int>(made.patterns.size()))];
                made.text += piece.substr(0, 1 + Below(static_cast<int>(piece.size())));
            } else {
                made.text += filler[Below(static_cast<int>(filler.size()))];
            }
        }
        return made;
    }

    // Patterns fanning out from one prefix over all byte values, so that
    // states get full rows, halved lists and scanned lists; the text is
    // spliced from pattern pieces and random bytes.
    Case Wide() {
        Case made;
        int count = 5 + Below(116);
        for (int i = 0; i < count; i++) {
            std::string pattern = "q";
            int length = 1 + Below(3);
            for (int j = 0; j < length; j++) {
                pattern += static_cast<char>(Below(256));
            }
            made.patterns.push_back(pattern);
            made.negated.push_back(Below(5) == 0);
        }
        while (made.text.size() < 300) {
            const std::string& piece = made.patterns[Below(count)];
            made.text += Below(3) == 0 ? piece.substr(0, 1 + Below(static_cast<int>(piece.size())))
                                       : std::string(1, static_cast<char>(Below(256)));
        }
        return made;
    }

    std::mt19937 rng_;
};

// The naive automaton: state and ending patterns after every text byte.
struct NaiveRun {
    std::vector<std::string> states;
    std::vector<PatternSet> ending;
};

NaiveRun RunNaive(const Case& input) {
    const unsigned char* table = acbnfaCaseTable();
    std::vector<std::string> patterns;
    std::set<std::string, std::less<>> prefixes;
    size_t longest = 0;
    for (const std::string& pattern : input.patterns) {
        patterns.push_back(matcher_test::Fold(pattern, table));
        for (size_t n = 0; n <= pattern.size(); n++) {
            prefixes.insert(patterns.back().substr(0, n));
        }
        longest = std::max(longest, pattern.size());
    }
    const std::string text = matcher_test::Fold(input.text, table);
    NaiveRun run;
    for (size_t end = 1; end <= text.size(); end++) {
        std::string state;
        for (size_t n = std::min(end, longest); n > 0; n--) {
            std::string_view suffix = std::string_view(text).substr(end - n, n);
            if (prefixes.find(suffix) != prefixes.end()) {
                state = suffix;
                break;
            }
        }
        PatternSet ending;
        for (size_t p = 0; p < patterns.size(); p++) {
            const std::string& pattern = patterns[p];
            if (pattern.size() <= end &&
                text.compare(end - pattern.size(), pattern.size(), pattern) == 0) {
                ending.push_back(static_cast<int>(p));
            }
        }
        run.states.push_back(state);
        run.ending.push_back(ending);
    }
    return run;
}

// Immediate mode: every match state reached; with `skip_repeats` not the
// one last reported.
std::vector<Expected> ExpectImmediate(const NaiveRun& run, bool skip_repeats) {
    std::vector<Expected> expected;
    std::string last;
    for (size_t p = 0; p < run.states.size(); p++) {
        if (run.ending[p].empty() || (skip_repeats && run.states[p] == last)) {
            continue;
        }
        expected.push_back({static_cast<int>(p), run.states[p], run.ending[p]});
        last = run.states[p];
    }
    return expected;
}

struct ExpectedQueue {
    std::vector<Expected> reports;
    MultiSearchQueueStats stats{};
};

// The queued reporting over a sequence of offered match states.  An offer at
// `final_position` is the one made after the last byte, which the final
// flush reports even when it fills the queue (the optimized matcher's rule).
ExpectedQueue ExpectQueued(const std::vector<Expected>& offers, int final_position = -1) {
    ExpectedQueue expected;
    std::vector<const Expected*> queue;
    uint32_t full_count = 0;
    auto flush = [&] {
        expected.stats.max_queue_fill =
            std::max(expected.stats.max_queue_fill, static_cast<uint32_t>(queue.size()));
        expected.stats.flushes += full_count;
        for (const Expected* offer : queue) {
            expected.reports.push_back({-1, offer->state, offer->patterns});
        }
        queue.clear();
    };
    for (const Expected& offer : offers) {
        expected.stats.inserts++;
        bool queued = false;
        for (const Expected* waiting : queue) {
            queued = queued || waiting->state == offer.state;
        }
        if (queued) {
            continue;
        }
        expected.stats.unique_inserts++;
        queue.push_back(&offer);
        if (queue.size() == MATCH_QUEUE_SIZE) {
            full_count++;
            if (offer.position != final_position) {
                flush();
            }
        }
    }
    flush();
    return expected;
}

// AC-BNFA's queued mode offers a match state when the search moves into it.
ExpectedQueue ExpectQueued(const NaiveRun& run) {
    std::vector<Expected> offers;
    for (size_t p = 0; p < run.states.size(); p++) {
        const std::string& previous = p == 0 ? std::string() : run.states[p - 1];
        if (!run.ending[p].empty() && run.states[p] != previous) {
            offers.push_back({static_cast<int>(p), run.states[p], run.ending[p]});
        }
    }
    return ExpectQueued(offers);
}

void CheckQueueStats(const MultiSearchQueueStats& stats, const MultiSearchQueueStats& expected) {
    EXPECT_EQ(stats.inserts, expected.inserts);
    EXPECT_EQ(stats.unique_inserts, expected.unique_inserts);
    EXPECT_EQ(stats.flushes, expected.flushes);
    EXPECT_EQ(stats.max_queue_fill, expected.max_queue_fill);
}

// Checks reports against expectations; `states` holds the map between naive
// state texts and reported trees across all searches of one machine.
void CheckReports(const Case& input, const std::vector<Report>& reports,
                  const std::vector<Expected>& expected, bool queued,
                  std::map<std::string, const void*>* states) {
    ASSERT_EQ(reports.size(), expected.size());
    std::map<const void*, std::string> texts;
    for (const auto& [text, state] : *states) {
        texts[state] = text;
    }
    for (size_t i = 0; i < reports.size(); i++) {
        const Report& report = reports[i];
        const Expected& want = expected[i];
        ASSERT_EQ(report.patterns, want.patterns) << "report " << i;
        ASSERT_NE(std::find(want.patterns.begin(), want.patterns.end(), report.head_pattern),
                  want.patterns.end());
        if (queued) {
            ASSERT_EQ(report.index, 0);
        } else {
            int head_length = static_cast<int>(input.patterns[report.head_pattern].size());
            ASSERT_EQ(report.index + head_length, want.position + 1) << "report " << i;
        }
        auto [state, added] = states->emplace(want.state, report.state);
        ASSERT_EQ(state->second, report.state) << "state " << want.state << " has two trees";
        auto [text, text_added] = texts.emplace(report.state, want.state);
        ASSERT_EQ(text->second, want.state) << "one tree for two states";
    }
}

void CheckMachines(const Case& input, const NaiveRun& run, bool optimize) {
    std::map<std::string, const void*> immediate_states;
    Handle immediate(MPSE_AC_BNFA, input.patterns, optimize, input.negated);
    ASSERT_TRUE(immediate.ok());
    for (int answer : {-1, 0}) {
        int result = 0;
        Recorder recorder = immediate.Scan(input.text, answer, &result);
        std::vector<Expected> expected = ExpectImmediate(run, answer == 0);
        EXPECT_EQ(result, static_cast<int>(expected.size()));
        CheckReports(input, recorder.reports, expected, false, &immediate_states);
    }

    ScopedConfig config;
    std::map<std::string, const void*> queued_states;
    Handle queued(MPSE_AC_BNFA_Q, input.patterns, optimize, input.negated);
    ASSERT_TRUE(queued.ok());
    int result = -1;
    Recorder recorder = queued.Scan(input.text, 0, &result);
    ExpectedQueue expected = ExpectQueued(run);
    EXPECT_EQ(result, 0);
    CheckReports(input, recorder.reports, expected.reports, true, &queued_states);
    CheckQueueStats(config.config().mpse_queue_stats, expected.stats);
}

void CheckCase(const Case& input, bool optimize, int shallow_row_depth) {
    NaiveRun run = RunNaive(input);
    for (int depth : {BNFA_ROW_DEPTH, shallow_row_depth}) {
        SCOPED_TRACE(testing::Message() << "row depth " << depth);
        acbnfaSetRowShape(depth, depth != BNFA_ROW_DEPTH);
        acbnfaSetPrefixFilterUse(AcbnfaFilterUse::kWhereFits);
        CheckMachines(input, run, optimize);
        acbnfaSetPrefixFilterUse(AcbnfaFilterUse::kWherePays);
        acbnfaSetRowShape(-1, false);
        if (testing::Test::HasFailure()) {
            return;
        }
    }
}

class AcbnfaDifferential : public testing::TestWithParam<int> {};

TEST_P(AcbnfaDifferential, ReportsWhatANaiveMatcherFinds) {
    CaseMaker maker(static_cast<unsigned>(GetParam()) * 7919u + 1);
    for (int i = 0; i < kCasesPerShard; i++) {
        Case input = maker.Next();
        for (bool optimize : {false, true}) {
            SCOPED_TRACE(testing::Message() << "case " << i << " optimize " << optimize);
            CheckCase(input, optimize, i % BNFA_ROW_DEPTH);
            if (HasFatalFailure() || HasNonfatalFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, AcbnfaDifferential, testing::Range(0, kShards));

// ---- The other matchers, over the same ground truth -----------------------

// The trie walks from every start position: one report per start and
// distinct folded pattern found there, shorter first, headed by the first
// pattern added with that folded text; the state is that text.
std::vector<Expected> ExpectTrie(const Case& input) {
    const unsigned char* table = acbnfaCaseTable();
    std::map<std::string, PatternSet> by_text;
    for (size_t p = 0; p < input.patterns.size(); p++) {
        by_text[matcher_test::Fold(input.patterns[p], table)].push_back(static_cast<int>(p));
    }
    std::map<size_t, std::vector<std::string>> by_length;
    for (const auto& [text, patterns] : by_text) {
        by_length[text.size()].push_back(text);
    }
    std::string text = matcher_test::Fold(input.text, table);
    std::vector<Expected> expected;
    for (size_t start = 0; start < text.size(); start++) {
        for (const auto& [length, texts] : by_length) {
            for (const std::string& pattern : texts) {
                if (start + length <= text.size() && text.compare(start, length, pattern) == 0) {
                    expected.push_back(
                        {static_cast<int>(start + length) - 1, pattern, by_text[pattern]});
                }
            }
        }
    }
    return expected;
}

struct MethodUnderTest {
    unsigned method;
    bool option;  // compress states, for the methods it changes
};

const MethodUnderTest kOtherMethods[] = {
    {MPSE_AC_STD, false},    {MPSE_AC_FULL, false},   {MPSE_AC_FULL, true},
    {MPSE_AC_SPARSE, false}, {MPSE_AC_BANDED, false}, {MPSE_AC_SPARSE_BANDS, false},
    {MPSE_AC_FULL_Q, false}, {MPSE_AC_FULL_Q, true},  {MPSE_LOWMEM_NQ, false},
    {MPSE_LOWMEM_Q, false},
};

// The same case with every pattern at least three bytes long (repeating its
// own bytes): deeper states, and the trie's skip table comes into play.
Case Lengthened(const Case& input) {
    Case longer = input;
    for (std::string& pattern : longer.patterns) {
        for (size_t i = 0; pattern.size() < 3; i++) {
            pattern += pattern[i];
        }
    }
    return longer;
}

// `automaton` is what the Aho-Corasick matchers report (Full-Q offers the
// state it is in at every position, the others report it), `trie` what the
// trie reports or offers: each pattern it walks to.
void CheckOtherMethod(const Case& input, const std::vector<Expected>& automaton,
                      const std::vector<Expected>& trie, MethodUnderTest under_test) {
    unsigned method = under_test.method;
    bool lowmem = method == MPSE_LOWMEM_NQ || method == MPSE_LOWMEM_Q;
    const std::vector<Expected>& offers = lowmem ? trie : automaton;
    ScopedConfig config;
    std::map<std::string, const void*> states;
    Handle handle(method, input.patterns, under_test.option, input.negated);
    ASSERT_TRUE(handle.ok());
    int result = -1;
    Recorder recorder = handle.Scan(input.text, 0, &result);
    if (method != MPSE_AC_FULL_Q && method != MPSE_LOWMEM_Q) {
        EXPECT_EQ(result, static_cast<int>(offers.size()));
        CheckReports(input, recorder.reports, offers, false, &states);
        for (size_t i = 0; lowmem && i < recorder.reports.size(); i++) {
            ASSERT_EQ(recorder.reports[i].head_pattern, offers[i].patterns.front());
        }
        return;
    }
    // Full-Q's offer after the last byte is flushed only with the final flush.
    ExpectedQueue expected =
        ExpectQueued(offers, lowmem ? -1 : static_cast<int>(input.text.size()) - 1);
    EXPECT_EQ(result, 0);
    CheckReports(input, recorder.reports, expected.reports, true, &states);
    CheckQueueStats(config.config().mpse_queue_stats, expected.stats);
}

constexpr int kOtherShards = 40;
constexpr int kOtherCasesPerShard = 2500;  // 100,000 pattern sets in all

class OtherMatchersDifferential : public testing::TestWithParam<int> {};

TEST_P(OtherMatchersDifferential, ReportWhatANaiveMatcherFinds) {
    CaseMaker maker(static_cast<unsigned>(GetParam()) * 104729u + 3);
    for (int i = 0; i < kOtherCasesPerShard; i++) {
        Case input = i % 2 == 0 ? maker.Next() : Lengthened(maker.Next());
        std::vector<Expected> automaton = ExpectImmediate(RunNaive(input), false);
        std::vector<Expected> trie = ExpectTrie(input);
        for (MethodUnderTest under_test : kOtherMethods) {
            SCOPED_TRACE(testing::Message() << "case " << i << " method " << under_test.method
                                            << " option " << under_test.option);
            CheckOtherMethod(input, automaton, trie, under_test);
            if (HasFatalFailure() || HasNonfatalFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, OtherMatchersDifferential, testing::Range(0, kOtherShards));

}  // namespace
