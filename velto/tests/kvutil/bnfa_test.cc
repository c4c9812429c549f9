// AC-BNFA internals that its callers rely on: the compact array's layout and
// header bits, the fail-state optimization, the prefix filter, and compiles
// that run out of memory.
#include "kvutil/bnfa_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matcher_owner.h"

namespace {

using matcher_test::Bytes;
using matcher_test::Recorder;

struct Machine {
    AcbnfaMachine* machine;
    explicit Machine(const std::vector<std::string>& patterns, bool optimize = false)
        : machine(acbnfaNew(nullptr, matcher_test::FreeSet, matcher_test::FreeSet)) {
        acbnfaSetOption(machine, optimize ? 1 : 0);
        machine->immediate = 1;
        for (size_t n = 0; n < patterns.size(); n++) {
            EXPECT_EQ(
                acbnfaAddPattern(machine, Bytes(patterns[n]), static_cast<int>(patterns[n].size()),
                                 0, 0, matcher_test::UserData(static_cast<int>(n))),
                0);
        }
        EXPECT_EQ(acbnfaCompile(machine, matcher_test::AddToSet, matcher_test::AddToSet), 0);
    }
    ~Machine() { acbnfaDestroy(machine); }

    // Offset of the state reached from the root along `path` (folded bytes,
    // transitions only).
    uint32_t StateAt(const std::string& path) const {
        uint32_t state = 0;
        for (unsigned char byte : path) {
            state = Transition(state, acbnfaCaseTable()[byte]);
        }
        return state;
    }
    uint32_t Transition(uint32_t state, uint32_t key) const {
        const uint32_t* words = machine->compact;
        uint32_t header = words[state + 1];
        if (header & BNFA_FULL_ROW_BIT) {
            return words[state + 2 + key];
        }
        for (uint32_t i = 0; i < Count(state); i++) {
            if (words[state + 2 + i] >> 24 == key) {
                return words[state + 2 + i] & BNFA_OFFSET_MASK;
            }
        }
        ADD_FAILURE() << "no transition";
        return 0;
    }
    uint32_t Header(uint32_t state) const { return machine->compact[state + 1]; }
    uint32_t Count(uint32_t state) const { return (Header(state) >> 24) & BNFA_COUNT_MASK; }
    uint32_t Fail(uint32_t state) const { return Header(state) & BNFA_OFFSET_MASK; }
};

// Sets how machines compiled in its scope use the prefix filter.
struct FilterUse {
    explicit FilterUse(AcbnfaFilterUse use) { acbnfaSetPrefixFilterUse(use); }
    ~FilterUse() { acbnfaSetPrefixFilterUse(AcbnfaFilterUse::kWherePays); }
};

// "X" followed by each of `fanout` byte values.
std::vector<std::string> Fanout(int fanout) {
    std::vector<std::string> patterns;
    for (int i = 0; i < fanout; i++) {
        patterns.push_back(std::string("X") + static_cast<char>(0x80 + i));
    }
    return patterns;
}

TEST(AcbnfaCompactArray, ShortListsUpToSixtyThreeTransitionsThenFullRows) {
    for (int fanout : {1, 6, 7, 63, 64}) {
        Machine m(Fanout(fanout));
        uint32_t root_header = m.Header(0);
        EXPECT_TRUE(root_header & BNFA_FULL_ROW_BIT);
        EXPECT_EQ(root_header & BNFA_OFFSET_MASK, 0u);
        EXPECT_EQ(m.machine->compact[0], 0u);  // word 0: the state's number

        uint32_t x = m.StateAt("X");
        uint32_t header = m.Header(x);
        EXPECT_EQ((header & BNFA_MATCH_BIT) != 0, false);
        EXPECT_EQ(m.Fail(x), 0u);
        if (fanout < BNFA_FULL_ROW_MIN) {
            EXPECT_FALSE(header & BNFA_FULL_ROW_BIT);
            ASSERT_EQ(m.Count(x), static_cast<uint32_t>(fanout));
            for (int i = 1; i < fanout; i++) {  // ascending bytes
                EXPECT_LT(m.machine->compact[x + 2 + i - 1] >> 24,
                          m.machine->compact[x + 2 + i] >> 24);
            }
        } else {
            EXPECT_TRUE(header & BNFA_FULL_ROW_BIT);
            EXPECT_EQ(m.Count(x), 0u);
        }
        // Every leaf is a match state without transitions failing to the root,
        // and the search finds each one whichever way its list is searched.
        std::string text;
        for (int i = fanout - 1; i >= 0; i--) {
            uint32_t leaf = m.StateAt(std::string("X") + static_cast<char>(0x80 + i));
            EXPECT_EQ(m.Header(leaf), BNFA_MATCH_BIT) << i;
            text += std::string("X") + static_cast<char>(0x80 + i) + "X";
        }
        Recorder recorder;
        recorder.answer = -1;
        uint32_t state = 0;
        EXPECT_EQ(acbnfaScan(m.machine, Bytes(text), static_cast<int>(text.size()),
                             matcher_test::Record, &recorder, 0, &state),
                  fanout);
        // Layout size: root row, X's row or list, and two words per leaf.
        int x_words = fanout >= BNFA_FULL_ROW_MIN ? 256 : fanout;
        EXPECT_EQ(m.machine->compact_words, 2 + 256 + 2 + x_words + 2 * fanout);
    }
}

TEST(AcbnfaCompactArray, HeadersNameTheStateTheMatchBitAndTheFailState) {
    Machine m({"abc", "bcd"});
    uint32_t abc = m.StateAt("ABC");
    uint32_t bc = m.StateAt("BC");
    uint32_t bcd = m.StateAt("BCD");
    EXPECT_EQ(m.Header(abc), BNFA_MATCH_BIT | bc);  // no transitions, fails to bc
    EXPECT_EQ(m.Header(bc), (1u << 24) | 0u);       // one transition (d), fails to the root
    EXPECT_EQ(m.Header(bcd), BNFA_MATCH_BIT | 0u);
    // Word 0 indexes the state's match list.
    ASSERT_NE(m.machine->match_lists[m.machine->compact[abc]], nullptr);
    EXPECT_EQ(m.machine->match_lists[m.machine->compact[bc]], nullptr);
}

TEST(AcbnfaFailStates, OptimizationSkipsFailStatesBoundToFailAgain) {
    // xa fails to a.  xa lists b and c, a lists only b: from xa a fail step
    // to a can only fail again, so optimized xa fails straight to a's fail
    // state, the root.  xab fails to ab; neither has transitions, so xab
    // covers ab and skips to ab's fail state, the root too.
    for (bool optimize : {false, true}) {
        Machine m({"ab", "xab", "xac"}, optimize);
        EXPECT_EQ(m.Fail(m.StateAt("XA")), optimize ? 0u : m.StateAt("A"));
        EXPECT_EQ(m.Fail(m.StateAt("XAB")), optimize ? 0u : m.StateAt("AB"));
        Recorder recorder;
        recorder.answer = -1;
        uint32_t state = 0;
        std::string text = "xabxacab";
        EXPECT_EQ(acbnfaScan(m.machine, Bytes(text), static_cast<int>(text.size()),
                             matcher_test::Record, &recorder, 0, &state),
                  3);
    }
    // A state that lacks a byte its fail state has keeps that fail state.
    Machine kept({"ab", "ac", "xa"}, true);
    EXPECT_EQ(kept.Fail(kept.StateAt("XA")), kept.StateAt("A"));
}

TEST(AcbnfaRows, ClassesFoldCaseAndTheRowsAreCountedAsTransitions) {
    // Depth 3 gives every state of abcd but the last a row; depth 0 only the
    // root.  The compact array is the same either way, so the difference in
    // the counter the information box shows as transitions is that of the
    // rows: an entry per class and a compact offset per row, and an encoded
    // state per deep state the rows name (a and b from the root alone, abcd
    // from abc).  With the default rows the machine has the prefix filter
    // too, counted with the rows.
    struct Shape {
        int depth;
        bool wide;
        int entry_bytes;
        int rows;
        int targets;
    };
    const Shape shapes[] = {{0, false, 2, 1, 2}, {3, false, 2, 6, 1}, {3, true, 4, 6, 1}};
    int root_only_memory = 0;
    for (const Shape& shape : shapes) {
        acbnfaSetRowShape(shape.depth, shape.wide);
        FilterUse use(AcbnfaFilterUse::kWhereFits);
        Machine m({"abcd", "bX"});
        acbnfaSetRowShape(-1, false);
        const AcbnfaMachine* machine = m.machine;
        EXPECT_EQ(machine->class_count, 6);  // a b c d x, and every other byte
        EXPECT_EQ(machine->classes['a'], machine->classes['A']);
        EXPECT_EQ(machine->classes['x'], machine->classes['X']);
        EXPECT_NE(machine->classes['a'], machine->classes['b']);
        EXPECT_EQ(machine->classes['e'], 0);
        EXPECT_EQ(machine->classes[0xe1], 0);  // no fold outside ASCII
        EXPECT_EQ(machine->row_entry_bytes, shape.entry_bytes);
        EXPECT_EQ(machine->row_count, shape.rows);  // root, a, ab, abc, b, bx
        EXPECT_EQ(machine->row_target_count, shape.targets);
        EXPECT_EQ(machine->transition_memory, 0);
        EXPECT_EQ(machine->fail_state_memory, 0);
        int row_memory =
            shape.rows * (machine->class_count * shape.entry_bytes + 4) + 4 * shape.targets;
        ASSERT_EQ(machine->prefix_filter != nullptr, shape.depth == BNFA_ROW_DEPTH);
        if (machine->prefix_filter != nullptr) {
            row_memory += BNFA_PREFIX_FILTER_BYTES +
                          static_cast<int>(sizeof(AcbnfaPrefix) << machine->prefix_bits);
        }
        if (shape.depth == 0) {
            root_only_memory = machine->compact_memory - row_memory;
        } else {
            EXPECT_EQ(machine->compact_memory - row_memory, root_only_memory);
        }
        Recorder recorder;
        recorder.answer = -1;
        uint32_t state = 0;
        std::string text = "xabcdbxabc";
        EXPECT_EQ(acbnfaScan(m.machine, Bytes(text), static_cast<int>(text.size()),
                             matcher_test::Record, &recorder, 0, &state),
                  2);
    }
}

// A text long enough to be walked in lanes, with matches inside lanes,
// across each lane boundary and into the bytes walked alone after them:
// every report comes in text order, and a positive answer stops the search
// at the report that gives it; the same through the prefix filter.  The
// pattern's bytes after its fourth lie in no row's class, so its deep steps
// and their fails see bytes of class 0.
TEST(AcbnfaScan, LongTextsReportInTextOrderAndStopWhereAsked) {
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filtered" : "in lanes");
        FilterUse use(filtered ? AcbnfaFilterUse::kWhereFits : AcbnfaFilterUse::kNever);
        Machine m({"abcdwxyz"});
        EXPECT_EQ(m.machine->prefix_filter != nullptr, filtered);
        EXPECT_EQ(m.machine->class_count, 5);
        EXPECT_EQ(m.machine->classes['w'], 0);
        // "abcdwxy." fails one byte short; a block of "abcdwxyz" matches.  The
        // text is 1,507 bytes: four lanes of 376 and three bytes after them.
        std::string text = "xyz";
        std::vector<int> indexes;
        for (int block = 0; block < 188; block++) {
            bool match = block == 1 || block == 46 || block == 93 || block == 140 || block >= 186;
            text += match ? "abcdwxyz" : "abcdwxy.";
            if (match) {
                indexes.push_back(3 + 8 * block);
            }
        }
        for (int stop = -1; stop < static_cast<int>(indexes.size()); stop++) {
            Recorder recorder;
            recorder.answer = -1;  // so that every visit of the one match state reports
            recorder.stop_at = stop;
            uint32_t state = 0;
            int reports = acbnfaScan(m.machine, Bytes(text), static_cast<int>(text.size()),
                                     matcher_test::Record, &recorder, 0, &state);
            size_t expected = stop < 0 ? indexes.size() : static_cast<size_t>(stop) + 1;
            EXPECT_EQ(reports, static_cast<int>(expected)) << "stop " << stop;
            ASSERT_EQ(recorder.reports.size(), expected) << "stop " << stop;
            for (size_t i = 0; i < expected; i++) {
                EXPECT_EQ(recorder.reports[i].index, indexes[i]) << "stop " << stop;
            }
            if (stop >= 0) {
                EXPECT_EQ(state, m.StateAt("ABCDWXYZ"));
            }
        }
    }
}

