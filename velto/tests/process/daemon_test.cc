// The engine as a real system process, started as a host (host_main_test.cc)
// from temporary directories, on the loopback interface's name: daemon
// hand-shake, pid file lock, statistics and stop signals, restart, chroot and
// lowered privileges.  These need root, as the engine does for them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "process/host.h"
#include "support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using velto_test::CommandLineOf;
using velto_test::FileExists;
using velto_test::IsRunning;
using velto_test::ReadPidFile;
using velto_test::ReadWholeFile;
using velto_test::RunHost;
using velto_test::StatusLine;
using velto_test::WaitForExit;
using velto_test::WaitUntil;

size_t CountOf(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        count++;
    }
    return count;
}

bool LogHas(const std::string& log, const std::string& piece, size_t times = 1) {
    return CountOf(ReadWholeFile(log), piece) >= times;
}

// A running daemon host: the pid from its pid file once it is polling.
pid_t StartDaemon(const std::vector<std::string>& args, const std::string& log,
                  const std::string& pid_file) {
    velto_test::RunResult parent = RunHost(args, log);
    EXPECT_EQ(parent.status, 0) << parent.err << ReadWholeFile(log);
    bool up = WaitUntil([&] { return LogHas(log, velto_test::kHostRunningLine); });
    EXPECT_TRUE(up) << ReadWholeFile(log);
    return up ? ReadPidFile(pid_file) : 0;
}

// The ids of the unprivileged account the tests lower to.
struct Lowered {
    uid_t uid;
    gid_t gid;
};

Lowered NobodyIds() {
    const passwd* user = getpwnam("nobody");
    const group* grp = getgrnam("nogroup");
    return {user != nullptr ? user->pw_uid : 65534, grp != nullptr ? grp->gr_gid : 65534};
}

std::string SubDirFor(const velto_test::TempDir& dir, const std::string& name,
                      const Lowered* owner) {
    std::string path = dir.MakeDir(name);
    if (owner != nullptr && chown(path.c_str(), owner->uid, owner->gid) != 0) {
        ADD_FAILURE() << "chown " << path;
    }
    return path;
}

class DaemonTest : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root, as the engine does";
        }
        velto_test::BecomeSubreaper();
        // The lowered user must be able to reach its directories.
        chmod(dir_.path().c_str(), 0755);
        logs_ = dir_.MakeDir("log");
        run_ = dir_.MakeDir("run");
        pid_file_ = run_ + "/velto_lo.pid";
    }

    velto_test::TempDir dir_;
    std::string logs_;
    std::string run_;
    std::string pid_file_;
};

TEST_F(DaemonTest, ParentExitsOnceStartedAndTheLockedPidFileKeepsASecondOneOut) {
    const std::vector<std::string> args = {"-D", "-l", logs_, "-i", "lo", "--pid-path", run_};
    std::string first_log = dir_.PathOf("first.log");
    pid_t daemon = StartDaemon(args, first_log, pid_file_);
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(ReadWholeFile(pid_file_), std::to_string(daemon) + "\n");
    EXPECT_EQ(getsid(daemon), daemon) << "the daemon leads a session of its own";
    EXPECT_THAT(ReadWholeFile(first_log), HasSubstr("Daemon initialized, signaled parent pid: "));

    // A second daemon: its parent still reports a start, its child loses the lock.
    std::string second_log = dir_.PathOf("second.log");
    EXPECT_EQ(RunHost(args, second_log).status, 0);
    pid_t loser = 0;
    int status = -1;
    ASSERT_TRUE(velto_test::WaitForAnyOtherExit(daemon, &loser, &status));
    EXPECT_EQ(status, 1);
    EXPECT_THAT(ReadWholeFile(second_log),
                HasSubstr("Failed to Lock PID File \"" + pid_file_ + "\" for PID \"" +
                          std::to_string(loser) + "\"\n"));

    // The same conflict in the foreground is reported on standard error.
    velto_test::RunResult foreground =
        RunHost({"--create-pidfile", "-l", logs_, "-i", "lo", "--pid-path", run_},
                dir_.PathOf("third.log"));
    EXPECT_EQ(foreground.status, 1);
    EXPECT_THAT(foreground.err, HasSubstr("Failed to Lock PID File \"" + pid_file_ + "\""));

    EXPECT_TRUE(IsRunning(daemon));
    EXPECT_EQ(ReadWholeFile(pid_file_), std::to_string(daemon) + "\n");

    // Statistics mid-run, to the system log, and the daemon goes on.
    kill(daemon, SIGUSR1);
    EXPECT_TRUE(WaitUntil([&] { return LogHas(first_log, "Velto received 0 packets\n"); }));
    EXPECT_THAT(ReadWholeFile(first_log), HasSubstr("*** Caught Usr-Signal\n"));
    EXPECT_TRUE(IsRunning(daemon));

    kill(daemon, SIGTERM);
    EXPECT_EQ(WaitForExit(daemon), 0);
    EXPECT_FALSE(FileExists(pid_file_));
    std::string log = ReadWholeFile(first_log);
    EXPECT_THAT(log, HasSubstr("*** Caught Term-Signal\n"));
    EXPECT_THAT(log, HasSubstr("Run time prior to being shutdown was "));
    EXPECT_THAT(log, HasSubstr("Velto exiting\n"));
}

