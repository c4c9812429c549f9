// The built `install`: every command-line refusal with its exact message (in
// the order the checks run, so each row supplies what the earlier checks
// need), the warnings that let a run go on, the -d road, --help and
// --version.  Runs as root in a temporary directory with LC_ALL=C.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/install_run.h"
#include "support/run_program.h"

namespace {

using fileutils_test::interposed;
using fileutils_test::mode_of;
using fileutils_test::owner_of;
using fileutils_test::read_file;
using fileutils_test::run_install;
using fileutils_test::run_program;
using fileutils_test::RunOptions;
using fileutils_test::RunResult;
using fileutils_test::TempDir;
using fileutils_test::write_file;

constexpr char kTryHelp[] = "Try 'install --help' for more information.\n";

// Everything below `root`, as sorted relative names (directories end in '/').
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string name = std::filesystem::relative(entry.path(), root).string();
        names.push_back(entry.is_directory() && !entry.is_symlink() ? name + "/" : name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool selinux_enabled_here() {
    return std::filesystem::exists("/sys/fs/selinux/enforce");
}

struct RefusalRow {
    std::vector<std::string> args;
    std::vector<std::string> dirs;   // made before the run
    std::vector<std::string> files;  // made before the run
    std::string err;
    const char* interpose = nullptr;  // interposer rules, or none
};

TEST(InstallProgram, RefusalsExitOneAndCreateNothing) {
    const std::string valid_list =
        "Valid arguments are:\n  - 'none', 'off'\n  - 'simple', 'never'\n"
        "  - 'existing', 'nil'\n  - 'numbered', 't'\n";
    const std::vector<RefusalRow> rows = {
        {{"-d", "-s", "x"},
         {},
         {},
         "install: the strip option may not be used when installing a directory\n"},
        {{"-d", "-t", "T", "x"},
         {"T"},
         {},
         "install: target directory not allowed when installing a directory\n"},
        {{"--preserve-context", "-Z", "c", "-d", "x"},
         {},
         {},
         "install: cannot force target context to 'c' and preserve it\n",
         "selinux:1"},
        {{"-Z", "c", "-d", "x"},
         {},
         {},
         "install: failed to set default file creation context to 'c': Invalid argument\n",
         "selinux:1;fail:setfscreatecon:EINVAL"},
        {{"a"},
         {},
         {"a"},
         std::string("install: missing destination file operand after 'a'\n") + kTryHelp},
        {{}, {}, {}, std::string("install: missing file operand\n") + kTryHelp},
        {{"-d"}, {}, {}, std::string("install: missing file operand\n") + kTryHelp},
        {{"-m", "8"}, {}, {}, std::string("install: missing file operand\n") + kTryHelp},
        {{"-T", "-t", "T", "a", "b"},
         {"T"},
         {},
         "install: cannot combine --target-directory (-t) and --no-target-directory (-T)\n"},
        {{"-T", "a", "b", "c"}, {}, {"a"}, std::string("install: extra operand 'c'\n") + kTryHelp},
        {{"a", "b", "c"}, {}, {"a", "b"}, "install: target 'c' is not a directory\n"},
        {{"a", "b", "c"}, {}, {"a", "b", "c"}, "install: target 'c' is not a directory\n"},
        {{"a", "dir/"},
         {},
         {"a"},
         "install: target 'dir/' is not a directory: No such file or directory\n"},
        {{"a", "f/"}, {}, {"a", "f"}, "install: accessing 'f/': Not a directory\n"},
        {{"-t", "T", "-t", "U", "a"},
         {"T", "U"},
         {},
         "install: multiple target directories specified\n"},
        {{"-t", "missing", "a"},
         {},
         {},
         "install: accessing 'missing': No such file or directory\n"},
        {{"-t", "f", "a"}, {}, {"f"}, "install: target 'f' is not a directory\n"},
        {{"-m", "8", "-d", "x"}, {}, {}, "install: invalid mode '8'\n"},
        {{"-m", "u=7", "-d", "x"}, {}, {}, "install: invalid mode 'u=7'\n"},
        {{"-C", "-p", "a", "b"},
         {},
         {"a"},
         std::string(
             "install: options --compare (-C) and --preserve-timestamps are mutually exclusive\n") +
             kTryHelp},
        {{"-C", "-s", "a", "b"},
         {},
         {"a"},
         std::string("install: options --compare (-C) and --strip are mutually exclusive\n") +
             kTryHelp},
        {{"-o", "12abc", "-d", "x"}, {}, {}, "install: invalid user '12abc'\n"},
        {{"-o", "4294967296", "-d", "x"}, {}, {}, "install: invalid user '4294967296'\n"},
        {{"-o", "", "-d", "x"}, {}, {}, "install: invalid user ''\n"},
        {{"-g", "12abc", "-d", "x"}, {}, {}, "install: invalid group '12abc'\n"},
        {{"-g", "4294967296", "-d", "x"}, {}, {}, "install: invalid group '4294967296'\n"},
        {{"--backup=n", "a", "b"},
         {},
         {"a"},
         "install: ambiguous argument 'n' for 'backup type'\n" + valid_list + kTryHelp},
        {{"--backup=x", "a", "b"},
         {},
         {"a"},
         "install: invalid argument 'x' for 'backup type'\n" + valid_list + kTryHelp},
        {{"-x"}, {}, {}, std::string("install: invalid option -- 'x'\n") + kTryHelp},
        {{"--bogus"}, {}, {}, std::string("install: unrecognized option '--bogus'\n") + kTryHelp},
    };
    for (const RefusalRow& row : rows) {
        std::string shown;
        for (const auto& a : row.args) {
            shown += "[" + a + "] ";
        }
        SCOPED_TRACE(shown);
        TempDir dir;
        for (const auto& d : row.dirs) {
            mkdir((dir / d).c_str(), 0755);
        }
        for (const auto& f : row.files) {
            write_file(dir / f, "data");
        }
        std::vector<std::string> before = tree(dir.path());
        RunResult result =
            run_install(row.args, dir.path(),
                        row.interpose ? interposed(row.interpose)
                                      : std::vector<std::pair<std::string, std::string>>{});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(tree(dir.path()), before);
    }
}

TEST(InstallProgram, WarningsLetTheRunGoOn) {
    const std::string preserve_context =
        "install: WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled\n";
    const std::string context =
        "install: WARNING: ignoring --context (-Z); this kernel is not SELinux-enabled\n";
    const std::string compare =
        std::string("install: ") +
        "the --compare (-C) option is ignored when you specify a mode with non-permission bits\n";
    struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"--strip-program=x", "-d", "q"},
         "install: WARNING: ignoring --strip-program option as -s option was not specified\n"},
        {{"-m", "u+s", "-C", "-d", "q"}, compare},
        {{"-Z", "c", "-d", "q"}, context},
        {{"--preserve-context", "-d", "q"}, preserve_context},
        {{"--preserve-context", "-Z", "c", "-d", "q"}, preserve_context + context},
    };
    if (selinux_enabled_here()) {
        GTEST_SKIP() << "this kernel has SELinux enabled";
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0]);
        TempDir dir;
        RunResult result = run_install(row.args, dir.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, row.err);
        EXPECT_TRUE(std::filesystem::is_directory(dir / "q"));
    }
}

