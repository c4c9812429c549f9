// Backup names: numbered versions found in the directory, what does not
// count as a numbered backup, the existing/simple choice, the control words
// and $VERSION_CONTROL, and names cut to the directory's name limit.
#include "backup_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "argmatch.h"
#include "support/temp_tree.h"

namespace {

std::string backup_of(const std::string& file, BackupType type) {
    char* name = backup_name_for(file.c_str(), type);
    std::string result = name;
    free(name);
    return result;
}

TEST(BackupNameTest, NumberedVersionsFollowTheHighest) {
    struct Row {
        std::initializer_list<const char*> present;
        const char* numbered;
        const char* existing;
    };
    const Row rows[] = {
        {{}, "f.~1~", "f~"},
        {{"f.~1~", "f.~9~"}, "f.~10~", "f.~10~"},
        {{"f.~99~"}, "f.~100~", "f.~100~"},
        {{"f.~2~", "f.~10~", "f.~3~"}, "f.~11~", "f.~11~"},
        {{"f.~01~", "f.~1~x", "f.~~", "g.~4~", "f~", "f.~1a~"}, "f.~1~", "f~"},
    };
    for (const Row& row : rows) {
        TempTree tree;
        tree.file("f");
        for (const char* name : row.present) {
            tree.file(name);
        }
        EXPECT_EQ(backup_of(tree.path("f"), numbered_backups), tree.path(row.numbered));
        EXPECT_EQ(backup_of(tree.path("f"), existing_backups), tree.path(row.existing));
        EXPECT_EQ(backup_of(tree.path("f"), simple_backups), tree.path("f~"));
    }
}

TEST(BackupNameTest, RelativeNamesAndOtherSuffixes) {
    TempTree tree;
    tree.dir("d");
    tree.file("d/f.~4~");
    EXPECT_EQ(backup_of(tree.path("d/f"), existing_backups), tree.path("d/f.~5~"));
    const char* saved = backup_suffix;
    backup_suffix = ".orig";
    EXPECT_EQ(backup_of(tree.path("d/g"), existing_backups), tree.path("d/g.orig"));
    backup_suffix = saved;
}

TEST(BackupNameTest, UnreadableDirectoryHasNoNumberedBackups) {
    TempTree tree;
    EXPECT_EQ(backup_of(tree.path("missing/f"), existing_backups), tree.path("missing/f~"));
    EXPECT_EQ(backup_of(tree.path("missing/f"), numbered_backups), tree.path("missing/f.~1~"));
}

TEST(BackupNameTest, LongNameIsCutToTheLimit) {
    TempTree tree;
    std::string name(255, 'n');
    std::string expected = tree.path(std::string(254, 'n') + "~");
    EXPECT_EQ(backup_of(tree.path(name), simple_backups), expected);
    EXPECT_EQ(backup_of(tree.path(name), numbered_backups), expected);
    std::string short_name(200, 's');
    EXPECT_EQ(backup_of(tree.path(short_name), simple_backups), tree.path(short_name + "~"));
}

TEST(BackupTypeTest, WordsAndVersionControl) {
    struct Row {
        const char* word;
        BackupType type;
    };
    const Row rows[] = {
        {"nu", numbered_backups}, {"s", simple_backups},     {"ne", simple_backups},
        {"t", numbered_backups},  {"nil", existing_backups}, {"off", none_backups},
        {"", existing_backups},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(backup_type_from_word("--backup", row.word), row.type) << row.word;
    }
    unsetenv("VERSION_CONTROL");
    EXPECT_EQ(backup_type_choose("--backup", nullptr), existing_backups);
    setenv("VERSION_CONTROL", "numbered", 1);
    EXPECT_EQ(backup_type_choose("--backup", nullptr), numbered_backups);
    EXPECT_EQ(backup_type_choose("--backup", "simple"), simple_backups);
    unsetenv("VERSION_CONTROL");
}

// install's failure action shows its usage hint first; the exit is what
// matters here.
[[noreturn]] void exit_as_install() {
    exit(1);
}

TEST(BackupTypeDeathTest, AmbiguousWordEndsTheProgram) {
    EXPECT_EXIT(
        {
            argpick_failure_action = exit_as_install;
            backup_type_from_word("--backup", "n");
        },
        ::testing::ExitedWithCode(1), "ambiguous argument 'n' for '--backup'");
}

}  // namespace
