// The standard Aho-Corasick matcher: empty patterns, the state it leaves
// behind, and texts longer than its fold buffer.
#include "kvutil/acsm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvutil/mpse.h"
#include "matcher_owner.h"

namespace {

using matcher_test::Bytes;
using matcher_test::Handle;
using matcher_test::Indexes;
using matcher_test::PatternSet;
using matcher_test::Recorder;

const AcsmMachine* Machine(const Handle& handle) {
    return static_cast<const AcsmMachine*>(handle.get()->engine);
}

TEST(AcsmCompile, AnEmptyPatternEndsInTheRootAndReachesEveryState) {
    Handle handle(MPSE_AC_STD, {"", "b"}, false);
    ASSERT_TRUE(handle.ok());
    Recorder recorder = handle.Scan("abc", -1);
    EXPECT_EQ(Indexes(recorder), (std::vector<int>{1, 2, 3}));
    // b's state lists the empty pattern first: its tree covers both.
    ASSERT_EQ(recorder.reports.size(), 3u);
    EXPECT_EQ(recorder.reports[1].head_pattern, 0);
    EXPECT_EQ(recorder.reports[1].patterns, (PatternSet{0, 1}));

    // No patterns: one state, the root, looping to itself.
    Handle empty(MPSE_AC_STD, {}, false);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(Machine(empty)->max_states, 1);
    EXPECT_EQ(Machine(empty)->state_count, 0);
    for (int next : Machine(empty)->states[0].next_state) {
        ASSERT_EQ(next, 0);
    }
    EXPECT_TRUE(empty.Scan("anything", -1).reports.empty());
}

TEST(AcsmScan, AStopLeavesTheReportedStateInTheStateArgument) {
    Handle handle(MPSE_AC_STD, {"ab"}, false);
    Recorder recorder;
    recorder.answer = 1;
    uint32_t state = 0;
    EXPECT_EQ(
        MultiSearchScan(handle.get(), Bytes("xxabab"), 6, matcher_test::Record, &recorder, &state),
        1);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].index, 2);
    EXPECT_EQ(state, 2u);  // a 1, ab 2
    EXPECT_NE(Machine(handle)->states[state].match_list, nullptr);
}

// Texts beyond the fold buffer are searched in pieces with the state and the
// position carried across, so a match across a cut is found where it is.
TEST(AcsmScan, TextsLongerThanTheFoldBufferLoseNothingAtTheCuts) {
    const int cut = ACSM_TEXT_BUFFER_SIZE;
    std::string text(2 * cut + 100, '.');
    const int starts[] = {0, cut - 2, 2 * cut - 1, 2 * cut + 97};
    for (int start : starts) {
        text.replace(static_cast<size_t>(start), 3, "AbC");
    }
    Handle handle(MPSE_AC_STD, {"abc"}, false);
    Recorder recorder = handle.Scan(text, -1);
    EXPECT_EQ(Indexes(recorder), std::vector<int>(std::begin(starts), std::end(starts)));
}

}  // namespace
