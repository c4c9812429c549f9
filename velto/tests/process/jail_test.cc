// Chroot, the lowered user and group, and the log directory check, each in a
// child process (a chroot or a lowered user cannot be undone).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages_alloc.h"
#include "process.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace {

using testing::HasSubstr;

std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string result = real != nullptr ? real : path;
    free(real);
    return result;
}

VeltoConfig* QuietConfig() {
    current_config = VeltoConfigNew();
    current_config->logging_flags |= LOGGING_FLAG_QUIET;
    return current_config;
}

TEST(SetChrootDeathTest, LogDirectoryAndPidFileAreSeenFromInsideTheJail) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "chroot needs root";
    }
    velto_test::TempDir dir;
    std::string jail = dir.MakeDir("jail");
    dir.MakeDir("jail/log");
    dir.MakeDir("jail/run");
    dir.MakeDir("jailbreak/log");
    dir.MakeDir("run");
    std::string top = RealPath(dir.path());
    struct Case {
        std::string root;
        std::string log_dir;
        std::string pid_file;  // "" for none
        std::string expected;  // what the child prints, or the fatal message
    };
    const Case cases[] = {
        {jail, jail + "/log", jail + "/run//velto_lo.pid", "log=/log pid=/run/velto_lo.pid\n"},
        {jail, jail, "", "log=/ pid=\n"},
        // A pid file outside the jail keeps its name (its removal will fail
        // and say so).
        {jail, jail + "/log", dir.path() + "/run/velto_lo.pid",
         "log=/log pid=" + dir.path() + "/run/velto_lo.pid\n"},
        {"/", dir.path() + "/run", "", "log=" + top + "/run pid=\n"},
        {jail, dir.path() + "/jailbreak/log", "", "Absdir is not a subset of the logdir"},
        {jail, dir.path() + "/run", "", "Absdir is not a subset of the logdir"},
    };
    for (const Case& c : cases) {
        bool fatal = c.expected.rfind("log=", 0) != 0;
        EXPECT_EXIT(
            {
                VeltoConfig* config = QuietConfig();
                config->log_dir = DupStringOrDie(c.log_dir.c_str());
                BoundedStrcpy(config->pid_filename, c.pid_file.c_str(),
                              sizeof config->pid_filename);
                SetChroot(c.root.c_str(), &config->log_dir);
                fprintf(stderr, "log=%s pid=%s\n", config->log_dir, config->pid_filename);
                exit(0);
            },
            testing::ExitedWithCode(fatal ? 1 : 0), HasSubstr(c.expected))
            << c.root << " " << c.log_dir;
    }
}

std::string IdsOfThisProcess() {
    gid_t groups[64];
    int count = getgroups(64, groups);
    std::string text = "uid=" + std::to_string(getuid()) + "," + std::to_string(geteuid()) +
                       " gid=" + std::to_string(getgid()) + "," + std::to_string(getegid()) +
                       " groups=";
    for (int i = 0; i < count; i++) {
        text += (i ? "," : "") + std::to_string(groups[i]);
    }
    return text;
}

TEST(DropPrivilegesDeathTest, OnlyTheLoweredUserAndGroupRemain) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "lowering privileges needs root";
    }
    const passwd* user = getpwnam("nobody");
    const group* grp = getgrnam("nogroup");
    ASSERT_NE(user, nullptr);
    ASSERT_NE(grp, nullptr);
    int uid = static_cast<int>(user->pw_uid);
    int gid = static_cast<int>(grp->gr_gid);
    std::string u = std::to_string(uid);
    std::string g = std::to_string(gid);
    struct Case {
        int uid;
        int gid;
        std::string expected;
    };
    const Case cases[] = {
        {uid, gid, "uid=" + u + "," + u + " gid=" + g + "," + g + " groups=" + g},
        // A group alone keeps the user but none of root's groups.
        {-1, gid, "uid=0,0 gid=" + g + "," + g + " groups=" + g},
        // The current user and group change nothing, groups included.
        {0, 0, IdsOfThisProcess()},
        {-1, -1, IdsOfThisProcess()},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                QuietConfig();
                DropPrivileges(c.uid, c.gid);
                fprintf(stderr, "%s\n", IdsOfThisProcess().c_str());
                exit(0);
            },
            testing::ExitedWithCode(0), testing::StrEq(c.expected + "\n"))
            << c.uid << " " << c.gid;
    }
}

TEST(CheckLogDirWritableDeathTest, OnlyAWritableDirectoryPasses) {
    velto_test::TempDir dir;
    std::string file = dir.WriteFile("plain", "x");
    struct Case {
        std::string log_dir;
        std::string message;  // "" passes
    };
    const Case cases[] = {
        {dir.path(), ""},
        {dir.path() + "/missing", "Stat check on log dir failed: No such file or directory.\n"},
        {file, "Can not get write access to logging directory \"" + file + "\"."},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                VeltoConfig* config = QuietConfig();
                config->log_dir = DupStringOrDie(c.log_dir.c_str());
                CheckLogDirWritable();
                exit(0);
            },
            testing::ExitedWithCode(c.message.empty() ? 0 : 1), HasSubstr(c.message))
            << c.log_dir;
    }
}

}  // namespace
