// The working-directory saver: the order of actions and restores over a list
// of operands, the fork road an unprivileged user takes from a start
// directory it cannot read, restores and their failures, and the output of
// forked children.  Everything that changes the working directory runs in a
// child process.
#include "savewd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "messages.h"
#include "support/in_child.h"
#include "support/interpose.h"
#include "support/run_program.h"
#include "support/temp_tree.h"

namespace {

// Set in the environment of the copied test binary that the fork-road test
// runs as an unprivileged user: the directory tree to work in.
constexpr char kForkRoadVariable[] = "FU_FORK_ROAD_TREE";

struct Seen {
    std::string name;
    int32_t state;
    std::string cwd;
};

std::string current_dir() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Changes into the tree's "sub" directory for relative names and records
// what it saw.
int recording_action(char* name, SaveWd* wd, void* data) {
    auto* seen = static_cast<std::vector<Seen>*>(data);
    seen->push_back({name, wd->state, current_dir()});
    if (name[0] != '/') {
        EXPECT_EQ(savewd_chdir(wd, "sub", 0, nullptr), 0) << strerror(errno);
    }
    return 0;
}

TEST(SavewdTest, RestoresOnceBeforeTheLastRelativeNameThenFinishes) {
    TempTree tree;
    tree.dir("sub");
    EXPECT_EQ(run_in_child([&] {
                  ASSERT_EQ(chdir(tree.root().c_str()), 0);
                  InterposeScope scope("");
                  char x[] = "x", abs[] = "/abs", y[] = "y", abs2[] = "/abs2";
                  char* names[] = {x, abs, y, abs2};
                  std::vector<Seen> seen;
                  EXPECT_EQ(savewd_for_each_name(4, names, recording_action, &seen), 0);
                  ASSERT_EQ(seen.size(), 4u);
                  EXPECT_EQ(seen[0].state, WD_UNSAVED);
                  EXPECT_EQ(seen[1].state, WD_HELD_AWAY);  // no restore before /abs
                  EXPECT_EQ(seen[2].state, WD_FINISHED);
                  EXPECT_EQ(seen[2].cwd, tree.root());  // restored before y
                  EXPECT_EQ(seen[3].state, WD_FINISHED);
                  EXPECT_EQ(seen[3].cwd, tree.path("sub"));  // no restore after y
                  EXPECT_EQ(interpose_count("fchdir"), 1);
              }),
              0);
}

TEST(SavewdTest, AllAbsoluteNamesFinishAtOnceWithoutSaving) {
    TempTree tree;
    tree.dir("sub");
    EXPECT_EQ(run_in_child([&] {
                  ASSERT_EQ(chdir(tree.root().c_str()), 0);
                  InterposeScope scope("");
                  char a[] = "/a", b[] = "/b";
                  char* names[] = {a, b};
                  std::vector<Seen> seen;
                  EXPECT_EQ(savewd_for_each_name(2, names, recording_action, &seen), 0);
                  ASSERT_EQ(seen.size(), 2u);
                  EXPECT_EQ(seen[0].state, WD_FINISHED);
                  EXPECT_EQ(seen[1].state, WD_FINISHED);
                  EXPECT_EQ(interpose_count("fchdir"), 0);
              }),
              0);
}

TEST(SavewdTest, RestoreReturnsAndAFailedReturnStaysFailed) {
    TempTree tree;
    tree.dir("sub");
    EXPECT_EQ(run_in_child([&] {
                  ASSERT_EQ(chdir(tree.root().c_str()), 0);
                  SaveWd wd = {};
                  ASSERT_EQ(savewd_chdir(&wd, "sub", 0, nullptr), 0);
                  EXPECT_EQ(wd.state, WD_HELD_AWAY);
                  EXPECT_EQ(savewd_restore(&wd, 0), 0);
                  EXPECT_EQ(wd.state, WD_HELD);
                  EXPECT_EQ(current_dir(), tree.root());

                  ASSERT_EQ(savewd_chdir(&wd, "sub", 0, nullptr), 0);
                  {
                      InterposeScope scope("fail:fchdir:EIO");
                      EXPECT_EQ(savewd_restore(&wd, 0), -1);
                      EXPECT_EQ(errno, EIO);
                  }
                  EXPECT_EQ(wd.state, WD_FAILED);
                  errno = 0;
                  EXPECT_EQ(savewd_restore(&wd, 0), -1);
                  EXPECT_EQ(errno, EIO);
                  EXPECT_EQ(savewd_finish(&wd), 0);
                  EXPECT_EQ(wd.state, WD_FINISHED);
              }),
              0);
}

TEST(SavewdTest, OpenResultHandsTheDescriptorToTheCaller) {
    TempTree tree;
    tree.dir("sub");
    tree.symlink("sub", "link");
    EXPECT_EQ(run_in_child([&] {
                  ASSERT_EQ(chdir(tree.root().c_str()), 0);
                  SaveWd wd = {};
                  int opened[2] = {-1, 0};
                  EXPECT_EQ(savewd_chdir(&wd, "sub", WD_OPEN_ONLY, opened), 0);
                  EXPECT_GE(opened[0], 3);
                  EXPECT_EQ(current_dir(), tree.root());  // opened only
                  EXPECT_EQ(wd.state, WD_UNSAVED);
                  close(opened[0]);

                  EXPECT_EQ(savewd_chdir(&wd, "link", WD_OPEN_NOFOLLOW, nullptr), -1);
                  EXPECT_TRUE(errno == ENOTDIR || errno == ELOOP) << strerror(errno);
                  EXPECT_EQ(savewd_chdir(&wd, "missing", 0, opened), -1);
                  EXPECT_EQ(opened[0], -1);
                  EXPECT_EQ(opened[1], ENOENT);
                  savewd_finish(&wd);
              }),
              0);
}

// A saver that must fork: the state a start directory that cannot be opened
// leads to.
SaveWd forking_saver() {
    SaveWd wd = {};
    wd.state = WD_FORKED;
    wd.val.child = -1;
    return wd;
}

TEST(SavewdDeathTest, ChildKilledBySignalKillsTheParentAlike) {
    EXPECT_EXIT(
        {
            SaveWd wd = forking_saver();
            if (savewd_chdir(&wd, "/", 0, nullptr) == 0) {
                raise(SIGTERM);  // the child
            }
            savewd_restore(&wd, 0);
            exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

// Runs a forked child that prints `child_text`, after the parent printed
// `parent_text`, with standard output on `out` and standard error on
// `err`; gives the parent's restore result.
int fork_and_print(const std::string& out, const std::string& err, const char* parent_text,
                   const char* child_text) {
    int saved_out = dup(STDOUT_FILENO);
    int saved_err = dup(STDERR_FILENO);
    fflush(stdout);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    close(out_fd);
    close(err_fd);
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);  // as for a file: no flush at newlines

    fputs(parent_text, stdout);
    SaveWd wd = forking_saver();
    if (savewd_chdir(&wd, "/", 0, nullptr) == 0) {
        fputs(child_text, stdout);
    }
    int status = savewd_restore(&wd, 0);
    fflush(stdout);
    clearerr(stdout);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    return status;
}

TEST(SavewdTest, ForkedChildOutputIsFlushedAndNotDoubled) {
    TempTree tree;
    std::string out = tree.path("out");
    std::string err = tree.path("err");
    EXPECT_EQ(run_in_child([&] {
                  EXPECT_EQ(fork_and_print(out, err, "parent before\n", "creating directory\n"), 0);
                  EXPECT_EQ(fileutils_test::read_file(out), "parent before\ncreating directory\n");
                  EXPECT_EQ(fileutils_test::read_file(err), "");
              }),
              0);
}

TEST(SavewdTest, ForkedChildWriteErrorIsReported) {
    TempTree tree;
    std::string err = tree.path("err");
    EXPECT_EQ(run_in_child([&] {
                  exit_failure_status = 1;
                  EXPECT_EQ(fork_and_print("/dev/full", err, "", "creating directory\n"), 1);
                  EXPECT_NE(
                      fileutils_test::read_file(err).find("write error: No space left on device\n"),
                      std::string::npos)
                      << fileutils_test::read_file(err);
              }),
              0);
}

// The work of the fork-road test, run as the unprivileged user from a start
// directory it can write and enter but not read: for each operand, enter its
// first component (made first) and make the second there.
int fork_road_action(char* name, SaveWd* wd, void* data) {
    const std::string& log = *static_cast<std::string*>(data);
    std::string operand = name;
    std::string first = operand.substr(0, operand.find('/'));
    std::string second = operand.substr(operand.find('/') + 1);
    if (mkdir(first.c_str(), 0755) != 0 && errno != EEXIST) {
        return 1;
    }
    int result = savewd_chdir(wd, first.c_str(), 0, nullptr);
    if (result == -2) {
        return 0;  // the parent: the child does the work
    }
    if (result != 0 || mkdir(second.c_str(), 0755) != 0) {
        return 1;
    }
    std::ofstream(log, std::ios::app) << operand << " " << getpid() << "\n";
    // Distinct statuses show that the largest one comes back.
    static const std::map<std::string, int> kStatus = {{"a/b", 0}, {"c/d", 3}, {"e/f", 2}};
    return kStatus.at(operand);
}

TEST(SavewdForkRoadHelper, RunAsUnprivilegedUser) {
    const char* tree = getenv(kForkRoadVariable);
    if (tree == nullptr) {
        GTEST_SKIP() << "run by SavewdTest.ForkRoadAsUnprivilegedUser only";
    }
    std::string log = std::string(tree) + "/log/pids";
    ASSERT_EQ(chdir((std::string(tree) + "/start").c_str()), 0) << strerror(errno);
    char ab[] = "a/b", cd[] = "c/d", ef[] = "e/f";
    char* names[] = {ab, cd, ef};
    int status = savewd_for_each_name(3, names, fork_road_action, &log);
    std::ofstream(log, std::ios::app) << "parent " << getpid() << " " << status << "\n";
}

TEST(SavewdTest, ForkRoadAsUnprivilegedUser) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to run as nobody";
    }
    TempTree tree;
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    tree.dir("bin");
    tree.dir("log", 0777);
    ASSERT_EQ(chmod(tree.path("log").c_str(), 0777), 0);
    tree.dir("start");
    ASSERT_EQ(chmod(tree.path("start").c_str(), 0333), 0);  // write and search, no read
    // The user must reach the binary: a copy inside the tree.
    std::string binary = tree.path("bin/fileutils_tests");
    fileutils_test::RunResult copy =
        fileutils_test::run_shell("cp /proc/" + std::to_string(getpid()) + "/exe " + binary);
    ASSERT_EQ(copy.status, 0) << copy.err;

    fileutils_test::RunOptions options;
    options.env = {{kForkRoadVariable, tree.root()}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    options.prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    fileutils_test::RunResult run = fileutils_test::run_program(
        binary, {binary, "--gtest_filter=SavewdForkRoadHelper.*"}, options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    std::map<std::string, std::string> pids;
    std::istringstream lines(fileutils_test::read_file(tree.path("log/pids")));
    std::string operand, pid, status;
    while (lines >> operand >> pid) {
        pids[operand] = pid;
        if (operand == "parent") {
            lines >> status;
        }
    }
    ASSERT_EQ(pids.size(), 4u) << fileutils_test::read_file(tree.path("log/pids"));
    EXPECT_NE(pids["a/b"], pids["parent"]);
    EXPECT_NE(pids["c/d"], pids["parent"]);
    EXPECT_NE(pids["a/b"], pids["c/d"]);
    EXPECT_EQ(pids["e/f"], pids["parent"]);  // the last relative operand: no fork
    EXPECT_EQ(status, "3");
    for (const char* made : {"start/a/b", "start/c/d", "start/e/f"}) {
        struct stat st;
        EXPECT_EQ(stat(tree.path(made).c_str(), &st), 0) << made;
    }
}

}  // namespace