TEST(InstallDirectories, VerboseOwnerGroupAndModeThenAgain) {
    TempDir dir;
    mkdir((dir / "T").c_str(), 0755);
    std::vector<std::string> args = {"-d",     "-v", "-m",      "750",  "-o",
                                     "nobody", "-g", "nogroup", "T/x/y"};
    RunResult first = run_install(args, dir.path());
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out,
              "install: creating directory 'T/x'\ninstall: creating directory 'T/x/y'\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(mode_of(dir / "T/x/y"), 0750u);
    EXPECT_EQ(mode_of(dir / "T/x"), 0755u);
    EXPECT_EQ(owner_of(dir / "T/x"), std::make_pair(uid_t{0}, gid_t{0}));
    auto nobody = owner_of(dir / "T/x/y");
    EXPECT_NE(nobody.first, 0u);
    EXPECT_NE(nobody.second, 0u);

    RunResult again = run_install(args, dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(mode_of(dir / "T/x/y"), 0750u);
    EXPECT_EQ(owner_of(dir / "T/x/y"), nobody);

    // An existing directory gets the requested mode; the owner stays.
    RunResult narrower = run_install({"-d", "-m", "700", "T/x/y"}, dir.path());
    EXPECT_EQ(narrower.status, 0) << narrower.err;
    EXPECT_EQ(mode_of(dir / "T/x/y"), 0700u);
    EXPECT_EQ(owner_of(dir / "T/x/y"), nobody);
}

TEST(InstallDirectories, NumericOwnersAndGroups) {
    TempDir dir;
    RunResult result = run_install({"-d", "-o", "1234", "-g", "0x10", "n"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(owner_of(dir / "n"), std::make_pair(uid_t{1234}, gid_t{16}));
    EXPECT_EQ(mode_of(dir / "n"), 0755u);
}

TEST(InstallDirectories, DotComponentsAndTrailingSlashes) {
    TempDir dir;
    RunResult dots = run_install({"-d", "-v", "a/./b/../c", "d/e/"}, dir.path());
    EXPECT_EQ(dots.status, 0) << dots.err;
    EXPECT_EQ(dots.out,
              "install: creating directory 'a'\n"
              "install: creating directory 'a/./b'\n"
              "install: creating directory 'a/./b/../c'\n"
              "install: creating directory 'd'\n"
              "install: creating directory 'd/e/'\n");
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"a/", "a/b/", "a/c/", "d/", "d/e/"}));
}

