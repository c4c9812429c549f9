// The low-memory keyword trie: its reports (one per start position and
// distinct folded pattern), the skip table, the queued mode, long texts, the
// memory line of the summary, and allocations that fail.
#include "kvutil/lowmem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvutil/mpse.h"
#include "matcher_owner.h"

namespace {

using matcher_test::Bytes;
using matcher_test::Handle;
using matcher_test::PatternSet;
using matcher_test::Recorder;
using matcher_test::ScopedConfig;

const LowmemTrie* Trie(const Handle& handle) {
    return static_cast<const LowmemTrie*>(handle.get()->engine);
}

struct Expected {
    int head;
    int index;
    PatternSet patterns;
    bool operator==(const Expected&) const = default;
};

std::vector<Expected> Reports(const Recorder& recorder) {
    std::vector<Expected> reports;
    for (const auto& report : recorder.reports) {
        reports.push_back({report.head_pattern, report.index, report.patterns});
    }
    return reports;
}

TEST(LowmemScan, ReportsEveryDistinctPatternAtItsStart) {
    struct Row {
        std::vector<std::string> patterns;
        std::string text;
        std::vector<Expected> reports;
    };
    const Row rows[] = {
        // Walks from each start: she at 1, then he and hers at 2, shorter first.
        {{"he", "she", "his", "hers"}, "ushers", {{1, 1, {1}}, {0, 2, {0}}, {3, 2, {3}}}},
        // Equal folded patterns end at one node; the first added heads it.
        {{"Foo", "fOO"}, "xFoO", {{0, 1, {0, 1}}}},
        {{"hers"}, "HeRs", {{0, 0, {0}}}},
        // Skips: the window moves 0 -> 2 (a), a walk at 2 finds abcd, then d
        // moves it past the end.
        {{"abcd", "xyz"}, "..abcd", {{0, 2, {0}}}},
        // A pattern reaching past the text's end is never reported, with or
        // without skips.
        {{"abcd", "xyz"}, "..abc", {}},
        {{"abcd", "ab"}, "xxabc", {{1, 2, {1}}}},
        {{"abcd", "xyz"}, "abcdxy", {{0, 0, {0}}}},
    };
    for (const Row& row : rows) {
        for (int nocase : {0, 1}) {
            Handle handle(MPSE_LOWMEM_NQ, row.patterns, false, {}, nocase);
            ASSERT_TRUE(handle.ok());
            int result = -1;
            Recorder recorder = handle.Scan(row.text, 0, &result);
            EXPECT_TRUE(Reports(recorder) == row.reports) << row.text;
            EXPECT_EQ(result, static_cast<int>(row.reports.size()));
        }
    }
}

TEST(LowmemCompile, SkipTableComesFromTheShortestPattern) {
    Handle handle(MPSE_LOWMEM_NQ, {"abcd", "XYZ"}, false);
    ASSERT_TRUE(handle.ok());
    const LowmemTrie* trie = Trie(handle);
    EXPECT_EQ(trie->shortest, 3);
    for (int byte = 0; byte < LOWMEM_ALPHABET_SIZE; byte++) {
        int want = 3;
        switch (byte) {
            case 'a':
            case 'x':
                want = 2;
                break;
            case 'b':
            case 'y':
                want = 1;
                break;
            case 'c':
            case 'z':
                want = 0;
                break;
        }
        EXPECT_EQ(trie->skip[byte], want) << "byte " << byte;
    }
    // An empty pattern is refused.
    EXPECT_EQ(MultiSearchAddPattern(handle.get(), Bytes(""), 0, 0, 0, 0, 0, nullptr, 0), -1);
}

TEST(LowmemScan, QueuedModeFoldsHeadsWithinAWindowOfThirtyTwo) {
    std::vector<std::string> patterns;
    std::string all;
    for (int i = 0; i < 33; i++) {
        all += static_cast<char>('0' + i);
        patterns.push_back(std::string(1, all.back()));
    }
    const matcher_test::QueuedSearch searches[] = {
        {all, 33, 33, 33, 2, 32},
        // Every walk offers its head, repeats within the window fold.
        {"0102", 3, 4, 3, 0, 3},
        {"1111111", 1, 7, 1, 0, 1},
        {"", 0, 0, 0, 0, 0},
    };
    Handle handle(MPSE_LOWMEM_Q, patterns, false);
    ASSERT_TRUE(handle.ok());
    for (const auto& search : searches) {
        matcher_test::CheckQueuedSearch(handle, search);
    }
    // A stop in the flush at the fill-up, or in the final one, answers 1.
    for (const std::string& text : {all, std::string("12")}) {
        ScopedConfig config;
        int result = -1;
        Recorder recorder = handle.Scan(text, 1, &result);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(recorder.reports.size(), 1u);
    }
}

// Beyond the fold buffer the immediate search folds as it reads; the walks
// start anew at every position, so a match anywhere is found.
TEST(LowmemScan, TextsLongerThanTheFoldBufferAreSearchedWhole) {
    const int size = LOWMEM_TEXT_BUFFER_SIZE;
    for (const std::vector<std::string>& patterns :
         {std::vector<std::string>{"abc"}, std::vector<std::string>{"abc", "q"}}) {
        std::string text(size + 100, '.');
        const int starts[] = {0, size - 2, size + 97};
        for (int start : starts) {
            text.replace(static_cast<size_t>(start), 3, "AbC");
        }
        for (unsigned method : {MPSE_LOWMEM_NQ, MPSE_LOWMEM_Q}) {
            Handle handle(method, patterns, false);
            ScopedConfig config;
            Recorder recorder = handle.Scan(text, 0);
            ASSERT_EQ(recorder.reports.size(), method == MPSE_LOWMEM_NQ ? 3u : 1u);
            if (method == MPSE_LOWMEM_NQ) {
                for (size_t i = 0; i < 3; i++) {
                    EXPECT_EQ(recorder.reports[i].index, starts[i]);
                }
            }
        }
    }
}

std::string Summary(unsigned method) {
    ScopedConfig config;
    testing::internal::CaptureStderr();
    EXPECT_EQ(MultiSearchPrintSummary(method), 0);
    return testing::internal::GetCapturedStderr();
}

// Fills the byte count to `target` with patterns of a trie never compiled:
// a pattern of length n costs its record and two copies of n bytes.
void FillMemoryTo(MultiSearch* handle, uint32_t target) {
    const uint32_t record = sizeof(LowmemPattern);
    const std::string chunk(4096, 'x');
    while (target - lowmemMemoryUsed() > 2 * (record + 2 * 4096)) {
        MultiSearchAddPattern(handle, Bytes(chunk), 4096, 0, 0, 0, 0, nullptr, 0);
    }
    uint32_t rest = target - lowmemMemoryUsed();
    ASSERT_EQ((rest - record) % 2, 0u);
    std::string last((rest - record) / 2, 'y');
    MultiSearchAddPattern(handle, Bytes(last), static_cast<int>(last.size()), 0, 0, 0, 0, nullptr,
                          0);
    ASSERT_EQ(lowmemMemoryUsed(), target);
}

TEST(LowmemSummary, PrintsTheMemoryInDecimalUnits) {
    struct Row {
        uint32_t bytes;
        const char* line;
    };
    const Row rows[] = {
        {1000000, "[ LowMem Search-Method Memory Used : 1000 KBytes ]\n"},
        {1500000, "[ LowMem Search-Method Memory Used : 1.5 MBytes ]\n"},
        {20000, "[ LowMem Search-Method Memory Used : 20 KBytes ]\n"},
    };
    for (const Row& row : rows) {
        for (unsigned method : {MPSE_LOWMEM_NQ, MPSE_LOWMEM_Q}) {
            MultiSearchInitSummary();
            EXPECT_EQ(Summary(method), "");  // nothing allocated yet
            MultiSearch* handle = MultiSearchNew(method, 0, nullptr, nullptr, nullptr);
            FillMemoryTo(handle, row.bytes);
            EXPECT_EQ(Summary(method), row.line);
            MultiSearchFree(handle);
            EXPECT_EQ(lowmemMemoryUsed(), row.bytes);  // releases do not count
        }
    }
    MultiSearchInitSummary();
}

// Makes a trie whose allocation number `failing` (from 0) fails; answers
// whether every step succeeded.
bool BuildFailing(long failing, const std::vector<std::string>& patterns, MultiSearch** out) {
    lowmemFailAllocation(failing);
    MultiSearch* handle =
        MultiSearchNew(MPSE_LOWMEM_NQ, 0, nullptr, matcher_test::FreeSet, matcher_test::FreeSet);
    *out = handle;
    bool ok = handle != nullptr;
    for (size_t n = 0; ok && n < patterns.size(); n++) {
        int count = MultiSearchPatternCount(handle);
        ok = MultiSearchAddPattern(handle, Bytes(patterns[n]), static_cast<int>(patterns[n].size()),
                                   0, 0, 0, 0, matcher_test::UserData(static_cast<int>(n)), 0) == 0;
        EXPECT_EQ(MultiSearchPatternCount(handle), ok ? count + 1 : count);
    }
    ok = ok && MultiSearchCompile(handle, matcher_test::AddToSet, matcher_test::AddToSet) == 0;
    lowmemFailAllocation(-1);
    return ok;
}

TEST(LowmemCompile, RunningOutOfMemoryAnywhereGivesNoneOrMinusOne) {
    const std::vector<std::string> patterns = {"he", "she", "his", "hers"};
    const std::string text = "ushershishe";
    Handle whole(MPSE_LOWMEM_NQ, patterns, false);
    size_t want = whole.Scan(text, -1).reports.size();
    ASSERT_EQ(want, 6u);
    bool succeeded = false;
    for (long failing = 0; !succeeded; failing++) {
        MultiSearch* handle = nullptr;
        succeeded = BuildFailing(failing, patterns, &handle);
        EXPECT_EQ(handle == nullptr, failing == 0);
        if (handle != nullptr) {
            // Either the whole trie or one that finds nothing.
            Recorder got;
            got.answer = -1;
            uint32_t state = 0;
            MultiSearchScan(handle, Bytes(text), static_cast<int>(text.size()),
                            matcher_test::Record, &got, &state);
            EXPECT_EQ(got.reports.size(), succeeded ? want : 0u) << "failing " << failing;
        }
        MultiSearchFree(handle);  // whatever was built is released (the sanitizer checks)
        ASSERT_LT(failing, 1000);
    }
}

}  // namespace