// Through the filter a deep state's step waits where the state has no
// transition for the byte and fails to a shallow state; it is taken where
// a candidate needs it.  In "aaaa" followed by more a's, each step from the
// match state "aaaa" waits and comes back to it: the queued mode must not
// offer it again, nor the immediate one report it again.  The texts also
// take steps along "aaaab..." and out of it, and end on a waiting step.
TEST(AcbnfaScan, StepsThatWaitGiveTheStatesOfAWalkOfEveryByte) {
    const std::vector<std::string> patterns = {"aaaa", "aaaabcdefg", "bcd", "xaaa"};
    const std::vector<std::string> texts = {
        "aaaaaaaa", "zzaaaaaaaabcdefgaaaa", "aaaabcdeaaaab", "xaaaaaxaaaa", "aaaabcdefgbcda",
    };
    for (const std::string& text : texts) {
        for (int immediate : {1, 0}) {
            std::vector<std::vector<int>> runs;
            std::vector<uint64_t> inserts;
            for (AcbnfaFilterUse filter : {AcbnfaFilterUse::kNever, AcbnfaFilterUse::kWhereFits}) {
                FilterUse use(filter);
                Machine m(patterns);
                EXPECT_EQ(m.machine->prefix_filter != nullptr,
                          filter == AcbnfaFilterUse::kWhereFits);
                m.machine->immediate = immediate;
                MultiSearchQueueStats stats = {};
                m.machine->queue.stats = &stats;
                Recorder recorder;
                uint32_t state = 0;
                acbnfaScan(m.machine, Bytes(text), static_cast<int>(text.size()),
                           matcher_test::Record, &recorder, 0, &state);
                std::vector<int> run;
                for (const matcher_test::Report& report : recorder.reports) {
                    run.insert(run.end(), {report.head_pattern, report.index});
                }
                run.push_back(static_cast<int>(state));
                runs.push_back(run);
                inserts.push_back(stats.inserts);
            }
            EXPECT_EQ(runs[1], runs[0]) << text << (immediate ? " immediate" : " queued");
            EXPECT_EQ(inserts[1], inserts[0]) << text << (immediate ? " immediate" : " queued");
        }
    }
}

