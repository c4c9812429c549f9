// The string finder service, called through its table's slots as a loaded
// library calls it: numbered handles, standalone instances, what the match
// callback receives, and indexes a library gets wrong.
#include "kvutil/string_finder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvutil/bnfa_search.h"
#include "matcher_owner.h"

namespace {

using matcher_test::Bytes;

const StringFinderApi& api = string_finder_api;

struct Found {
    intptr_t id;
    long index;
    bool operator==(const Found&) const = default;
};

std::vector<Found> found;
const void* searched_text = nullptr;

int RecordFound(void* user_data, void* tree, int index, void* search_data, void* negated_list) {
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(negated_list, nullptr);
    EXPECT_EQ(search_data, searched_text);  // the text itself
    found.push_back({reinterpret_cast<intptr_t>(user_data), index});
    return 0;
}

std::vector<Found> Find(int index, const std::string& text, int confine) {
    found.clear();
    searched_text = text.data();
    int reports =
        api.find(index, Bytes(text), static_cast<unsigned>(text.size()), confine, RecordFound);
    EXPECT_EQ(reports, static_cast<int>(found.size()));
    return found;
}

class StringFinderTest : public testing::Test {
  protected:
    void TearDown() override { api.free_all(); }
};

TEST_F(StringFinderTest, HandlesComeFreeOnlyOnceReleased) {
    ASSERT_EQ(api.init(0), 0);
    EXPECT_EQ(api.get_handle(), -1);

    ASSERT_EQ(api.init(4), 0);  // every entry has a matcher and is in use
    EXPECT_EQ(api.get_handle(), -1);
    EXPECT_EQ(api.release_handle(0), -1);  // never released
    EXPECT_EQ(api.release_handle(4), -1);
    EXPECT_EQ(api.release_handle(2), 0);
    EXPECT_EQ(api.release_handle(2), -1);  // no longer in use
    EXPECT_EQ(api.get_handle(), 2);
    EXPECT_EQ(api.get_handle(), -1);
    // The entry handed out has no matcher until reinit gives it one.
    EXPECT_EQ(api.add_pattern(2, Bytes("abc"), 3, 7), -1);
    ASSERT_EQ(api.reinit(2), 0);
    ASSERT_EQ(api.add_pattern(2, Bytes("abc"), 3, 7), 0);
    ASSERT_EQ(api.compile(2), 0);
    EXPECT_EQ(Find(2, "xxabc", 0), (std::vector<Found>{{7, 2}}));
    // Freeing a matcher keeps the entry in use.
    api.free_matcher(2);
    EXPECT_EQ(api.get_handle(), -1);
    EXPECT_EQ(api.release_handle(2), 0);

    api.free_all();
    EXPECT_EQ(api.get_handle(), -1);
    EXPECT_EQ(api.release_handle(1), -1);
}

TEST_F(StringFinderTest, FindsCaseInsensitivelyAndHandsTheSignedId) {
    ASSERT_EQ(api.init(1), 0);
    ASSERT_EQ(api.add_pattern(0, Bytes("needle"), 6, -2), 0);
    ASSERT_EQ(api.add_pattern(0, Bytes("hay"), 3, 0x7fffffff), 0);
    ASSERT_EQ(api.compile(0), 0);
    EXPECT_EQ(Find(0, "HAYSTACK NEEDLE", 0), (std::vector<Found>{{0x7fffffff, 0}, {-2, 9}}));
}

TEST_F(StringFinderTest, ConfineSearchesOnlyTheLongestPatternsLength) {
    ASSERT_EQ(api.init(1), 0);
    ASSERT_EQ(api.add_pattern(0, Bytes("abc"), 3, 1), 0);
    ASSERT_EQ(api.add_pattern(0, Bytes("vwxyz"), 5, 2), 0);
    ASSERT_EQ(api.add_pattern(0, Bytes("def"), 3, 3), 0);
    ASSERT_EQ(api.compile(0), 0);
    std::string text(100, '.');
    text.replace(0, 3, "abc");
    text.replace(3, 3, "def");  // across the fifth byte: cut off when confined
    text.replace(95, 5, "vwxyz");
    EXPECT_EQ(Find(0, text, 1), (std::vector<Found>{{1, 0}}));
    EXPECT_EQ(Find(0, text, 0), (std::vector<Found>{{1, 0}, {3, 3}, {2, 95}}));
    // A text no longer than the longest pattern is searched whole.
    EXPECT_EQ(Find(0, "vwxyz", 1), (std::vector<Found>{{2, 0}}));
}

TEST_F(StringFinderTest, InstancesIgnoreAnAbsentInstance) {
    StringFinderHandle* instance = api.instance_new();
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(instance->matcher, nullptr);
    EXPECT_EQ(instance->in_use, 1u);
    api.instance_add_pattern(instance, Bytes("ab"), 2, 5);
    api.instance_add_pattern(instance, Bytes("abcd"), 4, 6);
    EXPECT_EQ(instance->longest, 4u);
    api.instance_compile(instance);
    found.clear();
    std::string text = "xxabcd ab";
    searched_text = text.data();
    EXPECT_EQ(api.instance_find(instance, Bytes(text), 9, 0, RecordFound), 3);
    EXPECT_EQ(found, (std::vector<Found>{{5, 2}, {6, 2}, {5, 7}}));
    found.clear();
    EXPECT_EQ(api.instance_find(instance, Bytes(text), 9, 1, RecordFound), 1);  // "xxab"
    EXPECT_EQ(found, (std::vector<Found>{{5, 2}}));
    api.instance_free(instance);

    api.instance_free(nullptr);
    api.instance_add_pattern(nullptr, Bytes("ab"), 2, 5);
    api.instance_compile(nullptr);
    EXPECT_EQ(api.instance_find(nullptr, Bytes("ab"), 2, 0, RecordFound), 0);
}

TEST_F(StringFinderTest, IndexesOutsideTheTableTouchNothing) {
    ASSERT_EQ(api.init(2), 0);
    for (int index : {-1, 2, 1000}) {
        EXPECT_EQ(api.add_pattern(index, Bytes("ab"), 2, 1), -1);
        EXPECT_EQ(api.compile(index), -1);
        EXPECT_EQ(api.find(index, Bytes("ab"), 2, 0, RecordFound), 0);
        EXPECT_EQ(api.reinit(index), -1);
        EXPECT_EQ(api.release_handle(index), -1);
        api.free_matcher(index);
    }
    // An entry without matcher: nothing to add to, compile or search.
    api.free_matcher(1);
    EXPECT_EQ(api.add_pattern(1, Bytes("ab"), 2, 1), -1);
    EXPECT_EQ(api.compile(1), -1);
    EXPECT_EQ(api.find(1, Bytes("ab"), 2, 0, RecordFound), 0);
    EXPECT_EQ(api.reinit(1), 0);  // its normal way back
    EXPECT_EQ(api.add_pattern(1, Bytes("ab"), 2, 1), 0);
}

TEST_F(StringFinderTest, InitStopsAtTheFirstMatcherThatCannotBeMade) {
    // The third matcher's machine record fails.
    acbnfaFailAllocation(2);
    EXPECT_EQ(api.init(4), -1);
    acbnfaFailAllocation(-1);
    // The entries from the failed one on stay empty and free.
    EXPECT_EQ(api.get_handle(), 2);
    EXPECT_EQ(api.get_handle(), 3);
    EXPECT_EQ(api.get_handle(), -1);
    EXPECT_EQ(api.add_pattern(1, Bytes("ab"), 2, 1), 0);  // made before the failure
}

}  // namespace
