// Quote marks chosen by character-set name through the alias file.  The
// table is read once per process, so each case runs in a probe of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"

namespace {

using fileutils_test::run_program;
using fileutils_test::RunOptions;
using fileutils_test::TempDir;
using fileutils_test::write_file;

struct CharsetCase {
    const char* alias_file;  // nullptr: no file
    const char* charset;
    const char* quoted;  // "x" quoted for a message
};

const CharsetCase kCases[] = {
    {"* GB18030\n", "GB18030", "\xa1\xaex\xa1\xaf"},
    {"* gb18030\n", "gb18030", "\xa1\xaex\xa1\xaf"},
    {"ANSI_X3.4-1968 UTF-8\n", "UTF-8", "\xe2\x80\x98x\xe2\x80\x99"},
    {"# comment line\n  \t\nOTHER UTF-8\nANSI_X3.4-1968 GB18030 # trailing\n", "GB18030",
     "\xa1\xaex\xa1\xaf"},
    {"ANSI_X3.4-1968 ISO-8859-1\n* UTF-8\n", "ISO-8859-1", "'x'"},
    {"lonely\n", "ANSI_X3.4-1968", "'x'"},
    {nullptr, "ANSI_X3.4-1968", "'x'"},
};

TEST(CharsetAlias, MarksFollowTheCanonicalName) {
    for (const CharsetCase& c : kCases) {
        SCOPED_TRACE(c.alias_file != nullptr ? c.alias_file : "(no file)");
        TempDir dir;
        if (c.alias_file != nullptr) {
            write_file(dir / "charset.alias", c.alias_file);
        }
        RunOptions options;
        // A trailing slash on the directory is not doubled.
        options.env = {{"CHARSETALIASDIR", dir.path() + "/"}};
        auto result = run_program(PROBE_BINARY, {"probe", "marks", "x"}, options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, std::string(c.charset) + "\n" + c.quoted + "\n");
    }
}

TEST(CharsetAlias, ASymbolicLinkIsNotFollowed) {
    TempDir dir;
    write_file(dir / "real.alias", "* GB18030\n");
    ASSERT_EQ(symlink((dir / "real.alias").c_str(), (dir / "charset.alias").c_str()), 0);
    RunOptions options;
    options.env = {{"CHARSETALIASDIR", dir.path()}};
    auto result = run_program(PROBE_BINARY, {"probe", "marks", "x"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "ANSI_X3.4-1968\n'x'\n");
}

TEST(CharsetAlias, Utf8LocaleWithoutTable) {
    RunOptions options;
    options.env = {{"LC_ALL", "C.UTF-8"}, {"CHARSETALIASDIR", "/nonexistent"}};
    auto result = run_program(PROBE_BINARY, {"probe", "marks", "x"}, options);
    EXPECT_EQ(result.out, "UTF-8\n\xe2\x80\x98x\xe2\x80\x99\n");
}

}  // namespace