TEST(InstallDirectories, FailuresNameTheFailingComponent) {
    TempDir dir;
    mkdir((dir / "T").c_str(), 0755);
    write_file(dir / "T/f", "");
    RunResult through_file = run_install({"-d", "T/f/x", "ok"}, dir.path());
    EXPECT_EQ(through_file.status, 1);
    EXPECT_EQ(through_file.err, "install: cannot create directory 'T/f': Not a directory\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "ok"));  // later operands still run

    RunResult existing_file = run_install({"-d", "T/f"}, dir.path());
    EXPECT_EQ(existing_file.status, 1);
    EXPECT_EQ(existing_file.err, "install: cannot create directory 'T/f': File exists\n");
}

TEST(InstallDirectories, NeverWiderThanPrivateBeforeTheOwnerIsSet) {
    TempDir dir;
    std::string log = dir / "calls.log";
    mkdir((dir / "work").c_str(), 0755);
    RunResult result = run_install({"-d", "-m", "775", "-o", "nobody", "a/b"}, dir / "work",
                                   interposed("watch:mkdir", log));
    EXPECT_EQ(result.status, 0) << result.err;
    // The ancestor is made 0755; the directory itself 0700, then given its mode.
    EXPECT_EQ(read_file(log), "mkdir a 0755\nmkdir b 0700\n");
    EXPECT_EQ(mode_of(dir / "work/a/b"), 0775u);

    std::string plain_log = dir / "plain.log";
    RunResult plain =
        run_install({"-d", "-m", "2750", "s"}, dir / "work", interposed("watch:mkdir", plain_log));
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(read_file(plain_log), "mkdir s 2750\n");
    EXPECT_EQ(mode_of(dir / "work/s"), 02750u);
}

TEST(InstallHelpAndVersion, TextsAndLostOutput) {
    TempDir dir;
    RunResult help = run_install({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    std::vector<std::string> lines;
    for (size_t start = 0; start < help.out.size();) {
        size_t end = help.out.find('\n', start);
        lines.push_back(help.out.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 54u);
    EXPECT_EQ(lines[0], "Usage: install [OPTION]... [-T] SOURCE DEST");
    EXPECT_EQ(lines[3], "  or:  install [OPTION]... -d DIRECTORY...");
    EXPECT_EQ(lines[14],
              "Mandatory arguments to long options are mandatory for short options too.");
    EXPECT_EQ(lines[38], "      --version  output version information and exit");
    EXPECT_EQ(lines[47], "  simple, never   always make simple backups");
    EXPECT_EQ(lines[48], "");
    EXPECT_EQ(lines[49].rfind("Report install bugs to ", 0), 0u);
    EXPECT_EQ(lines[50].rfind("Zelm tamblo home page: <", 0), 0u);
    // "C" does not begin with "en_": the translation line is printed.
    EXPECT_EQ(lines[52].rfind("Report install translation bugs to ", 0), 0u);
    EXPECT_EQ(lines[53], "For complete documentation, run: info tamblo 'install invocation'");

    RunResult version = run_install({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "install (Zelm tamblo) 8.20\n");
    EXPECT_NE(version.out.find("\nWritten by "), std::string::npos);

    RunOptions full;
    full.stdout_file = "/dev/full";
    RunResult lost = run_program(INSTALL_BINARY, {"install", "--help"}, full);
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.err, "install: write error: No space left on device\n");
}

}  // namespace

namespace {

// The fork road: the starting directory can be entered and written but not
// read, so the saver cannot hold it open and each operand but the last
// relative one is made in a child process.  Output goes to a pipe; every
// "creating directory" line must appear exactly once (the parent announces
// 'a' just before it forks, so it must flush first).
TEST(InstallDirectories, ForkRoadFromAnUnreadableStartDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to nobody";
    }
    TempDir dir;
    std::string program = fileutils_test::copy_program_for_others(dir, INSTALL_BINARY, "install");
    std::string start = dir / "start";
    mkdir(start.c_str(), 0733);
    chmod(start.c_str(), 0733);

    RunResult result = run_program(program, {"install", "-d", "-v", "a/b", "c/d", "e/f"},
                                   fileutils_test::as_nobody(start));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "install: creating directory 'a'\n"
              "install: creating directory 'a/b'\n"
              "install: creating directory 'c'\n"
              "install: creating directory 'c/d'\n"
              "install: creating directory 'e'\n"
              "install: creating directory 'e/f'\n");
    for (const char* made : {"a/b", "c/d", "e/f"}) {
        EXPECT_TRUE(std::filesystem::is_directory(start + "/" + made)) << made;
    }
}

}  // namespace
