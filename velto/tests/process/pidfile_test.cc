// The pid file in-process: its name and contents, the lock it holds, and the
// files it refuses to write through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "messages_alloc.h"
#include "process.h"
#include "process/host.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace {

using testing::HasSubstr;
using velto_test::FileExists;
using velto_test::ReadWholeFile;

class PidFileTest : public testing::Test {
  protected:
    void SetUp() override {
        scoped_config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        config_ = scoped_config_->get();
        BoundedStrcpy(config_->pid_path, dir_.path().c_str(), sizeof config_->pid_path);
    }
    void TearDown() override {
        ClosePidFiles();
        scoped_config_.reset();
    }

    velto_test::TempDir dir_;
    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    VeltoConfig* config_ = nullptr;
};

// Whether another process can take the write lock on `path`.
bool OtherProcessCanLock(const std::string& path) {
    pid_t child = fork();
    if (child == 0) {
        int fd = open(path.c_str(), O_WRONLY);
        struct flock lock;
        memset(&lock, 0, sizeof lock);
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(PidFileTest, WritesThePidOverOldContentHoldsTheLockAndIsRemovedAtExit) {
    BoundedStrcpy(config_->pidfile_suffix, "7", sizeof config_->pidfile_suffix);
    std::string pid_file = dir_.path() + "/velto_lo7.pid";
    dir_.WriteFile("velto_lo7.pid", "123456789012345\n");
    testing::internal::CaptureStderr();
    CreatePidFile("lo");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(config_->pid_filename, pid_file.c_str());
    EXPECT_EQ(ReadWholeFile(pid_file), std::to_string(getpid()) + "\n");
    EXPECT_THAT(err, HasSubstr("PID path stat checked out ok, PID path set to " + dir_.path()));
    EXPECT_FALSE(OtherProcessCanLock(pid_file + ".lck"));

    ClosePidFiles();
    EXPECT_TRUE(OtherProcessCanLock(pid_file + ".lck"));
    RemovePidFile();
    EXPECT_FALSE(FileExists(pid_file));
    EXPECT_TRUE(FileExists(pid_file + ".lck")) << "the lock file stays";
}

TEST_F(PidFileTest, NoLockLeavesNoLockFile) {
    config_->run_flags |= RUN_FLAG_NO_LOCK_PID_FILE;
    testing::internal::CaptureStderr();
    CreatePidFile("lo");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadWholeFile(dir_.path() + "/velto_lo.pid"), std::to_string(getpid()) + "\n");
    EXPECT_FALSE(FileExists(dir_.path() + "/velto_lo.pid.lck"));
}

// Ways someone who can write the pid directory plants something where the
// root process will write: a symbolic link, a FIFO, a second hard link.
using Plant = bool (*)(const std::string& victim, const std::string& at);
const Plant kPlants[] = {
    [](const std::string& target, const std::string& at) {
        return symlink(target.c_str(), at.c_str()) == 0;
    },
    [](const std::string&, const std::string& at) { return mkfifo(at.c_str(), 0600) == 0; },
    [](const std::string& target, const std::string& at) {
        return link(target.c_str(), at.c_str()) == 0;
    },
};
const char* const kPlantReasons[] = {
    "it is a symbolic link",
    "it is not a regular file of one name",
    "it is not a regular file of one name",
};

// A planted pid file: nothing is written through it, nothing blocks, the
// reason is given, and the clean exit removes nothing.
TEST_F(PidFileTest, RefusesLinksAndOtherFilesThatAreNotRegular) {
    std::string victim = dir_.WriteFile("victim", "keep\n");
    std::string pid_file = dir_.path() + "/velto_lo.pid";
    for (size_t i = 0; i < std::size(kPlants); i++) {
        unlink(pid_file.c_str());
        ASSERT_TRUE(kPlants[i](victim, pid_file));
        testing::internal::CaptureStderr();
        CreatePidFile("lo");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, HasSubstr("Failed to create pid file " + pid_file + ": " +
                                   kPlantReasons[i] + "\n"));
        EXPECT_STREQ(config_->pid_filename, "");
        RemovePidFile();
        EXPECT_TRUE(FileExists(pid_file)) << "not the engine's file: left alone";
        EXPECT_EQ(ReadWholeFile(victim), "keep\n");
        ClosePidFiles();
    }
}

// A planted lock file would let a second instance run unlocked: refused.
TEST_F(PidFileTest, RefusesAPlantedLockFile) {
    std::string victim = dir_.WriteFile("victim", "keep\n");
    std::string pid_file = dir_.path() + "/velto_lo.pid";
    for (size_t i = 0; i < std::size(kPlants); i++) {
        SCOPED_TRACE(kPlantReasons[i]);
        unlink((pid_file + ".lck").c_str());
        ASSERT_TRUE(kPlants[i](victim, pid_file + ".lck"));
        EXPECT_EXIT(CreatePidFile("lo"), testing::ExitedWithCode(1),
                    testing::ContainsRegex("Failed to Lock PID File \"" + pid_file +
                                           "\" for PID \"[0-9]+\": lock file " + pid_file +
                                           ".lck refused: " + kPlantReasons[i] + "\n"));
        EXPECT_EQ(ReadWholeFile(victim), "keep\n");
    }
}

TEST(PidFileDeathTest, NoInterfaceIsFatal) {
    EXPECT_EXIT(
        {
            current_config = VeltoConfigNew();
            BoundedStrcpy(current_config->pid_path, "/", sizeof current_config->pid_path);
            current_config->run_flags |= RUN_FLAG_READ_CAPTURE_FILES;
            CreatePidFile(nullptr);
        },
        testing::ExitedWithCode(1),
        HasSubstr("CreatePidFile() failed to lookup interface or pid_path is unknown!\n"));
}

}  // namespace
