// MultiSearch front end: handles of every method, counters, AC-BNFA's two
// reporting modes, the callbacks between owner and matcher, and the
// print-outs.
#include "kvutil/mpse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvutil/acsmx2.h"
#include "kvutil/bnfa_search.h"
#include "kvutil/lowmem.h"
#include "matcher_owner.h"

namespace {

using matcher_test::Bytes;
using matcher_test::Handle;
using matcher_test::Indexes;
using matcher_test::PatternSet;
using matcher_test::Recorder;
using matcher_test::ScopedConfig;
using matcher_test::UserData;

TEST(MultiSearchNew, EveryMethodButFiveHasAMatcher) {
    for (unsigned method = 0; method <= 14; method++) {
        MultiSearch* handle = MultiSearchNew(method, 0, nullptr, nullptr, nullptr);
        bool none = method == 0 || method == 1 || method == 3 || method == 5 || method == 14;
        EXPECT_EQ(handle == nullptr, none) << "method " << method;
        if (handle != nullptr) {
            EXPECT_EQ(handle->method, method);
        }
        // The queued methods report through the queue, with index 0.
        EXPECT_EQ(MultiSearchQueued(method),
                  method == MPSE_AC_BNFA_Q || method == MPSE_AC_FULL_Q || method == MPSE_LOWMEM_Q)
            << "method " << method;
        MultiSearchFree(handle);
    }
    // Each method gets its matcher in the mode it names.
    auto bnfa = [](unsigned method) {
        MultiSearch* handle = MultiSearchNew(method, 0, nullptr, nullptr, nullptr);
        int immediate = static_cast<AcbnfaMachine*>(handle->engine)->immediate;
        MultiSearchFree(handle);
        return immediate;
    };
    EXPECT_EQ(bnfa(MPSE_AC_BNFA), 1);
    EXPECT_EQ(bnfa(MPSE_AC_BNFA_Q), 0);
    const std::pair<unsigned, int> formats[] = {{MPSE_AC_FULL, ACSMX2_FULL},
                                                {MPSE_AC_SPARSE, ACSMX2_SPARSE},
                                                {MPSE_AC_BANDED, ACSMX2_BANDED},
                                                {MPSE_AC_SPARSE_BANDS, ACSMX2_SPARSE_BANDS},
                                                {MPSE_AC_FULL_Q, ACSMX2_FULL_Q}};
    for (auto [method, format] : formats) {
        MultiSearch* handle = MultiSearchNew(method, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(static_cast<Acsmx2Machine*>(handle->engine)->format, format);
        MultiSearchFree(handle);
    }
    for (auto [method, queued] : {std::pair{MPSE_LOWMEM_NQ, 0}, std::pair{MPSE_LOWMEM_Q, 1}}) {
        MultiSearch* handle = MultiSearchNew(method, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(static_cast<LowmemTrie*>(handle->engine)->queue_flag, queued);
        MultiSearchFree(handle);
    }
    MultiSearchFree(nullptr);
    EXPECT_EQ(MultiSearchPatternCount(nullptr), 0);
}

TEST(MultiSearchSetOption, ReachesCompressStatesAndTheFailStateOptimization) {
    for (unsigned method : matcher_test::kAllMethods) {
        MultiSearch* handle = MultiSearchNew(method, 0, nullptr, nullptr, nullptr);
        MultiSearchSetOption(handle, 1);
        if (method == MPSE_AC_BNFA || method == MPSE_AC_BNFA_Q) {
            EXPECT_EQ(static_cast<AcbnfaMachine*>(handle->engine)->optimize_fail_states, 1);
        } else if (matcher_test::IsOptimized(method)) {
            bool full = method == MPSE_AC_FULL || method == MPSE_AC_FULL_Q;
            EXPECT_EQ(static_cast<Acsmx2Machine*>(handle->engine)->compress_states, full ? 1 : 0)
                << "method " << method;
        }
        MultiSearchFree(handle);
    }
}

TEST(MultiSearchScan, CountsSearchedBytesPerHandleAndGlobally) {
    MultiSearchResetTotalBytes();
    Handle counted(MPSE_AC_BNFA, {"x"}, false);
    MultiSearch* global = MultiSearchNew(MPSE_AC_BNFA_Q, 1, nullptr, nullptr, nullptr);
    ASSERT_NE(global, nullptr);
    ASSERT_EQ(MultiSearchAddPattern(global, Bytes("x"), 1, 0, 0, 0, 0, nullptr, 0), 0);
    ASSERT_EQ(MultiSearchCompile(global, nullptr, nullptr), 0);
    uint32_t state = 0;
    Recorder recorder;
    EXPECT_EQ(MultiSearchScan(global, Bytes("abcde"), 5, matcher_test::Record, &recorder, &state),
              0);
    EXPECT_EQ(MultiSearchScan(global, Bytes(""), 0, matcher_test::Record, &recorder, &state), 0);
    // A negative length is refused without touching the counters.
    EXPECT_EQ(MultiSearchScan(global, Bytes("x"), -3, matcher_test::Record, &recorder, &state), 0);
    counted.Scan("abc", 0);
    EXPECT_EQ(global->bytes_searched, 5u);
    EXPECT_EQ(counted.get()->bytes_searched, 3u);
    EXPECT_EQ(MultiSearchTotalBytes(), 5u);  // the first handle does not count globally
    MultiSearchResetTotalBytes();
    EXPECT_EQ(MultiSearchTotalBytes(), 0u);
    EXPECT_TRUE(recorder.reports.empty());
    MultiSearchFree(global);
}

// The documented overlap, repeat and fold cases of the immediate mode.
TEST(MultiSearchScan, ImmediateModeReportsEveryMatchStateAsDocumented) {
    struct Row {
        std::vector<std::string> patterns;
        std::string text;
        int answer;
        std::vector<int> indexes;
    };
    const Row rows[] = {
        // After abc, a state without transitions, the search continues at bc.
        {{"abc", "bcd"}, "abcd", 0, {0, 1}},
        // Answer 0 keeps a repeated state quiet; -1 reports it every time.
        {{"aa"}, "aaaa", 0, {0}},
        {{"aa"}, "aaaa", -1, {0, 1, 2}},
        // Passing through the root does not forget the last reported state.
        {{"aa"}, "aaXaa", 0, {0}},
        {{"aa"}, "aaXaa", -1, {0, 3}},
        // Patterns and text are folded whatever nocase says.
        {{"HeLLo"}, "say hello, HELLO", -1, {4, 11}},
        // The head of a state's list is its fail state's pattern: bc at 1.
        {{"abc", "bc"}, "abc", -1, {1}},
        {{"x"}, "", -1, {}},
    };
    for (const Row& row : rows) {
        for (bool optimize : {false, true}) {
            Handle handle(MPSE_AC_BNFA, row.patterns, optimize);
            ASSERT_TRUE(handle.ok());
            int result = -1;
            Recorder recorder = handle.Scan(row.text, row.answer, &result);
            EXPECT_EQ(Indexes(recorder), row.indexes) << row.text << " optimize " << optimize;
            EXPECT_EQ(result, static_cast<int>(row.indexes.size()));
        }
    }
}

TEST(MultiSearchScan, APositiveAnswerStopsTheSearch) {
    for (unsigned method : matcher_test::kAllMethods) {
        Handle handle(method, {"ab", "cd", "ef"}, false);
        ASSERT_TRUE(handle.ok());
        int result = -1;
        Recorder recorder = handle.Scan("ab cd ef", 1, &result);
        EXPECT_EQ(result, 1) << "method " << method;
        ASSERT_EQ(recorder.reports.size(), 1u) << "method " << method;
        EXPECT_EQ(recorder.reports[0].head_pattern, 0);
    }
    // The immediate mode writes the state it stopped in.
    Handle handle(MPSE_AC_BNFA, {"ab"}, false);
    Recorder recorder;
    recorder.answer = 1;
    uint32_t state = 0;
    EXPECT_EQ(
        MultiSearchScan(handle.get(), Bytes("xxab"), 4, matcher_test::Record, &recorder, &state),
        1);
    const auto* machine = static_cast<const AcbnfaMachine*>(handle.get()->engine);
    EXPECT_NE(state, 0u);
    EXPECT_TRUE(machine->compact[state + 1] & BNFA_MATCH_BIT);
}

// The immediate automata (standard, the four optimized formats, AC-BNFA)
// report each match state once per visit, through its list head.
TEST(MultiSearchScan, EveryImmediateAutomatonReportsTheSameMatchStates) {
    struct Expected {
        int head;
        int index;
        PatternSet patterns;
        bool operator==(const Expected&) const = default;
    };
    struct Row {
        std::vector<std::string> patterns;
        std::string text;
        std::vector<Expected> reports;
    };
    const Row rows[] = {
        // abc's state lists bc first (copied from its fail state): bc's user
        // data and index, a tree over both.
        {{"abc", "bc"}, "xabcx", {{1, 2, {0, 1}}}},
        // A text ending in a match state reports it once, in the loop or after.
        {{"abc", "bc"}, "xabc", {{1, 2, {0, 1}}}},
        // she's state lists he first; the index follows he's length.
        {{"he", "she", "his", "hers"}, "ushers", {{0, 2, {0, 1}}, {3, 2, {3}}}},
        {{"hers"}, "HeRs", {{0, 0, {0}}}},
        {{"abc", "bcd"}, "abcd", {{0, 0, {0}}, {1, 1, {1}}}},
    };
    for (const Row& row : rows) {
        for (unsigned method : {MPSE_AC_STD, MPSE_AC_FULL, MPSE_AC_SPARSE, MPSE_AC_BANDED,
                                MPSE_AC_SPARSE_BANDS, MPSE_AC_BNFA}) {
            for (int nocase : {0, 1}) {
                Handle handle(method, row.patterns, nocase != 0, {}, nocase);
                ASSERT_TRUE(handle.ok());
                int result = -1;
                Recorder recorder = handle.Scan(row.text, 0, &result);
                std::vector<Expected> got;
                for (const auto& report : recorder.reports) {
                    got.push_back({report.head_pattern, report.index, report.patterns});
                }
                EXPECT_TRUE(got == row.reports) << row.text << " method " << method;
                EXPECT_EQ(result, static_cast<int>(row.reports.size()));
            }
        }
    }
}

// 33 one-byte patterns give 33 distinct match states in a row.
std::vector<std::string> DistinctBytes(int count) {
    std::vector<std::string> patterns;
    for (int i = 0; i < count; i++) {
        patterns.push_back(std::string(1, static_cast<char>('0' + i)));
    }
    return patterns;
}

TEST(MultiSearchScan, QueuedModeFlushesAtThirtyTwoDistinctStatesAndAtTheEnd) {
    std::string all;
    for (int i = 0; i < 33; i++) {
        all += static_cast<char>('0' + i);
    }
    const matcher_test::QueuedSearch searches[] = {
        // One flush of 32 at the fill-up, the 33rd at the end; flushes counts
        // the fill-ups of the search so far at each flush.
        {all, 33, 33, 33, 2, 32},
        // A state reached again before the flush is reported once.
        {"0102", 3, 4, 3, 0, 3},
        // Staying in one state offers its head once.
        {"1111111", 1, 1, 1, 0, 1},
        {"", 0, 0, 0, 0, 0},
    };
    Handle handle(MPSE_AC_BNFA_Q, DistinctBytes(33), false);
    ASSERT_TRUE(handle.ok());
    for (const auto& search : searches) {
        matcher_test::CheckQueuedSearch(handle, search);
    }
}

TEST(MultiSearchScan, QueuedModeStopsInTheFlushThatAsks) {
    Handle handle(MPSE_AC_BNFA_Q, DistinctBytes(33), false);
    std::string text;
    for (int i = 0; i < 33; i++) {
        text += static_cast<char>('0' + i);
    }
    ScopedConfig config;
    Recorder recorder;
    recorder.stop_at = 31;  // the last head of the first flush
    uint32_t state = 0;
    EXPECT_EQ(
        MultiSearchScan(handle.get(), Bytes(text), 33, matcher_test::Record, &recorder, &state), 1);
    EXPECT_EQ(recorder.reports.size(), 32u);
    // Stopping in the final flush answers 1 as well.
    Recorder at_end;
    at_end.stop_at = 32;
    EXPECT_EQ(MultiSearchScan(handle.get(), Bytes(text), 33, matcher_test::Record, &at_end, &state),
              1);
    EXPECT_EQ(at_end.reports.size(), 33u);
}

// Records every build call as (pattern or -1, slot kind).
struct BuildCall {
    int pattern;
    bool negated_slot;
    bool operator==(const BuildCall&) const = default;
};
std::vector<BuildCall> build_calls;
int RecordBuild(void* user_data, void** slot) {
    build_calls.push_back({user_data ? matcher_test::PatternOf(user_data) : -1, false});
    return matcher_test::AddToSet(user_data, slot);
}
int RecordNegated(void* user_data, void** slot) {
    build_calls.push_back({matcher_test::PatternOf(user_data), true});
    return matcher_test::AddToSet(user_data, slot);
}

TEST(MultiSearchCompile, AttachesEveryPatternOfAStateInListOrderThenFinishes) {
    // Added in this order: c (0), bc (1, negated), abc (2), then abc again
    // without user data.  In the Aho-Corasick machines state abc lists bc,
    // c (copied from bc's list in reverse), then its own abc entries, and
    // states go in number order: the abc chain (a 1, ab 2, abc 3), then b 4,
    // bc 5, then c 6.
    const std::vector<BuildCall> automaton = {
        {1, true},  {0, false},  {2, false},  {-1, false},  // abc
        {0, false}, {1, true},   {-1, false},               // bc
        {0, false}, {-1, false},                            // c
    };
    // The trie: each node its own patterns, root entries in byte order.
    const std::vector<BuildCall> trie = {
        {2, false}, {-1, false},  // abc
        {1, true},  {-1, false},  // bc
        {0, false}, {-1, false},  // c
    };
    for (unsigned method : matcher_test::kAllMethods) {
        MultiSearch* handle =
            MultiSearchNew(method, 0, nullptr, matcher_test::FreeSet, matcher_test::FreeSet);
        const char* patterns[] = {"c", "bc", "abc", "abc"};
        const int negated[] = {0, 1, 0, 0};
        for (int n = 0; n < 4; n++) {
            void* user_data = n < 3 ? UserData(n) : nullptr;
            ASSERT_EQ(MultiSearchAddPattern(handle, Bytes(patterns[n]),
                                            static_cast<int>(strlen(patterns[n])), 1, 0, 0,
                                            negated[n], user_data, 0),
                      0);
        }
        EXPECT_EQ(MultiSearchPatternCount(handle), 4);
        build_calls.clear();
        ASSERT_EQ(MultiSearchCompile(handle, RecordBuild, RecordNegated), 0);
        EXPECT_EQ(build_calls, matcher_test::IsLowmem(method) ? trie : automaton)
            << "method " << method;
        MultiSearchFree(handle);

        // Without both callbacks nothing is attached.
        MultiSearch* one_callback = MultiSearchNew(method, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(MultiSearchAddPattern(one_callback, Bytes("abc"), 3, 0, 0, 0, 0, UserData(0), 0),
                  0);
        build_calls.clear();
        ASSERT_EQ(MultiSearchCompile(one_callback, RecordBuild, nullptr), 0);
        EXPECT_TRUE(build_calls.empty());
        MultiSearchFree(one_callback);
    }
}

int user_frees = 0;
int tree_frees = 0;
int negated_frees = 0;
void CountUserFree(void*) {
    user_frees++;
}
void CountTreeFree(void** slot) {
    tree_frees++;
    matcher_test::FreeSet(slot);
}
void CountNegatedFree(void** slot) {
    negated_frees++;
    matcher_test::FreeSet(slot);
}

TEST(MultiSearchFree, ReleasesEveryUserDataAndEveryFilledSlot) {
    for (unsigned method : matcher_test::kAllMethods) {
        for (bool compile : {true, false}) {
            user_frees = tree_frees = negated_frees = 0;
            MultiSearch* handle =
                MultiSearchNew(method, 0, CountUserFree, CountTreeFree, CountNegatedFree);
            struct {
                const char* bytes;
                int negated;
                bool has_user_data;
            } patterns[] = {{"ab", 0, true}, {"b", 1, true}, {"cd", 0, false}, {"xy", 1, true}};
            int n = 0;
            for (const auto& pattern : patterns) {
                void* user_data = pattern.has_user_data ? UserData(n) : nullptr;
                ASSERT_EQ(MultiSearchAddPattern(handle, Bytes(pattern.bytes),
                                                static_cast<int>(strlen(pattern.bytes)), 0, 0, 0,
                                                pattern.negated, user_data, 0),
                          0);
                n++;
            }
            if (compile) {
                ASSERT_EQ(
                    MultiSearchCompile(handle, matcher_test::AddToSet, matcher_test::AddToSet), 0);
            }
            MultiSearchFree(handle);
            // Each present user data once, compiled or not.
            EXPECT_EQ(user_frees, 3) << "method " << method << " compiled " << compile;
            // Trees: only ab's (cd has no user data).  Negated lists: b, xy,
            // and in the automata ab's, which holds the entry copied from b.
            EXPECT_EQ(tree_frees, compile ? 1 : 0);
            EXPECT_EQ(negated_frees, !compile                         ? 0
                                     : matcher_test::IsLowmem(method) ? 2
                                                                      : 3)
                << "method " << method;
        }
    }
}

TEST(MultiSearchCompile, RefusesASecondCompileAndLatePatterns) {
    for (unsigned method : matcher_test::kAllMethods) {
        Handle handle(method, {"abc"}, false);
        ASSERT_TRUE(handle.ok());
        EXPECT_EQ(MultiSearchCompile(handle.get(), nullptr, nullptr), -1);
        EXPECT_EQ(MultiSearchAddPattern(handle.get(), Bytes("x"), 1, 0, 0, 0, 0, nullptr, 0), -1);
        EXPECT_EQ(MultiSearchPatternCount(handle.get()), 1);
        ScopedConfig config;
        EXPECT_EQ(handle.Scan("abc", -1).reports.size(), 1u)  // still searches as compiled
            << "method " << method;

        MultiSearch* empty = MultiSearchNew(method, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(MultiSearchAddPattern(empty, nullptr, 3, 0, 0, 0, 0, nullptr, 0), -1);
        EXPECT_EQ(MultiSearchAddPattern(empty, Bytes("x"), -1, 0, 0, 0, 0, nullptr, 0), -1);
        EXPECT_EQ(MultiSearchPatternCount(empty), 0);
        // No patterns: nothing is ever reported.
        ASSERT_EQ(MultiSearchCompile(empty, nullptr, nullptr), 0);
        uint32_t state = 0;
        Recorder recorder;
        EXPECT_EQ(
            MultiSearchScan(empty, Bytes("anything"), 8, matcher_test::Record, &recorder, &state),
            0);
        EXPECT_TRUE(recorder.reports.empty());
        MultiSearchFree(empty);
    }
    MultiSearch* empty = MultiSearchNew(MPSE_AC_BNFA, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(MultiSearchCompile(empty, nullptr, nullptr), 0);
    EXPECT_EQ(static_cast<AcbnfaMachine*>(empty->engine)->state_count, 1);  // the root alone
    MultiSearchFree(empty);
}

// The information box of one machine, in kilobytes, with the counters the
// machine keeps.
std::string ExpectedBox(const AcbnfaMachine* m, const char* header_line) {
    double memory = m->record_memory + m->pattern_memory + m->transition_memory +
                    m->match_list_memory + m->fail_state_memory + m->compact_memory;
    char text[1024];
    snprintf(text, sizeof text,
             "%s"
             "| Patterns         : %d\n| Pattern Chars    : %d\n| Num States       : %d\n"
             "| Num Match States : %d\n| Memory           :   %.2fKbytes\n"
             "|   Patterns       :   %.2fK\n|   Match Lists    :   %.2fK\n"
             "|   Transitions    :   %.2fK\n+-------------------------------------------------\n",
             header_line, m->pattern_count, m->max_states, m->state_count, m->match_state_count,
             memory / 1024, m->pattern_memory / 1024.0, m->match_list_memory / 1024.0,
             m->compact_memory / 1024.0);
    return text;
}

TEST(MultiSearchPrintInfo, PrintsTheMachinesBoxAndTheSummary) {
    ScopedConfig config;
    MultiSearchInitSummary();
    testing::internal::CaptureStderr();
    MultiSearchPrintSummary(MPSE_AC_BNFA);  // nothing compiled yet: nothing
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    Handle first(MPSE_AC_BNFA, {"abc", "bcd"}, false);
    Handle second(MPSE_AC_BNFA_Q, {"xyz"}, false);
    const auto* machine = static_cast<const AcbnfaMachine*>(first.get()->engine);
    EXPECT_EQ(machine->pattern_count, 2);
    EXPECT_EQ(machine->max_states, 7);
    EXPECT_EQ(machine->state_count, 7);
    EXPECT_EQ(machine->match_state_count, 2);
    EXPECT_EQ(machine->transition_memory, 0);  // the lists are gone after the compile
    EXPECT_EQ(machine->fail_state_memory, 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(MultiSearchPrintInfo(first.get()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              ExpectedBox(machine, "+-[AC-BNFA Search Info]------------------------------\n"));

    // The summary adds both machines up.
    const auto* other = static_cast<const AcbnfaMachine*>(second.get()->engine);
    AcbnfaMachine sum{};
    for (const AcbnfaMachine* m : {machine, other}) {
        sum.pattern_count += m->pattern_count;
        sum.max_states += m->max_states;
        sum.state_count += m->state_count;
        sum.match_state_count += m->match_state_count;
        sum.record_memory += m->record_memory;
        sum.pattern_memory += m->pattern_memory;
        sum.match_list_memory += m->match_list_memory;
        sum.compact_memory += m->compact_memory;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(MultiSearchPrintSummary(MPSE_AC_BNFA_Q), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              ExpectedBox(&sum,
                          "+-[AC-BNFA Search Info Summary]------------------------------\n"
                          "| Instances        : 2\n"));
    MultiSearchInitSummary();
}

TEST(MultiSearchPrintInfo, SwitchesToMegabytesAboveOneMegabyte) {
    ScopedConfig config;
    std::vector<std::string> patterns;
    // Pattern records alone pass a megabyte.
    for (int i = 0; i < 30000; i++) {
        patterns.push_back("p" + std::to_string(i * 7919) + "q");
    }
    Handle handle(MPSE_AC_BNFA, patterns, false);
    ASSERT_TRUE(handle.ok());
    testing::internal::CaptureStderr();
    MultiSearchPrintInfo(handle.get());
    std::string box = testing::internal::GetCapturedStderr();
    EXPECT_NE(box.find("| Memory           :   "), std::string::npos);
    EXPECT_NE(box.find("Mbytes\n|   Patterns       :   "), std::string::npos) << box;
    EXPECT_NE(box.find("M\n|   Transitions    :   "), std::string::npos) << box;
}

TEST(MultiSearchPrintQueueStats, PrintsOnlyOnceAQueueHeldSomething) {
    ScopedConfig config;
    testing::internal::CaptureStderr();
    MultiSearchPrintQueueStats(&config.config().mpse_queue_stats);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The three queued matchers share the configuration's statistics.
    config.config().mpse_queue_stats = {7, 2, 40, 30};
    testing::internal::CaptureStderr();
    MultiSearchPrintQueueStats(&config.config().mpse_queue_stats);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "lowmem: queue size     = 7, max  = 32\n"
              "lowmem: queue flushes  = 2\n"
              "lowmem: queue inserts  = 40\n"
              "lowmem: queue uinserts = 30\n"
              "ac-bnfa: queue size     = 7, max = 32\n"
              "ac-bnfa: queue flushes  = 2\n"
              "ac-bnfa: queue inserts  = 40\n"
              "ac-bnfa: queue uinserts = 30\n"
              "mpse: queue size     = 7, max possible = 32\n"
              "mpse: queue flushes  = 2 \n"
              "mpse: queue inserts  = 40 \n"
              "mpse: queue uinserts = 30 \n");
}

TEST(MultiSearchPrintInfo, OnlyTheTrieHasNoInformation) {
    for (unsigned method : matcher_test::kAllMethods) {
        if (method == MPSE_AC_BNFA || method == MPSE_AC_BNFA_Q) {
            continue;  // their box is shown above
        }
        Handle handle(method, {"abc"}, false);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(MultiSearchPrintInfo(handle.get()), matcher_test::IsLowmem(method) ? 1 : 0)
            << "method " << method;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

}  // namespace
