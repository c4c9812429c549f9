// Checked allocation: growth rules, zero sizes and running out of memory.
#include "xalloc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/run_program.h"

namespace {

TEST(CheckedAllocation, ReallocToZeroFreesAndReturnsNothing) {
    void* block = checked_malloc(16);
    EXPECT_EQ(checked_realloc(block, 0), nullptr);  // LeakSanitizer sees the free
}

TEST(CheckedAllocation, GrowStartsAt128AndGrowsByHalf) {
    size_t size = 0;
    void* block = checked_grow(nullptr, &size);
    EXPECT_EQ(size, 128u);
    block = checked_grow(block, &size);
    EXPECT_EQ(size, 192u);
    free(block);
    size = 10;
    block = checked_grow(nullptr, &size);  // no block: the size is kept
    EXPECT_EQ(size, 10u);
    free(block);
}

TEST(CheckedAllocation, CopiesAndZeroFills) {
    char* text = checked_strdup("abc");
    EXPECT_STREQ(text, "abc");
    free(text);
    auto* zeros = static_cast<unsigned char*>(checked_zalloc(8));
    EXPECT_EQ(memcmp(zeros, "\0\0\0\0\0\0\0\0", 8), 0);
    free(zeros);
    auto* copy = static_cast<char*>(checked_memdup("a\0b", 3));
    EXPECT_EQ(memcmp(copy, "a\0b", 3), 0);
    free(copy);
    free(checked_calloc(4, 4));
}

TEST(CheckedAllocationDeathTest, GrowingPastTwoThirdsOfTheAddressSpaceEndsTheProgram) {
    size_t size = SIZE_MAX / 3 * 2;
    char dummy;
    EXPECT_EXIT(checked_grow(&dummy, &size), testing::ExitedWithCode(1), "memory exhausted");
}

TEST(CheckedAllocation, ExhaustionReportsAndExitsWithTheProgramsStatus) {
    fileutils_test::RunOptions options;
    // The address sanitizer would otherwise report the huge request itself.
    options.env = {{"ASAN_OPTIONS", "allocator_may_return_null=1:detect_leaks=0"}};
    auto result = fileutils_test::run_program(PROBE_BINARY, {"probe", "alloc-huge"}, options);
    EXPECT_EQ(result.status, 3);
    // The sanitizer's allocator may add a warning line of its own first.
    EXPECT_THAT(result.err, testing::EndsWith("probe: memory exhausted\n"));
    EXPECT_EQ(result.err.find("probe:"), result.err.rfind("probe:"));
}

}  // namespace