TEST_F(DaemonTest, HangUpRestartsARootDaemonAsARestartedDaemon) {
    const std::vector<std::string> args = {"-D", "-l", logs_, "-i", "lo", "--pid-path", run_};
    std::string log = dir_.PathOf("daemon.log");
    pid_t daemon = StartDaemon(args, log, pid_file_);
    ASSERT_GT(daemon, 0);
    EXPECT_THAT(CommandLineOf(daemon), HasSubstr(" -D "));

    kill(daemon, SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return LogHas(log, velto_test::kHostRunningLine, 2); }))
        << ReadWholeFile(log);
    EXPECT_TRUE(IsRunning(daemon));
    std::string command_line = CommandLineOf(daemon);
    EXPECT_THAT(command_line, HasSubstr(" -E "));
    EXPECT_THAT(command_line, Not(HasSubstr(" -D ")));
    std::string text = ReadWholeFile(log);
    EXPECT_THAT(text, HasSubstr("*** Caught Hup-Signal\n"));
    EXPECT_THAT(text, HasSubstr("***** Restarting Velto *****\n"));
    // The restarted process is detached already: no second fork, same pid.
    EXPECT_EQ(CountOf(text, "Daemon initialized"), 1u);
    EXPECT_EQ(ReadPidFile(pid_file_), daemon);

    kill(daemon, SIGTERM);
    EXPECT_EQ(WaitForExit(daemon), 0);
    EXPECT_FALSE(FileExists(pid_file_));
}

TEST_F(DaemonTest, LoweredDaemonRefusesARestartAndGoesOn) {
    Lowered nobody = NobodyIds();
    std::string run = SubDirFor(dir_, "nobody-run", &nobody);
    std::string pid_file = run + "/velto_lo.pid";
    std::string log = dir_.PathOf("daemon.log");
    pid_t daemon = StartDaemon(
        {"-D", "-l", logs_, "-u", "nobody", "-g", "nogroup", "-i", "lo", "--pid-path", run}, log,
        pid_file);
    ASSERT_GT(daemon, 0);
    std::string uid = std::to_string(nobody.uid);
    EXPECT_EQ(StatusLine(daemon, "Uid"), uid + " " + uid + " " + uid + " " + uid);

    kill(daemon, SIGHUP);
    EXPECT_TRUE(WaitUntil([&] {
        return LogHas(log,
                      "Reload via Signal HUP does not work if you aren't root or are chroot'ed.\n");
    }));
    EXPECT_TRUE(IsRunning(daemon));
    EXPECT_THAT(CommandLineOf(daemon), HasSubstr(" -D "));
    EXPECT_EQ(CountOf(ReadWholeFile(log), velto_test::kHostRunningLine), 1u);

    // The lowered user can write the pid directory, so the clean exit removes the file.
    kill(daemon, SIGTERM);
    EXPECT_EQ(WaitForExit(daemon), 0);
    EXPECT_FALSE(FileExists(pid_file));
}

TEST_F(DaemonTest, JailedDaemonRunsInsideTheJailAsTheLoweredUserOnly) {
    Lowered nobody = NobodyIds();
    std::string jail = dir_.MakeDir("jail");
    chmod(jail.c_str(), 0755);
    std::string jail_log = SubDirFor(dir_, "jail/log", &nobody);
    std::string jail_run = SubDirFor(dir_, "jail/run", &nobody);
    std::string pid_file = jail_run + "/velto_lo.pid";
    std::string log = dir_.PathOf("daemon.log");
    pid_t daemon = StartDaemon({"-D", "-t", jail, "-l", jail_log, "-u", "nobody", "-g", "nogroup",
                                "-i", "lo", "--pid-path", jail_run},
                               log, pid_file);
    ASSERT_GT(daemon, 0);
    std::string uid = std::to_string(nobody.uid);
    std::string gid = std::to_string(nobody.gid);
    EXPECT_EQ(StatusLine(daemon, "Uid"), uid + " " + uid + " " + uid + " " + uid);
    EXPECT_EQ(StatusLine(daemon, "Gid"), gid + " " + gid + " " + gid + " " + gid);
    EXPECT_EQ(StatusLine(daemon, "Groups"), gid) << "no supplementary group of root survives";
    char root[PATH_MAX] = {};
    ASSERT_GT(
        readlink(("/proc/" + std::to_string(daemon) + "/root").c_str(), root, sizeof root - 1), 0);
    char* jail_real = realpath(jail.c_str(), nullptr);
    EXPECT_STREQ(root, jail_real);
    free(jail_real);
    EXPECT_THAT(ReadWholeFile(log), HasSubstr("Chroot directory = " + jail + "\n"));

    // The pid file was written outside the jail's view but lies inside it:
    // the clean exit removes it by its name inside.
    kill(daemon, SIGTERM);
    EXPECT_EQ(WaitForExit(daemon), 0);
    EXPECT_FALSE(FileExists(pid_file)) << ReadWholeFile(log);
    EXPECT_THAT(ReadWholeFile(log), Not(HasSubstr("Could not remove pid file")));
}

TEST_F(DaemonTest, LogDirectoryOutsideTheJailEndsStartUp) {
    std::string jail = dir_.MakeDir("jail");
    // A sibling whose name only begins with the jail's must not pass for a
    // directory inside it.
    for (const std::string& outside : {logs_, dir_.MakeDir("jailbreak/log")}) {
        velto_test::RunResult result =
            RunHost({"-t", jail, "-l", outside, "-i", "lo"}, dir_.PathOf("host.log"));
        EXPECT_EQ(result.status, 1) << outside;
        EXPECT_THAT(result.err, HasSubstr("Absdir is not a subset of the logdir")) << outside;
    }
}

}  // namespace
