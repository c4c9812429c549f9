// The file roads of the built `install`: copies into a file, a target
// directory or a -D path, -C, backups and their undo, special sources, the
// strip program, ownership as an unprivileged user, the default security
// context (through the interposer's libselinux answers), and the steps that
// keep a root install from being turned onto another file.  Runs in a
// temporary directory with LC_ALL=C.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/install_run.h"
#include "support/run_program.h"

namespace {

using fileutils_test::Env;
using fileutils_test::interposed;
using fileutils_test::mode_of;
using fileutils_test::read_file;
using fileutils_test::run_install;
using fileutils_test::RunResult;
using fileutils_test::TempDir;
using fileutils_test::write_file;

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Sets both times of `path` to `seconds` (and some nanoseconds).
void set_old_times(const std::string& path, time_t seconds) {
    timespec times[2] = {{seconds, 123456789}, {seconds, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A strip program that logs its arguments to `log` and exits with $STATUS,
// after appending a byte to the file it was given.
std::string strip_script(const TempDir& dir) {
    std::string path = dir / "fake-strip";
    write_file(path, "#!/bin/sh\necho \"$@\" >> " + (dir / "strip.log") +
                         "\nprintf x >> \"$1\"\nexit ${STATUS:-0}\n");
    chmod(path.c_str(), 0755);
    return path;
}

TEST(InstallFiles, CopiesIntoFilesAndTargetDirectories) {
    TempDir dir;
    write_file(dir / "a", "alpha");
    write_file(dir / "b", "beta");
    chmod((dir / "a").c_str(), 0666);
    RunResult one = run_install({"a", "c"}, dir.path());
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(read_file(dir / "c"), "alpha");
    EXPECT_EQ(mode_of(dir / "c"), 0755u);
    EXPECT_TRUE(S_ISREG(stat_of(dir / "c").st_mode));

    for (const char* target : {"T", "T/"}) {
        std::filesystem::remove_all(dir / "T");
        mkdir((dir / "T").c_str(), 0755);
        RunResult many = run_install({"a", "b", target}, dir.path());
        EXPECT_EQ(many.status, 0) << many.err;
        EXPECT_EQ(read_file(dir / "T/a"), "alpha") << target;
        EXPECT_EQ(read_file(dir / "T/b"), "beta") << target;
    }
}

TEST(InstallFiles, SameLastComponentTwiceIntoOneDirectory) {
    TempDir dir;
    mkdir((dir / "a").c_str(), 0755);
    mkdir((dir / "b").c_str(), 0755);
    mkdir((dir / "T").c_str(), 0755);
    write_file(dir / "a/f", "first");
    write_file(dir / "b/f", "second");

    RunResult refused = run_install({"a/f", "b/f", "T"}, dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "install: will not overwrite just-created 'T/f' with 'b/f'\n");
    EXPECT_EQ(read_file(dir / "T/f"), "first");

    std::filesystem::remove(dir / "T/f");
    RunResult numbered = run_install({"--backup=numbered", "a/f", "b/f", "T"}, dir.path());
    EXPECT_EQ(numbered.status, 0) << numbered.err;
    EXPECT_EQ(read_file(dir / "T/f"), "second");
    EXPECT_EQ(read_file(dir / "T/f.~1~"), "first");
}

TEST(InstallFiles, AncestorsAnnouncedThenTheArrow) {
    TempDir dir;
    write_file(dir / "a", "alpha");
    RunResult result = run_install({"-D", "-v", "a", "T/x/y/b"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "install: creating directory 'T'\n"
              "install: creating directory 'T/x'\n"
              "install: creating directory 'T/x/y'\n"
              "'a' -> 'T/x/y/b'\n");
    for (const char* made : {"T", "T/x", "T/x/y"}) {
        EXPECT_EQ(mode_of(dir / made), 0755u) << made;
    }
    EXPECT_EQ(read_file(dir / "T/x/y/b"), "alpha");
}

// -C leaves an identical destination alone: same inode, same (old) times.
// A link to an identical file, another mode, other bytes: copied again.
TEST(InstallFiles, CompareLeavesAnIdenticalDestinationAlone) {
    TempDir dir;
    write_file(dir / "a", "same bytes");
    ASSERT_EQ(run_install({"-C", "-m", "644", "a", "b"}, dir.path()).status, 0);
    set_old_times(dir / "b", 1000000);
    struct stat before = stat_of(dir / "b");
    RunResult again = run_install({"-C", "-m", "644", "a", "b"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
    struct stat after = stat_of(dir / "b");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(same_time(after.st_mtim, before.st_mtim));

    struct Row {
        const char* what;
        void (*prepare)(const TempDir& dir);
    };
    const Row rows[] = {
        {"a link to an identical file",
         [](const TempDir& d) {
             write_file(d / "twin", "same bytes");
             chmod((d / "twin").c_str(), 0644);
             std::filesystem::remove(d / "b");
             ASSERT_EQ(symlink("twin", (d / "b").c_str()), 0);
         }},
        {"another mode", [](const TempDir& d) { chmod((d / "b").c_str(), 0600); }},
        {"other bytes of the same size",
         [](const TempDir& d) {
             write_file(d / "b", "SAME BYTES");
             chmod((d / "b").c_str(), 0644);
         }},
    };
    for (const Row& row : rows) {
        row.prepare(dir);
        set_old_times(dir / "b", 1000000);
        RunResult result = run_install({"-C", "-m", "644", "a", "b"}, dir.path());
        EXPECT_EQ(result.status, 0) << row.what << ": " << result.err;
        struct stat now = stat_of(dir / "b");
        EXPECT_TRUE(S_ISREG(now.st_mode)) << row.what;
        EXPECT_NE(now.st_mtim.tv_sec, 1000000) << row.what << " was not copied";
        EXPECT_EQ(read_file(dir / "b"), "same bytes") << row.what;
        EXPECT_EQ(mode_of(dir / "b"), 0644u) << row.what;
    }
}

// A read error while comparing must not pass for equality: the copy runs
// and reports it.
TEST(InstallFiles, CompareTakesAReadErrorForADifference) {
    TempDir dir;
    write_file(dir / "a", "same bytes");
    ASSERT_EQ(run_install({"-C", "-m", "644", "a", "b"}, dir.path()).status, 0);
    RunResult result =
        run_install({"-C", "-m", "644", "a", "b"}, dir.path(), interposed("fail:read:EIO"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "install: reading 'a': Input/output error\n");
}

TEST(InstallFiles, BackupsTheirKindsAndTheirUndo) {
    TempDir dir;
    write_file(dir / "a", "new");
    struct Row {
        std::vector<std::string> args;
        Env env;
        const char* backup;
    };
    const Row rows[] = {
        {{"-b", "a", "b"}, {}, "b~"},
        {{"-b", "a", "b"}, {{"VERSION_CONTROL", "numbered"}}, "b.~1~"},
        {{"-S", ".bak", "a", "b"}, {}, "b.bak"},
    };
    for (const Row& row : rows) {
        std::filesystem::remove_all(dir / "b");
        for (const char* old : {"b~", "b.~1~", "b.bak"}) {
            std::filesystem::remove(dir / old);
        }
        write_file(dir / "b", "old");
        RunResult result = run_install(row.args, dir.path(), row.env);
        EXPECT_EQ(result.status, 0) << row.backup << ": " << result.err;
        EXPECT_EQ(read_file(dir / "b"), "new") << row.backup;
        EXPECT_EQ(read_file(dir / row.backup), "old") << row.backup;
    }

    // A copy that fails after the backup puts the old file back.
    write_file(dir / "b", "old");
    std::filesystem::remove(dir / "b~");
    Env failing = interposed("fail:read:EIO");
    RunResult failed = run_install({"-b", "-v", "a", "b"}, dir.path(), failing);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "'a' -> 'b' (backup: 'b~')\n'b~' -> 'b' (unbackup)\n");
    EXPECT_EQ(failed.err, "install: reading 'a': Input/output error\n");
    EXPECT_EQ(read_file(dir / "b"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "b~"));
}

TEST(InstallFiles, RefusedOperandsChangeNothing) {
    TempDir dir;
    write_file(dir / "a", "a");
    write_file(dir / "a~", "a tilde");
    RunResult destroy = run_install({"-b", "a~", "a"}, dir.path());
    EXPECT_EQ(destroy.status, 1);
    EXPECT_EQ(destroy.err, "install: backing up 'a' would destroy source;  'a~' not copied\n");
    EXPECT_EQ(read_file(dir / "a"), "a");
    EXPECT_EQ(read_file(dir / "a~"), "a tilde");

    RunResult same = run_install({"a", "a"}, dir.path());
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.err, "install: 'a' and 'a' are the same file\n");
    EXPECT_EQ(read_file(dir / "a"), "a");
}

TEST(InstallFiles, SpecialSourcesAreReadAndTimesCarried) {
    TempDir dir;
    RunResult null = run_install({"/dev/null", "b"}, dir.path());
    EXPECT_EQ(null.status, 0) << null.err;
    struct stat b = stat_of(dir / "b");
    EXPECT_TRUE(S_ISREG(b.st_mode));
    EXPECT_EQ(b.st_size, 0);

    RunResult kept = run_install({"-p", "/dev/null", "c"}, dir.path());
    EXPECT_EQ(kept.status, 0) << kept.err;
    struct stat null_st;
    ASSERT_EQ(stat("/dev/null", &null_st), 0);
    EXPECT_EQ(stat_of(dir / "c").st_mtim.tv_sec, null_st.st_mtim.tv_sec);

    write_file(dir / "a", "alpha");
    set_old_times(dir / "a", 1234567);
    RunResult p = run_install({"-p", "a", "d"}, dir.path());
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(same_time(stat_of(dir / "d").st_mtim, stat_of(dir / "a").st_mtim));
    // The access time as it was before the copy read the source.
    EXPECT_TRUE(same_time(stat_of(dir / "d").st_atim, timespec{1234567, 123456789}));
}

TEST(InstallStrip, TheProgramGetsTheDestinationAndItsStatusCounts) {
    TempDir dir;
    std::string strip = strip_script(dir);
    write_file(dir / "a", "alpha");
    set_old_times(dir / "a", 1234567);

    RunResult ok = run_install({"-p", "-s", "--strip-program", strip, "a", "b"}, dir.path());
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(read_file(dir / "b"), "alphax");
    // -p: the source's times after stripping.
    EXPECT_TRUE(same_time(stat_of(dir / "b").st_mtim, stat_of(dir / "a").st_mtim));

    // A name beginning with '-' is never taken for an option.
    RunResult dash = run_install({"-s", "--strip-program", strip, "--", "a", "-x"}, dir.path());
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(read_file(dir / "strip.log"), "b\n./-x\n");

    RunResult three =
        run_install({"-s", "--strip-program", strip, "a", "c"}, dir.path(), {{"STATUS", "3"}});
    EXPECT_EQ(three.status, 1);
    EXPECT_EQ(three.err, "install: strip process terminated abnormally\n");
}

// The child whose exec fails must not write the parent's buffered output a
// second time: standard output to a file is fully buffered.
TEST(InstallStrip, MissingProgramReportedOnceAndOutputNotDoubled) {
    TempDir dir;
    write_file(dir / "a", "alpha");
    fileutils_test::RunOptions options;
    options.cwd = dir.path();
    options.stdout_file = dir / "out";
    RunResult result = fileutils_test::run_program(
        INSTALL_BINARY, {"install", "-v", "-s", "--strip-program", "no-such-strip", "a", "b"},
        options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "install: cannot run no-such-strip: No such file or directory\n"
              "install: strip process terminated abnormally\n");
    EXPECT_EQ(read_file(dir / "out"), "'a' -> 'b'\n");
}

TEST(InstallStrip, TheSystemStripRemovesTheSymbolTable) {
    TempDir dir;
    write_file(dir / "m.c", "int answer(void) { return 42; }\n");
    RunResult cc = fileutils_test::run_shell("cc -c m.c -o m.o", {.cwd = dir.path()});
    if (cc.status != 0) {
        GTEST_SKIP() << "no C compiler: " << cc.err;
    }
    RunResult result = run_install({"-s", "m.o", "stripped.o"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    RunResult before = fileutils_test::run_shell("readelf -S m.o", {.cwd = dir.path()});
    RunResult after = fileutils_test::run_shell("readelf -S stripped.o", {.cwd = dir.path()});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_NE(before.out.find(".symtab"), std::string::npos);
    EXPECT_EQ(after.out.find(".symtab"), std::string::npos);
}

// Once the copy is made, a name turned into a symbolic link (here by the
// strip program, as anyone who can write the directory could) must not
// take the chmod and the times to the file it points at.
TEST(InstallStrip, ADestinationSwappedForALinkIsNotFollowed) {
    TempDir dir;
    std::string strip = dir / "swap";
    write_file(strip, "#!/bin/sh\nrm -f \"$1\" && ln -s victim \"$1\"\n");
    chmod(strip.c_str(), 0755);
    write_file(dir / "a", "alpha");
    write_file(dir / "victim", "keep");
    chmod((dir / "victim").c_str(), 0600);
    set_old_times(dir / "victim", 1000000);
    RunResult result =
        run_install({"-m", "4755", "-s", "--strip-program", strip, "a", "b"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "install: cannot change permissions of 'b': Too many levels of symbolic links\n");
    EXPECT_EQ(mode_of(dir / "victim"), 0600u);
    EXPECT_EQ(stat_of(dir / "victim").st_mtim.tv_sec, 1000000);
}

TEST(InstallOwner, AnUnprivilegedOwnerChangeFailsAndKeepsThePrivateMode) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to nobody";
    }
    TempDir dir;
    std::string program = fileutils_test::copy_program_for_others(dir, INSTALL_BINARY, "install");
    std::string work = dir / "work";
    mkdir(work.c_str(), 0777);
    chmod(work.c_str(), 0777);
    write_file(work + "/a", "alpha");
    chmod((work + "/a").c_str(), 0644);
    RunResult result = fileutils_test::run_program(program, {"install", "-o", "root", "a", "b"},
                                                   fileutils_test::as_nobody(work));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "install: cannot change ownership of 'b': Operation not permitted\n");
    EXPECT_EQ(mode_of(work + "/b"), 0600u);
}

TEST(InstallContext, CreationContextPrefixAndPreservedContexts) {
    TempDir dir;
    write_file(dir / "a", "alpha");
    std::string log = dir / "calls.log";

    RunResult forced = run_install({"-Z", "system_u:object_r:bin_t:s0", "a", "b"}, dir.path(),
                                   interposed("selinux:1;watch:setfscreatecon", log));
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(read_file(log), "setfscreatecon system_u:object_r:bin_t:s0\n");

    // Two destinations under //DIR: one prefix, from the first component.
    std::filesystem::remove(log);
    std::string first = "/" + dir.path() + "/x";
    std::string top = dir.path().substr(1, dir.path().find('/', 1) - 1);
    std::string rules = "selinux:1;watch:matchpathcon_init_prefix;match:" + first + "=ctx_t";
    RunResult defaults = run_install({"a", first}, dir.path(), interposed(rules, log));
    EXPECT_EQ(defaults.status, 0) << defaults.err;
    EXPECT_EQ(read_file(log), "matchpathcon_init_prefix - /" + top + "/\n");

    std::filesystem::remove(log);
    write_file(dir / "x", "x");
    write_file(dir / "y", "y");
    mkdir((dir / "D").c_str(), 0755);
    RunResult both = run_install({"x", "y", "/" + dir.path() + "/D"}, dir.path(),
                                 interposed("selinux:1;watch:matchpathcon_init_prefix", log));
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(read_file(log), "matchpathcon_init_prefix - /" + top + "/\n");

    // -C --preserve-context: equal files still copied when contexts differ.
    ASSERT_EQ(run_install({"-m", "644", "a", "c"}, dir.path()).status, 0);
    set_old_times(dir / "c", 1000000);
    std::string con = "selinux:1;con:a=one_t;con:c=two_t";
    RunResult differ = run_install({"-C", "--preserve-context", "-m", "644", "a", "c"}, dir.path(),
                                   interposed(con));
    EXPECT_EQ(differ.status, 0) << differ.err;
    EXPECT_NE(stat_of(dir / "c").st_mtim.tv_sec, 1000000);
}

}  // namespace
