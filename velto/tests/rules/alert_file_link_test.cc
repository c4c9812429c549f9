// The alert file refuses a symbolic link at its last component, and keeps
// appending to a plain file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "alert_file.h"
#include "support/temp_dir.h"

namespace {

TEST(AlertFileLink, LinkAtTheLastComponentIsFatal) {
    velto_test::TempDir dir;
    std::string target = dir.WriteFile("elsewhere", "");
    std::string link = dir.PathOf("alert");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EXIT(
        OpenAlertFile(link.c_str()), testing::ExitedWithCode(1),
        "OpenAlertFile\\(\\) => alert file .*/alert is a symbolic link; refusing to follow it");
    struct stat status {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);

    std::string plain = dir.PathOf("plain");
    for (int i = 0; i < 2; i++) {
        FILE* file = OpenAlertFile(plain.c_str());
        fputs("x\n", file);
        fclose(file);
    }
    ASSERT_EQ(stat(plain.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 4);
}

}  // namespace
