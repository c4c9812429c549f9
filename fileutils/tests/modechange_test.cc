// Mode expressions compiled and applied, and mode strings checked against
// Python's stat.filemode over every file type and permission word.
#include "modechange.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/run_program.h"

namespace {

struct ApplyCase {
    const char* text;
    mode_t old_mode;
    bool is_directory;
    mode_t umask_value;
    mode_t expected;
};

const ApplyCase kApplyCases[] = {
    // Short octal modes leave a directory's set-ID bits alone; five digits clear them.
    {"755", 02755, true, 0, 02755},
    {"0755", 02755, true, 0, 02755},
    {"00755", 02755, true, 0, 0755},
    {"755", 02755, false, 0, 0755},
    {"2755", 0, true, 0, 02755},
    {"4700", 0, false, 0, 04700},
    {"u+x,g-w", 0664, false, 0, 0744},
    {"a=rX", 0600, false, 0, 0444},
    {"a=rX", 0600, true, 0, 0555},
    {"a=rX", 0700, false, 0, 0555},  // an execute bit anywhere gives X to all
    {"go=u", 0700, false, 0, 0777},
    {"go=u", 0600, false, 0, 0666},
    {"go=u", 0400, false, 0, 0444},
    {"+w", 0444, false, 022, 0644},  // the umask filters a clause without who-letters
    {"a+w", 0444, false, 022, 0666},
    {"+", 0640, false, 0, 0640},
    {"=", 0640, false, 0, 0},
    {"u=", 0640, false, 0, 040},
    {"=7,u+x", 0640, false, 0, 0107},
    {"u+s", 0755, false, 0, 04755},
    {"g+s", 0755, true, 0, 02755},
    {"u=rw,g=r,o=", 0777, false, 0, 0640},
    {"o+t", 0777, true, 0, 01777},
    {"a-x", 04777, false, 0, 04666},
    {"u-s", 06755, true, 0, 02755},
    {"ug=rwx,o=rx", 02700, true, 0, 02775},  // names no set-ID bit: kept on a directory
    {"a=", 02700, true, 0, 02000},           // 'a' affects set-ID but does not mention it
    {"u+r-w+x", 0200, false, 0, 0500},
    {"g=o", 0607, false, 0, 0677},
};

TEST(ModeChange, AppliesTheTable) {
    for (const ApplyCase& c : kApplyCases) {
        SCOPED_TRACE(std::string(c.text) + " on " + std::to_string(c.old_mode) +
                     (c.is_directory ? " (directory)" : ""));
        ModeChange* changes = modechange_compile(c.text);
        ASSERT_NE(changes, nullptr);
        EXPECT_EQ(modechange_apply(c.old_mode, c.is_directory, c.umask_value, changes, nullptr),
                  c.expected);
        free(changes);
    }
}

TEST(ModeChange, CompiledRecords) {
    ModeChange* octal = modechange_compile("755");
    ASSERT_NE(octal, nullptr);
    EXPECT_EQ(octal[0].op, '=');
    EXPECT_EQ(octal[0].kind, MODE_ORDINARY);
    EXPECT_EQ(octal[0].affected, 07777u);
    EXPECT_EQ(octal[0].value, 0755u);
    EXPECT_EQ(octal[0].mentioned, 01777u);
    EXPECT_EQ(octal[1].kind, MODE_END);
    free(octal);

    ModeChange* two = modechange_compile("u+x,g-w");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two[0].op, '+');
    EXPECT_EQ(two[0].affected, 04700u);
    EXPECT_EQ(two[0].mentioned, 0100u);
    EXPECT_EQ(two[1].op, '-');
    EXPECT_EQ(two[1].mentioned, 020u);
    EXPECT_EQ(two[2].kind, MODE_END);
    free(two);

    ModeChange* copy = modechange_compile("go=u");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0].kind, MODE_COPY_EXISTING);
    EXPECT_EQ(copy[0].value, 0700u);
    free(copy);
}

TEST(ModeChange, ChangedBitsReportWhatTheTextSets) {
    ModeChange* changes = modechange_compile("u+x,g=r");
    mode_t bits = 0;
    EXPECT_EQ(modechange_apply(0, true, 0, changes, &bits), 0140u);
    EXPECT_EQ(bits, 0100u | 0070u);  // '=' on g: all group bits but the omitted set-gid
    free(changes);
    ModeChange* octal = modechange_compile("750");
    EXPECT_EQ(modechange_apply(0, true, 0, octal, &bits), 0750u);
    EXPECT_EQ(bits, 01777u);
    free(octal);
}

TEST(ModeChange, RejectsInvalidTextsWithoutLeaking) {
    for (const char* text : {"", "u", "u=7", "8", "75x", "10000", "a+q", "u+x,", ",u+x", "ug",
                             "=99999", "u+x,,g+w", "=7x", "u=rw,o", "0x7"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(modechange_compile(text), nullptr);  // LeakSanitizer checks the rest
    }
    for (const char* text : {"+", "=7,u+x", "7777", "=", "a=", "u=g", "+X", "0", "+u+"}) {
        SCOPED_TRACE(text);
        ModeChange* changes = modechange_compile(text);
        EXPECT_NE(changes, nullptr);
        free(changes);
    }
}

TEST(ModeChange, FromReferenceFile) {
    fileutils_test::TempDir dir;
    std::string file = dir / "ref";
    fileutils_test::write_file(file, "");
    chmod(file.c_str(), 04751);
    ModeChange* changes = modechange_from_ref(file.c_str());
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(modechange_apply(0777, false, 0, changes, nullptr), 04751u);
    free(changes);
    errno = 0;
    EXPECT_EQ(modechange_from_ref((dir / "missing").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(ModeString, MatchesPythonFilemodeForEveryTypeAndPermission) {
    const mode_t kTypes[] = {S_IFREG, S_IFDIR, S_IFBLK, S_IFCHR, S_IFLNK, S_IFIFO, S_IFSOCK};
    std::string ours;
    for (mode_t type : kTypes) {
        for (mode_t permissions = 0; permissions <= 07777; ++permissions) {
            char text[12];
            mode_string(type | permissions, text);
            EXPECT_EQ(text[11], '\0');
            ours += text;
            ours += '\n';
        }
    }
    const char* script =
        "import stat\n"
        "for t in (stat.S_IFREG, stat.S_IFDIR, stat.S_IFBLK, stat.S_IFCHR, stat.S_IFLNK,\n"
        "          stat.S_IFIFO, stat.S_IFSOCK):\n"
        "    for p in range(0o10000):\n"
        "        print(stat.filemode(t | p) + ' ')\n";
    auto python = fileutils_test::run_program("/usr/bin/python3", {"python3", "-c", script});
    ASSERT_EQ(python.status, 0) << python.err;
    EXPECT_TRUE(ours == python.out);  // 28672 lines; a diff would drown the log

    char text[12];
    mode_string(S_IFREG | 04755, text);
    EXPECT_STREQ(text, "-rwsr-xr-x ");
    mode_string(S_IFDIR | 01777, text);
    EXPECT_STREQ(text, "drwxrwxrwt ");
    mode_string(0, text);
    EXPECT_STREQ(text, "?--------- ");
    struct stat st {};
    st.st_mode = S_IFIFO | 0640;
    mode_string_of_stat(&st, text);
    EXPECT_STREQ(text, "prw-r----- ");
}

}  // namespace
