// File-name splitting, joining and comparison, and the identity sets built on
// the comparison.
#include "fname.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "chash.h"
#include "fileset.h"
#include "support/interpose.h"
#include "support/temp_tree.h"

namespace {

TEST(FnameTest, LastComponentAndBaseLength) {
    struct Row {
        const char* name;
        const char* last;
        size_t base_length;
    };
    const Row rows[] = {
        {"//a//b//", "b//", 1}, {"a/b/", "b/", 1}, {"a/b", "b", 1},     {"abc", "abc", 3},
        {"/abc", "abc", 3},     {"/", "", 0},      {"///", "", 0},      {"", "", 0},
        {"a//", "a//", 1},      {"./x", "x", 1},   {"dir/..", "..", 2},
    };
    for (const Row& row : rows) {
        const char* last = fname_last_component(row.name);
        EXPECT_STREQ(last, row.last) << row.name;
        EXPECT_EQ(fname_base_length(last), row.base_length) << row.name;
    }
    EXPECT_EQ(fname_base_length("/"), 1u);
}

TEST(FnameTest, DirectoryPart) {
    struct Row {
        const char* name;
        size_t length;
        const char* dir;
    };
    const Row rows[] = {
        {"/a", 1, "/"},   {"a", 0, "."},      {"///", 1, "/"},       {"a/b", 1, "a"},
        {"a//b", 1, "a"}, {"/a/b/", 2, "/a"}, {"a/b/c//", 3, "a/b"}, {"", 0, "."},
        {"//a", 1, "/"},  {"a/", 0, "."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(fname_dir_length(row.name), row.length) << row.name;
        char* dir = fname_dir_alloc(row.name);
        EXPECT_STREQ(dir, row.dir) << row.name;
        free(dir);
    }
}

TEST(FnameTest, JoinWithNamePointer) {
    struct Row {
        const char* dir;
        const char* name;
        const char* joined;
        size_t name_at;
    };
    const Row rows[] = {
        {"dir/", "/x", "dir/x", 3},  {"dir", "x", "dir/x", 4}, {"", "x", "x", 0},
        {"dir", "/x", "dir/x", 3},   {"/", "x", "/x", 1},      {"a//", "b", "a/b", 2},
        {"a/b///", "c", "a/b/c", 4}, {"dir", "", "dir/", 4},   {"", "//x", "x", 0},
    };
    for (const Row& row : rows) {
        char* name_in_result = nullptr;
        char* joined = fname_join_alloc(row.dir, row.name, &name_in_result);
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined, row.joined) << row.dir << " + " << row.name;
        EXPECT_EQ(name_in_result - joined, static_cast<ptrdiff_t>(row.name_at))
            << row.dir << " + " << row.name;
        free(joined);
    }
}

TEST(FnameTest, SameEntryThroughSymbolicLinkDirectory) {
    TempTree tree;
    tree.dir("a");
    tree.file("a/x");
    tree.symlink("a", "b");
    InterposeScope scope("");
    EXPECT_TRUE(fname_same_entry(tree.path("a/x").c_str(), tree.path("b/x").c_str()));
    EXPECT_EQ(interpose_count("stat"), 2);  // one per directory
    EXPECT_TRUE(fname_same_entry(tree.path("a/x/").c_str(), tree.path("b//x").c_str()));

    interpose_reset();
    EXPECT_FALSE(fname_same_entry(tree.path("a/x").c_str(), tree.path("a/y").c_str()));
    EXPECT_EQ(interpose_count("stat"), 0);
}

TEST(FnameDeathTest, UnreadableDirectoryEndsTheProgram) {
    TempTree tree;
    std::string missing = tree.path("missing/x");
    EXPECT_EXIT(fname_same_entry(missing.c_str(), missing.c_str()), ::testing::ExitedWithCode(1),
                tree.path("missing") + ": No such file or directory");
}

struct stat stat_of(const std::string& name) {
    struct stat st;
    EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
    return st;
}

TEST(FilesetTest, RecordTwiceKeepsOneEntry) {
    TempTree tree;
    std::string file = tree.file("f");
    ChainHashTable* set = chash_create(61, nullptr, fileset_hash_name_ino, fileset_equal_by_entry,
                                       fileset_entry_free);
    ASSERT_NE(set, nullptr);
    struct stat st = stat_of(file);
    EXPECT_FALSE(fileset_seen(set, file.c_str(), &st));
    fileset_record(set, file.c_str(), &st);
    fileset_record(set, file.c_str(), &st);
    EXPECT_EQ(chash_entry_count(set), 1u);
    EXPECT_TRUE(fileset_seen(set, file.c_str(), &st));
    // The same name and inode on another device is another file.
    struct stat other = st;
    other.st_dev += 1;
    EXPECT_FALSE(fileset_seen(set, file.c_str(), &other));
    chash_destroy(set);
}

TEST(FilesetTest, MissingSetRecordsNothingAndSeesNothing) {
    TempTree tree;
    std::string file = tree.file("f");
    struct stat st = stat_of(file);
    fileset_record(nullptr, file.c_str(), &st);
    EXPECT_FALSE(fileset_seen(nullptr, file.c_str(), &st));
}

TEST(FilesetTest, SourceSetComparesNamesByBytes) {
    TempTree tree;
    std::string file = tree.file("f");
    tree.symlink(".", "here");
    ChainHashTable* set =
        chash_create(61, nullptr, fileset_hash_ino, fileset_equal_by_name, fileset_entry_free);
    ASSERT_NE(set, nullptr);
    struct stat st = stat_of(file);
    fileset_record(set, file.c_str(), &st);
    EXPECT_TRUE(fileset_seen(set, file.c_str(), &st));
    EXPECT_FALSE(fileset_seen(set, tree.path("here/f").c_str(), &st));
    chash_destroy(set);

    ChainHashTable* by_entry =
        chash_create(61, nullptr, fileset_hash_ino, fileset_equal_by_entry, fileset_entry_free);
    ASSERT_NE(by_entry, nullptr);
    fileset_record(by_entry, file.c_str(), &st);
    EXPECT_TRUE(fileset_seen(by_entry, tree.path("here/f").c_str(), &st));
    chash_destroy(by_entry);
}

}  // namespace
