// The optimized Aho-Corasick matcher: state-size narrowing, the rows of each
// storage format, Full-Q's queue, the summary print-out and compiles that
// cannot allocate.
#include "kvutil/acsmx2.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvutil/mpse.h"
#include "matcher_owner.h"

namespace {

using matcher_test::Bytes;
using matcher_test::Handle;
using matcher_test::PatternSet;
using matcher_test::Recorder;
using matcher_test::Report;
using matcher_test::ScopedConfig;

Acsmx2Machine* Machine(const Handle& handle) {
    return static_cast<Acsmx2Machine*>(handle.get()->engine);
}

std::vector<uint32_t> Row(const Handle& handle, int state, size_t elements) {
    const auto* row = static_cast<const uint32_t*>(Machine(handle)->rows[state]);
    return std::vector<uint32_t>(row, row + elements);
}

TEST(Acsmx2Compile, CompressStatesNarrowsFullRowsWhileStateNumbersFit) {
    struct Case {
        int states;  // root included
        bool compress;
        int state_size;
    };
    const Case cases[] = {
        {254, true, 1}, {255, true, 2}, {65534, true, 2}, {65535, true, 4}, {254, false, 4},
    };
    for (const Case& c : cases) {
        for (unsigned method : {MPSE_AC_FULL, MPSE_AC_FULL_Q}) {
            MultiSearchInitSummary();
            // One pattern of states - 1 bytes makes a chain of that many states.
            std::string pattern(static_cast<size_t>(c.states - 1), 'a');
            Handle handle(method, {pattern}, c.compress);
            ASSERT_TRUE(handle.ok());
            const Acsmx2Machine* machine = Machine(handle);
            EXPECT_EQ(machine->state_count, c.states);
            EXPECT_EQ(machine->state_size, c.state_size) << c.states << " states";
            const Acsmx2Summary* summary = acsmx2SummaryCounters();
            const Acsmx2Memory* memory = acsmx2MemoryCounters();
            EXPECT_EQ(summary->instances_1byte, c.compress && c.state_size == 1 ? 1u : 0u);
            EXPECT_EQ(summary->instances_2byte, c.compress && c.state_size == 2 ? 1u : 0u);
            EXPECT_EQ(summary->instances_4byte, c.compress && c.state_size == 4 ? 1u : 0u);
            int narrow_rows = c.state_size == 1   ? memory->rows_1byte
                              : c.state_size == 2 ? memory->rows_2byte
                                                  : memory->rows_4byte;
            EXPECT_EQ(narrow_rows, memory->rows);
            // The deepest state's number survives the narrowing: the match
            // ends there, and a text that leaves the chain at once finds it.
            ScopedConfig config;
            Recorder recorder = handle.Scan("b" + pattern + "a", -1);
            ASSERT_EQ(recorder.reports.size(), method == MPSE_AC_FULL ? 2u : 1u);
            EXPECT_EQ(recorder.reports[0].index, method == MPSE_AC_FULL ? 1 : 0);
        }
    }
    MultiSearchInitSummary();
}

TEST(Acsmx2Compile, RowsOfEachFormat) {
    constexpr uint32_t kNoBand = 0xffffffff;
    // Added in this order the patterns get states from the last one up.
    struct Case {
        unsigned method;
        std::vector<std::string> patterns;
        int state;
        std::vector<uint32_t> row;
    };
    const Case cases[] = {
        // Banded: the band from the first to the last transition, the three
        // missing ones between them stored as 0.
        {MPSE_AC_BANDED, {"A", "E"}, 0, {ACSMX2_BANDED, 0, 5, 0x41, 2, 0, 0, 0, 1}},
        {MPSE_AC_BANDED, {}, 0, {ACSMX2_BANDED, 0, 0, kNoBand}},
        // Sparse-Bands: ten missing transitions stay inside a band, eleven
        // start a new one.
        {MPSE_AC_SPARSE_BANDS,
         {"\x0a", "\x15", "\x28"},
         0,
         {ACSMX2_SPARSE_BANDS, 0, 2, 12, 10, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 40, 1}},
        {MPSE_AC_SPARSE_BANDS,
         {"\x0a", "\x16"},
         0,
         {ACSMX2_SPARSE_BANDS, 0, 2, 1, 10, 2, 1, 22, 1}},
        // Sparse: pairs in ascending byte order; a state completed from the
        // root lists the root's transitions too (its match flag is set).
        {MPSE_AC_SPARSE, {"za", "a"}, 1, {ACSMX2_SPARSE, 1, 2, 'A', 1, 'Z', 2}},
    };
    for (const Case& c : cases) {
        Handle handle(c.method, c.patterns, false);
        ASSERT_TRUE(handle.ok());
        EXPECT_EQ(Row(handle, c.state, c.row.size()), c.row) << "method " << c.method;
    }
    // The Sparse root is always a full row, even for a single transition.
    Handle sparse(MPSE_AC_SPARSE, {"a"}, false);
    std::vector<uint32_t> root = Row(sparse, 0, ACSMX2_FULL_ROW_ELEMENTS);
    std::vector<uint32_t> expected(ACSMX2_FULL_ROW_ELEMENTS, 0);
    expected[ACSMX2_ROW_HEADER + 'A'] = 1;
    EXPECT_EQ(root, expected);
    EXPECT_EQ(Row(sparse, 1, 5), (std::vector<uint32_t>{ACSMX2_SPARSE, 1, 1, 'A', 1}));
}

TEST(Acsmx2Compile, OnlyFullFormatsReleaseTheFailStates) {
    for (unsigned method :
         {MPSE_AC_FULL, MPSE_AC_SPARSE, MPSE_AC_BANDED, MPSE_AC_SPARSE_BANDS, MPSE_AC_FULL_Q}) {
        MultiSearchInitSummary();
        Handle handle(method, {"abc", "bcd"}, false);
        bool full = method == MPSE_AC_FULL || method == MPSE_AC_FULL_Q;
        EXPECT_EQ(Machine(handle)->fail_states == nullptr, full);
        EXPECT_EQ(acsmx2MemoryCounters()->fail_states,
                  full ? 0 : 7 * static_cast<int>(sizeof(int)));
        EXPECT_EQ(acsmx2MemoryCounters()->transitions, 0);  // the lists go after the compile
    }
    MultiSearchInitSummary();
}

std::string DistinctBytes(int count) {
    std::string bytes;
    for (int i = 0; i < count; i++) {
        bytes += static_cast<char>('0' + i);
    }
    return bytes;
}

std::vector<std::string> OneBytePatterns(const std::string& bytes) {
    std::vector<std::string> patterns;
    for (char byte : bytes) {
        patterns.push_back(std::string(1, byte));
    }
    return patterns;
}

// Full-Q offers the state before each byte and the final state: every visit
// counts as an insert.
TEST(Acsmx2Scan, FullQueuedFoldsVisitsIntoOneReportPerWindow) {
    struct Case {
        std::vector<std::string> patterns;
        matcher_test::QueuedSearch search;
    };
    const std::string distinct = DistinctBytes(32);
    const Case cases[] = {
        // One state reached 40 times: one report, in the final flush.
        {{"a"}, {std::string(40, 'a'), 1, 40, 1, 0, 1}},
        // 32 distinct states, the last byte leaving them: one flush of 32
        // during the search and an empty final flush, which adds the running
        // fill-up count to flushes again.
        {OneBytePatterns(distinct), {distinct + "!", 32, 32, 32, 2, 32}},
        // The 32nd state is the final one: offered only after the loop.
        {OneBytePatterns(distinct), {distinct, 32, 32, 32, 1, 32}},
        {{"a"}, {"", 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        for (bool compress : {false, true}) {
            matcher_test::CheckQueuedSearch(Handle(MPSE_AC_FULL_Q, c.patterns, compress), c.search);
        }
    }
    // A stop asked for in a flush, during the search or at its end, answers 1.
    Handle handle(MPSE_AC_FULL_Q, OneBytePatterns(distinct), true);
    for (const std::string& text : {distinct + "!", distinct}) {
        ScopedConfig config;
        int result = -1;
        Recorder recorder = handle.Scan(text, 1, &result);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(recorder.reports.size(), 1u);
    }
}

TEST(Acsmx2Scan, BandedStoresTheFinalStateOnlyWhenAskedToStop) {
    Handle handle(MPSE_AC_BANDED, {"ab"}, false);
    for (int answer : {0, 1}) {
        Recorder recorder;
        recorder.answer = answer;
        uint32_t state = 0;
        EXPECT_EQ(
            MultiSearchScan(handle.get(), Bytes("xab"), 3, matcher_test::Record, &recorder, &state),
            1);
        EXPECT_EQ(state, answer == 1 ? 2u : 0u);  // 2: the state ending in ab
    }
    // The other formats store the state they end in.
    for (unsigned method : {MPSE_AC_FULL, MPSE_AC_SPARSE, MPSE_AC_SPARSE_BANDS}) {
        Handle other(method, {"ab"}, false);
        Recorder recorder;
        uint32_t state = 0;
        MultiSearchScan(other.get(), Bytes("xab"), 3, matcher_test::Record, &recorder, &state);
        EXPECT_EQ(state, 2u) << "method " << method;
    }
}

// The Full loops report the state before each byte and the one after the
// last; the Sparse loops the state after each byte.  An empty pattern ends
// in the root and in every state's list, so each loop reports every step.
TEST(Acsmx2Scan, AnEmptyPatternIsReportedAtEveryStepOfTheLoop) {
    const std::pair<unsigned, std::vector<int>> cases[] = {
        {MPSE_AC_FULL, {0, 1, 2}},
        {MPSE_AC_BANDED, {0, 1, 2}},
        {MPSE_AC_SPARSE, {1, 2}},
        {MPSE_AC_SPARSE_BANDS, {1, 2}},
    };
    for (const auto& [method, indexes] : cases) {
        Handle handle(method, {"", "b"}, false);
        Recorder recorder = handle.Scan("ab", -1);
        EXPECT_EQ(matcher_test::Indexes(recorder), indexes) << "method " << method;
        for (const Report& report : recorder.reports) {
            EXPECT_EQ(report.head_pattern, 0);
        }
    }
}

// The summary's memory lines, from the counters, in the unit they say.
std::string MemoryLines(bool megabytes, bool compress) {
    const Acsmx2Memory& m = *acsmx2MemoryCounters();
    float unit = megabytes ? 1048576.0f : 1024.0f;
    auto value = [unit](int64_t bytes) {
        return static_cast<double>(static_cast<float>(bytes) / unit);
    };
    std::string lines;
    char line[128];
    auto add = [&](const char* format, int64_t bytes) {
        snprintf(line, sizeof line, format, value(bytes));
        lines += line;
    };
    add(megabytes ? "| Memory (MB)       : %.2f\n" : "| Memory (KB)       : %.2f\n", m.total);
    add(megabytes ? "|   Patterns        : %.2f\n" : "|   Pattern         : %.2f\n", m.patterns);
    add("|   Match Lists     : %.2f\n", m.match_lists);
    if (compress) {
        lines += "|   DFA\n";
        add("|     1 byte states : %.2f\n", m.rows_1byte);
        add("|     2 byte states : %.2f\n", m.rows_2byte);
        add("|     4 byte states : %.2f\n", m.rows_4byte);
    } else {
        add("|   DFA             : %.2f\n", m.rows);
    }
    return lines;
}

std::string Summary() {
    ScopedConfig config;  // messages need a configuration
    testing::internal::CaptureStderr();
    EXPECT_EQ(MultiSearchPrintSummary(MPSE_AC_FULL), 0);
    return testing::internal::GetCapturedStderr();
}

TEST(Acsmx2ShowSummary, PrintsEveryCompiledMachine) {
    MultiSearchInitSummary();
    EXPECT_EQ(Summary(), "");  // nothing compiled yet

    // abc and bcd: 7 states, 6 trie and 12 completing transitions, two
    // match states.  The rows and patterns are all that stays counted.
    Handle handle(MPSE_AC_FULL, {"abc", "bcd"}, false);
    const int pattern_bytes = 2 * static_cast<int>(sizeof(Acsmx2Pattern) + 2 * 4);
    const int match_list_bytes =
        7 * static_cast<int>(sizeof(void*)) + 2 * static_cast<int>(sizeof(Acsmx2Pattern));
    const int row_bytes = 7 * static_cast<int>(sizeof(void*) + 258 * sizeof(uint32_t));
    const Acsmx2Memory& memory = *acsmx2MemoryCounters();
    EXPECT_EQ(memory.patterns, pattern_bytes);
    EXPECT_EQ(memory.match_lists, match_list_bytes);
    EXPECT_EQ(memory.rows, row_bytes);
    EXPECT_EQ(memory.total, static_cast<int>(sizeof(Acsmx2Machine)) + pattern_bytes +
                                match_list_bytes + row_bytes);
    const std::string head =
        "+- [ Aho-Corasick Summary ] -------------------------------------\n"
        "| Storage Format    : Full \n"
        "| Finite Automaton  : DFA\n"
        "| Alphabet Size     : 256 Chars\n";
    const std::string counts =
        "| Characters        : 6\n"
        "| States            : 7\n"
        "| Transitions       : 18\n"
        "| State Density     : 1.0%\n"
        "| Patterns          : 2\n"
        "| Match States      : 2\n";
    const std::string foot = "+----------------------------------------------------------------\n";
    EXPECT_EQ(Summary(), head + "| Sizeof State      : 4 bytes\n| Instances         : 1\n" +
                             counts + MemoryLines(false, false) + foot);

    // With compress-states the last machine sets the layout; the counts add up.
    MultiSearchInitSummary();
    Handle first(MPSE_AC_FULL_Q, {"abc"}, true);
    Handle second(MPSE_AC_FULL_Q, {"bcd"}, true);
    std::string summary = Summary();
    EXPECT_NE(summary.find("| Storage Format    : Full-Q \n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("| Sizeof State      : Variable (1,2,4 bytes)\n"
                           "| Instances         : 2\n"
                           "|     1 byte states : 2\n"
                           "|     2 byte states : 0\n"
                           "|     4 byte states : 0\n"
                           "| Characters        : 6\n"
                           "| States            : 8\n"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find(MemoryLines(false, true) + foot), std::string::npos) << summary;
    MultiSearchInitSummary();
}

TEST(Acsmx2ShowSummary, SwitchesToMegabytesAtOneMegabyte) {
    // Patterns of a machine never compiled count in the memory, not in the
    // pattern count.
    for (int target : {1048574, 1048576}) {
        MultiSearchInitSummary();
        Handle compiled(MPSE_AC_SPARSE, {"abc", "bcd"}, false);
        MultiSearch* padding = MultiSearchNew(MPSE_AC_FULL, 0, nullptr, nullptr, nullptr);
        auto total = [] { return acsmx2MemoryCounters()->total; };
        // A pattern of length n costs its record and two copies of n + 1 bytes.
        const int record = static_cast<int>(sizeof(Acsmx2Pattern));
        const std::string chunk(4096, 'x');
        while (target - total() > 2 * (record + 2 * 4097)) {
            MultiSearchAddPattern(padding, Bytes(chunk), 4096, 0, 0, 0, 0, nullptr, 0);
        }
        auto rest = static_cast<int>(target - total());
        ASSERT_EQ((rest - record) % 2, 0);
        std::string last(static_cast<size_t>((rest - record) / 2 - 1), 'y');
        MultiSearchAddPattern(padding, Bytes(last), static_cast<int>(last.size()), 0, 0, 0, 0,
                              nullptr, 0);
        ASSERT_EQ(total(), target);
        std::string summary = Summary();
        EXPECT_NE(summary.find(target == 1048576
                                   ? "| Memory (MB)       : 1.00\n|   Patterns        : "
                                   : "| Memory (KB)       : 1024.00\n|   Pattern         : "),
                  std::string::npos)
            << summary;
        EXPECT_NE(summary.find("|   Fail States     : "), std::string::npos) << summary;
        EXPECT_NE(summary.find("| Patterns          : 2\n"), std::string::npos) << summary;
        MultiSearchFree(padding);
    }
    MultiSearchInitSummary();
}

// Compiles the patterns with allocation number `failing` (from 0) of `kind`
// failing; answers the compile's result.
int CompileFailing(unsigned method, Acsmx2MemoryKind kind, long failing,
                   const std::vector<std::string>& patterns, Handle** out) {
    acsmx2FailAllocation(kind, failing);
    *out = new Handle(method, patterns, true);
    acsmx2FailAllocation(kind, -1);
    return (*out)->ok() ? 0 : -1;
}

TEST(Acsmx2Compile, ATransitionOrRowThatCannotBeAllocatedFailsTheCompile) {
    const std::vector<std::string> patterns = {"abc", "bcd"};
    const std::string text = "xabcdabcx";
    struct Case {
        unsigned method;
        Acsmx2MemoryKind kind;
        long first;        // the first allocation of the kind that can fail
        long succeeds_at;  // allocations of the kind the compile makes
    };
    const Case cases[] = {
        // The list array (fatal) first, then the 6 trie nodes.
        {MPSE_AC_FULL, ACSMX2_MEM_TRANSITIONS, 1, 7},
        {MPSE_AC_SPARSE, ACSMX2_MEM_TRANSITIONS, 1, 7},
        {MPSE_AC_FULL, ACSMX2_MEM_ROWS, 0, 1},  // the block of all rows
        {MPSE_AC_SPARSE, ACSMX2_MEM_ROWS, 0, 7},
        {MPSE_AC_BANDED, ACSMX2_MEM_ROWS, 0, 7},
    };
    for (const Case& c : cases) {
        Handle whole(c.method, patterns, true);
        int want = static_cast<int>(whole.Scan(text, -1).reports.size());
        ASSERT_EQ(want, 3);
        for (long failing = c.first; failing <= c.succeeds_at; failing++) {
            Handle* handle = nullptr;
            int result = CompileFailing(c.method, c.kind, failing, patterns, &handle);
            EXPECT_EQ(result, failing < c.succeeds_at ? -1 : 0)
                << "method " << c.method << " kind " << c.kind << " failing " << failing;
            // Either the whole machine or one that finds nothing.
            EXPECT_EQ(static_cast<int>(handle->Scan(text, -1).reports.size()),
                      result == 0 ? want : 0);
            delete handle;  // whatever was built is released (the sanitizer checks)
        }
    }
}

TEST(Acsmx2CompileDeathTest, OtherAllocationsEndTheProcess) {
    struct Case {
        Acsmx2MemoryKind kind;
        long failing;
        const char* where;
    };
    // abc then bc: bc's entry, abc's entry, then abc takes a copy of bc's.
    const Case cases[] = {
        {ACSMX2_MEM_OTHER, 0, "acsmNew"},
        {ACSMX2_MEM_PATTERNS, 1, "acsmAddPattern"},
        {ACSMX2_MEM_TRANSITIONS, 0, "acsmCompile"},
        {ACSMX2_MEM_MATCH_LISTS, 0, "acsmCompile"},
        {ACSMX2_MEM_MATCH_LISTS, 1, "AddMatchListEntry"},
        {ACSMX2_MEM_MATCH_LISTS, 3, "CopyMatchListEntry"},
        {ACSMX2_MEM_FAIL_STATES, 0, "acsmCompile"},
        {ACSMX2_MEM_OTHER, 1, "queue_add"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                acsmx2FailAllocation(c.kind, c.failing);
                Handle handle(MPSE_AC_FULL, {"abc", "bc"}, false);
            },
            testing::ExitedWithCode(1), std::string("ACSM-No Memory: ") + c.where + "!")
            << c.where;
    }
}

}  // namespace
