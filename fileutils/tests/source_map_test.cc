// The hard-link source map: first copies, repeated sources, forgetting, and
// equal inode numbers on different devices.  The map is one per process, so
// one test covers it.
#include "source_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SourceMapTest, RemembersFirstCopyPerInodeAndDevice) {
    srcmap_init();
    EXPECT_EQ(srcmap_remember("dst/a", 42, 1), nullptr);
    const char* earlier = srcmap_remember("dst/b", 42, 1);
    ASSERT_NE(earlier, nullptr);
    EXPECT_STREQ(earlier, "dst/a");
    EXPECT_STREQ(srcmap_lookup(42, 1), "dst/a");

    // The same inode number on another device is another file.
    EXPECT_EQ(srcmap_remember("dst/c", 42, 2), nullptr);
    EXPECT_STREQ(srcmap_lookup(42, 2), "dst/c");
    EXPECT_STREQ(srcmap_lookup(42, 1), "dst/a");

    srcmap_forget(7, 1);  // never remembered: nothing happens
    EXPECT_STREQ(srcmap_lookup(42, 1), "dst/a");
    srcmap_forget(42, 1);
    EXPECT_EQ(srcmap_lookup(42, 1), nullptr);
    EXPECT_STREQ(srcmap_lookup(42, 2), "dst/c");
    EXPECT_EQ(srcmap_remember("dst/d", 42, 1), nullptr);
    EXPECT_STREQ(srcmap_lookup(42, 1), "dst/d");
}

}  // namespace