// `count` patterns of four bytes with distinct first four, then `extra`.
std::vector<std::string> Prefixes(int count, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> patterns;
    for (int i = 0; i < count; i++) {
        patterns.push_back({static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26 % 26),
                            static_cast<char>('a' + i / 676), 'z'});
    }
    patterns.insert(patterns.end(), extra.begin(), extra.end());
    return patterns;
}

// The filter is built only where a search through it reports what a walk of
// every byte reports: at most four distinct short patterns (folded alike
// counts once), and the default rows; and by default only where its skips
// pay, between 256 and 4,681 distinct prefix hashes.
TEST(AcbnfaPrefixFilter, BuiltOnlyWhereItFitsAndPays) {
    const std::vector<std::string> four_short = {"ab", "AB", "c", "xyz", "q", "Q", ""};
    const std::vector<std::string> five_short = {"ab", "c", "xyz", "q", "r"};
    struct Shape {
        const char* name;
        std::vector<std::string> patterns;
        int depth;
        AcbnfaFilterUse use;
        bool built;
        int shorts;
    };
    const Shape shapes[] = {
        {"300 prefixes", Prefixes(300), BNFA_ROW_DEPTH, AcbnfaFilterUse::kWherePays, true, 0},
        {"3 prefixes", Prefixes(3), BNFA_ROW_DEPTH, AcbnfaFilterUse::kWherePays, false, 0},
        {"3 prefixes anyway", Prefixes(3), BNFA_ROW_DEPTH, AcbnfaFilterUse::kWhereFits, true, 0},
        {"6,000 prefixes", Prefixes(6000), BNFA_ROW_DEPTH, AcbnfaFilterUse::kWherePays, false, 0},
        {"6,000 prefixes anyway", Prefixes(6000), BNFA_ROW_DEPTH, AcbnfaFilterUse::kWhereFits, true,
         0},
        {"four short", Prefixes(300, four_short), BNFA_ROW_DEPTH, AcbnfaFilterUse::kWherePays, true,
         4},
        {"five short", Prefixes(300, five_short), BNFA_ROW_DEPTH, AcbnfaFilterUse::kWhereFits,
         false, 0},
        {"shallow rows", Prefixes(3), 2, AcbnfaFilterUse::kWhereFits, false, 0},
    };
    for (const Shape& shape : shapes) {
        acbnfaSetRowShape(shape.depth, false);
        FilterUse use(shape.use);
        Machine m(shape.patterns);
        acbnfaSetRowShape(-1, false);
        EXPECT_EQ(m.machine->prefix_filter != nullptr, shape.built) << shape.name;
        EXPECT_EQ(m.machine->short_count, shape.shorts) << shape.name;
    }
}

