// The built `test` program: the argument-count rules, every operator, file
// tests on fixtures, access as an unprivileged user, -t and stream closing.
// The program is called by absolute path with argv[0] "test" (a shell would
// run its built-in instead).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

using fileutils_test::run_program;
using fileutils_test::RunOptions;
using fileutils_test::RunResult;
using fileutils_test::TempDir;
using fileutils_test::write_file;

struct Row {
    std::vector<std::string> args;  // after argv[0]
    int status;
    std::string err;  // the message after "test: ", or empty
};

RunResult run_test(const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::vector<std::string> argv = {"test"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(TEST_BINARY, argv, options);
}

void check_rows(const std::vector<Row>& rows, const RunOptions& options = {}) {
    for (const Row& row : rows) {
        std::string shown;
        for (const auto& a : row.args) {
            shown += "[" + a + "] ";
        }
        SCOPED_TRACE(shown);
        RunResult result = run_test(row.args, options);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.err, row.err.empty() ? "" : "test: " + row.err + "\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST(TestProgram, ArgumentCountRulesAndGrammar) {
    check_rows({
        // Counts 0 and 1: one non-empty argument is true, whatever it says.
        {{}, 1, ""},
        {{""}, 1, ""},
        {{"x"}, 0, ""},
        {{"--help"}, 0, ""},
        {{"--version"}, 0, ""},
        {{"-n"}, 0, ""},
        {{"-f"}, 0, ""},
        {{"!"}, 0, ""},
        // Two.
        {{"!", ""}, 0, ""},
        {{"!", "x"}, 1, ""},
        {{"-n", ""}, 1, ""},
        {{"-z", ""}, 0, ""},
        {{"-q", "x"}, 2, "-q: unary operator expected"},
        {{"a", "b"}, 2, "missing argument after 'b'"},
        {{"!x", "y"}, 2, "missing argument after 'y'"},
        {{"-", "y"}, 2, "missing argument after 'y'"},
        {{"(", ")"}, 2, "missing argument after ')'"},
        // Three: a binary operator in the middle comes before a leading "!".
        {{"!", "=", "!"}, 0, ""},
        {{"!", "x", "y"}, 2, "missing argument after 'y'"},
        {{"!", "-z", ""}, 1, ""},
        {{"(", "", ")"}, 1, ""},
        {{"(", "x", ")"}, 0, ""},
        {{"x", "-a", ""}, 1, ""},
        {{"x", "-o", ""}, 0, ""},
        {{"-f", "a", "b"}, 2, "a: binary operator expected"},
        {{"x", "-zz", "y"}, 2, "-zz: binary operator expected"},
        // Four.
        {{"!", "a", "=", "a"}, 1, ""},
        {{"(", "-n", "x", ")"}, 0, ""},
        {{"(", "!", "", ")"}, 0, ""},
        {{"(", "a", "b"}, 2, "a: binary operator expected"},
        {{"(", "a", "-a", "b"}, 2, "')' expected"},
        // Five and more.
        {{"a", "=", "a", "-a", "b", "=", "c"}, 1, ""},
        {{"a", "=", "a", "-o", "b", "=", "c"}, 0, ""},
        {{"", "-o", "", "-o", "x"}, 0, ""},
        {{"x", "-a", "x", "-a", ""}, 1, ""},
        {{"!", "!", "x", "-a", "y"}, 0, ""},
        {{"!", "x", "-o", "!", "y"}, 1, ""},
        {{"(", "a", "=", "b", ")", "-o", "x"}, 0, ""},
        {{"(", "a", "b", "c", "d", "e"}, 2, "')' expected, found b"},
        {{"a", "b", "c", "d", "e"}, 2, "extra argument 'b'"},
        {{"x", "-a", "!"}, 2, "missing argument after '!'"},
        {{"x", "-a", "x", "-o"}, 2, "missing argument after '-o'"},
        {{"x", "-a", "-a", "-a", "x", "-o"}, 2, "extra argument 'x'"},  // -a FILE is a term
        {{"x", "-a", "-q", "y", "z"}, 2, "-q: unary operator expected"},
        // No short-circuit: the right side is evaluated though the left is true.
        {{"a", "=", "a", "-o", "-t", "x"}, 2, "invalid integer 'x'"},
    });
}

// "( ( ... ( x -a y ) ... ) )" nested `depth` times.
std::vector<std::string> nested(int depth) {
    std::vector<std::string> args(depth, "(");
    args.insert(args.end(), {"x", "-a", "y"});
    args.insert(args.end(), depth, ")");
    return args;
}

TEST(TestProgram, DeepParenthesesAreASyntaxErrorNotACrash) {
    check_rows({
        {nested(1024), 0, ""},
        {nested(1025), 2, "parentheses nested deeper than 1024"},
        {nested(100000), 2, "parentheses nested deeper than 1024"},
    });
}

TEST(TestProgram, StringAndIntegerOperators) {
    check_rows({
        {{"a", "=", "a"}, 0, ""},
        {{"a", "==", "b"}, 1, ""},
        {{"a", "!=", "b"}, 0, ""},
        {{"", "=", ""}, 0, ""},
        {{"1", "-eq", "01"}, 0, ""},
        {{" 1", "-eq", "+1 "}, 0, ""},
        {{"1x", "-eq", "1"}, 2, "invalid integer '1x'"},
        {{"1", "-eq", ""}, 2, "invalid integer ''"},
        {{"1", "-eq", "+"}, 2, "invalid integer '+'"},
        {{"1", "-eq", "+-1"}, 2, "invalid integer '+-1'"},
        {{"1", "-eq", "1 2"}, 2, "invalid integer '1 2'"},
        {{"99999999999999999999", "-gt", "9999999999999999999"}, 0, ""},
        {{"-99999999999999999999", "-lt", "-9999999999999999999"}, 0, ""},
        {{"-12", "-lt", "-11"}, 0, ""},
        {{"-12", "-gt", "-13"}, 0, ""},
        {{"-0", "-eq", "0"}, 0, ""},
        {{"-000", "-eq", "0"}, 0, ""},
        {{"-000", "-eq", "-0"}, 0, ""},
        {{"-1", "-lt", "0"}, 0, ""},
        {{"0", "-gt", "-1"}, 0, ""},
        {{"007", "-le", "7"}, 0, ""},
        {{"8", "-ge", "9"}, 1, ""},
        {{"8", "-ne", "9"}, 0, ""},
        {{"8", "-lt", "8"}, 1, ""},
        {{"-l", "abc", "-eq", "3"}, 0, ""},
        {{"3", "-eq", "-l", "abc"}, 0, ""},
        {{"-l", "abc", "-lt", "-l", "abcd"}, 0, ""},
        {{"-l", "", "-eq", "0"}, 0, ""},
        {{"-l", "a", "-nt", "b"}, 2, "-nt does not accept -l"},
        {{"a", "-ot", "-l", "b"}, 2, "-ot does not accept -l"},
        {{"-l", "a", "-ef", "b"}, 2, "-ef does not accept -l"},
    });
}

TEST(TestProgram, UnaryOperatorsWithoutFiles) {
    check_rows({
        {{"-t", "2147483648"}, 1, ""},
        {{"-t", "99999999999999999999"}, 1, ""},
        {{"-t", "-1"}, 1, ""},
        {{"-t", "x"}, 2, "invalid integer 'x'"},
        {{"-o", "word"}, 1, ""},
        {{"-o", "word", "-o", "x"}, 0, ""},  // -o WORD steps past its operand
        {{"-N", "/nonexistent", "-o", "x"}, 0, ""},
        {{"-e", "/nonexistent"}, 1, ""},
    });
}

class TestFiles : public testing::Test {
  protected:
    void SetUp() override {
        write_file(dir_ / "regular", "data");
        write_file(dir_ / "empty", "");
        mkdir((dir_ / "dir").c_str(), 0755);
        mkfifo((dir_ / "fifo").c_str(), 0644);
        symlink("regular", (dir_ / "link").c_str());
        symlink("missing", (dir_ / "dangling").c_str());
        write_file(dir_ / "setuid", "");
        chmod((dir_ / "setuid").c_str(), 04755);
        write_file(dir_ / "setgid", "");
        chmod((dir_ / "setgid").c_str(), 02755);
        mkdir((dir_ / "sticky").c_str(), 01777);
        link((dir_ / "regular").c_str(), (dir_ / "hardlink").c_str());
        // A listening socket file, made by Python.
        auto made = run_program("/usr/bin/python3",
                                {"python3", "-c",
                                 "import socket, sys; s = socket.socket(socket.AF_UNIX); "
                                 "s.bind(sys.argv[1])",
                                 dir_ / "socket"});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // Sets a file's times in nanoseconds through Python's os.utime.
    void set_times(const std::string& name, long long atime_ns, long long mtime_ns) {
        auto result = run_program(
            "/usr/bin/python3", {"python3", "-c",
                                 "import os, sys; os.utime(sys.argv[1], "
                                 "ns=(int(sys.argv[2]), int(sys.argv[3])))",
                                 dir_ / name, std::to_string(atime_ns), std::to_string(mtime_ns)});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    std::string f(const std::string& name) const { return dir_ / name; }

    TempDir dir_;
};

TEST_F(TestFiles, FileTypesAndModeBits) {
    struct {
        const char* op;
        const char* file;
        int status;
    } cases[] = {
        {"-e", "regular", 0},  {"-a", "regular", 0},  {"-e", "missing", 1},  {"-f", "regular", 0},
        {"-f", "dir", 1},      {"-f", "link", 0},     {"-d", "dir", 0},      {"-d", "regular", 1},
        {"-s", "regular", 0},  {"-s", "empty", 1},    {"-p", "fifo", 0},     {"-p", "regular", 1},
        {"-S", "socket", 0},   {"-S", "fifo", 1},     {"-c", "regular", 1},  {"-b", "regular", 1},
        {"-h", "link", 0},     {"-L", "link", 0},     {"-h", "regular", 1},  {"-e", "dangling", 1},
        {"-h", "dangling", 0}, {"-L", "dangling", 0}, {"-f", "dangling", 1}, {"-u", "setuid", 0},
        {"-u", "setgid", 1},   {"-g", "setgid", 0},   {"-g", "setuid", 1},   {"-k", "sticky", 0},
        {"-k", "dir", 1},      {"-x", "dir", 0},      {"-O", "regular", 0},  {"-G", "regular", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.file);
        EXPECT_EQ(run_test({c.op, f(c.file)}).status, c.status);
    }
    EXPECT_EQ(run_test({"-c", "/dev/null"}).status, 0);
    EXPECT_EQ(run_test({"-b", "/dev/null"}).status, 1);
    EXPECT_EQ(run_test({"-f", "/dev/null"}).status, 1);
}

TEST_F(TestFiles, ModificationTimesToTheNanosecond) {
    set_times("regular", 0, 1000000000000000001LL);
    set_times("empty", 0, 1000000000000000000LL);
    std::string newer = f("regular"), older = f("empty"), missing = f("missing");
    struct {
        std::string left, op, right;
        int status;
    } cases[] = {
        {newer, "-nt", older, 0},     {older, "-nt", newer, 1},   {newer, "-ot", older, 1},
        {older, "-ot", newer, 0},     {newer, "-nt", missing, 0}, {missing, "-nt", newer, 1},
        {missing, "-ot", newer, 0},   {newer, "-ot", missing, 1}, {missing, "-nt", missing, 1},
        {missing, "-ot", missing, 1}, {newer, "-nt", newer, 1},   {newer, "-ef", f("hardlink"), 0},
        {newer, "-ef", f("link"), 0}, {newer, "-ef", older, 1},   {newer, "-ef", missing, 1},
        {missing, "-ef", missing, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left + " " + c.op + " " + c.right);
        EXPECT_EQ(run_test({c.left, c.op, c.right}).status, c.status);
    }
}

TEST_F(TestFiles, ModifiedSinceLastReadForDashN) {
    set_times("regular", 2000000000000000000LL, 1000000000000000000LL);
    set_times("empty", 1000000000000000000LL, 1000000000000000001LL);
    EXPECT_EQ(run_test({"-N", f("regular")}).status, 1);
    EXPECT_EQ(run_test({"-N", f("empty")}).status, 0);
    EXPECT_EQ(run_test({"-N", f("missing")}).status, 1);
}

// Access and ownership as a real unprivileged user: the binary is copied into
// a directory that user can reach, and run through setpriv.
TEST(TestProgramAsNobody, AccessAndOwnershipFollowTheEffectiveIds) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to nobody";
    }
    TempDir dir;
    std::string program = fileutils_test::copy_program_for_others(dir, TEST_BINARY, "test");
    std::string root_only = dir / "root-only";
    write_file(root_only, "x");
    chmod(root_only.c_str(), 0700);
    std::string own = dir / "own";
    write_file(own, "x");
    chmod(own.c_str(), 0700);
    auto nobody =
        run_program("/usr/bin/python3", {"python3", "-c",
                                         "import pwd, grp, os, sys; "
                                         "os.chown(sys.argv[1], pwd.getpwnam('nobody').pw_uid, "
                                         "grp.getgrnam('nogroup').gr_gid)",
                                         own});
    ASSERT_EQ(nobody.status, 0) << nobody.err;
    std::string searchable = dir / "searchable";
    mkdir(searchable.c_str(), 0711);

    RunOptions options = fileutils_test::as_nobody(dir.path());
    struct {
        const char* op;
        std::string file;
        int status;
    } cases[] = {
        {"-r", root_only, 1}, {"-w", root_only, 1}, {"-x", root_only, 1},  {"-r", own, 0},
        {"-w", own, 0},       {"-x", own, 0},       {"-O", own, 0},        {"-G", own, 0},
        {"-O", root_only, 1}, {"-G", root_only, 1}, {"-x", searchable, 0}, {"-r", searchable, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.file);
        auto result = run_program(program, {"test", c.op, c.file}, options);
        EXPECT_EQ(result.status, c.status) << result.err;
    }
}

TEST(TestProgram, DashTIsTrueOnlyOnATerminal) {
    // Python gives the program a pseudo-terminal as standard output.
    const char* script =
        "import os, pty, sys\n"
        "pid, fd = pty.fork()\n"
        "if pid == 0:\n"
        "    os.execv(sys.argv[1], ['test', '-t', '1'])\n"
        "while True:\n"
        "    try:\n"
        "        if not os.read(fd, 1024): break\n"
        "    except OSError: break\n"
        "_, status = os.waitpid(pid, 0)\n"
        "print(os.waitstatus_to_exitcode(status))\n";
    auto on_terminal = run_program("/usr/bin/python3", {"python3", "-c", script, TEST_BINARY});
    EXPECT_EQ(on_terminal.out, "0\n") << on_terminal.err;
    EXPECT_EQ(run_test({"-t", "1"}).status, 1);  // a pipe
}

TEST(TestProgram, StandardOutputClosedIsNoError) {
    RunOptions options;
    options.close_stdout = true;
    auto result = run_test({"x"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

}  // namespace