// Makes a machine whose allocation number `failing` (from 0) fails; answers whether
// every step succeeded.
bool BuildFailing(long failing, const std::vector<std::string>& patterns, AcbnfaMachine** out) {
    acbnfaFailAllocation(failing);
    AcbnfaMachine* machine = acbnfaNew(nullptr, matcher_test::FreeSet, matcher_test::FreeSet);
    *out = machine;
    bool ok = machine != nullptr;
    for (size_t n = 0; ok && n < patterns.size(); n++) {
        ok = acbnfaAddPattern(machine, Bytes(patterns[n]), static_cast<int>(patterns[n].size()), 0,
                              0, matcher_test::UserData(static_cast<int>(n))) == 0;
    }
    ok = ok && acbnfaCompile(machine, matcher_test::AddToSet, matcher_test::AddToSet) == 0;
    acbnfaFailAllocation(-1);
    return ok;
}

// Over a machine without the prefix filter and one with it.
TEST(AcbnfaCompile, RunningOutOfMemoryAnywhereFailsTheCompile) {
    for (const auto& [patterns, text] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"he", "she", "his", "hers", "e", "rs"}, "ushershishe"},
             {{"hers", "shell", "he"}, "ushershellshe"}}) {
        FilterUse use(AcbnfaFilterUse::kWhereFits);
        Machine full(patterns);
        Recorder want;
        want.answer = -1;
        uint32_t state = 0;
        int want_reports = acbnfaScan(full.machine, Bytes(text), static_cast<int>(text.size()),
                                      matcher_test::Record, &want, 0, &state);
        ASSERT_GT(want_reports, 0);

        bool succeeded = false;
        for (long failing = 0; !succeeded; failing++) {
            AcbnfaMachine* machine = nullptr;
            succeeded = BuildFailing(failing, patterns, &machine);
            if (machine != nullptr) {
                // Either a whole machine or one that finds nothing: never a
                // machine that silently lost patterns.
                machine->immediate = 1;
                Recorder got;
                got.answer = -1;
                int reports = acbnfaScan(machine, Bytes(text), static_cast<int>(text.size()),
                                         matcher_test::Record, &got, 0, &state);
                EXPECT_EQ(reports, succeeded ? want_reports : 0) << "failing " << failing;
                for (size_t i = 0; succeeded && i < got.reports.size() && i < want.reports.size();
                     i++) {
                    EXPECT_EQ(got.reports[i].patterns, want.reports[i].patterns)
                        << "failing " << failing << " report " << i;
                    EXPECT_EQ(got.reports[i].index, want.reports[i].index);
                }
            }
            acbnfaDestroy(machine);  // whatever was built is released (the sanitizer checks)
            ASSERT_LT(failing, 10000);
        }
    }
}

}  // namespace
