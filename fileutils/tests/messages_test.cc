// Program name, formatted messages, the version text and the yes/no answer.
#include "messages.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

using fileutils_test::run_program;
using fileutils_test::RunOptions;

TEST(ProgramName, StripsOnlyTheBuildWrapperDirectory) {
    struct {
        const char* argv0;
        const char* name;
        const char* short_name;  // nullptr: not changed
    } cases[] = {
        {"/usr/src/x/.libs/lt-install", "install", "install"},
        {"/usr/src/x/.libs/install", "install", nullptr},
        {"/usr/bin/install", "/usr/bin/install", nullptr},
        {"install", "install", nullptr},
        {".libs/install", ".libs/install", nullptr},  // fewer than 7 bytes before the base
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv0);
        const char* short_before = program_invocation_short_name;
        progname_set(c.argv0);
        EXPECT_STREQ(current_program_name, c.name);
        EXPECT_STREQ(program_invocation_name, c.name);
        if (c.short_name != nullptr) {
            EXPECT_STREQ(program_invocation_short_name, c.short_name);
        } else {
            EXPECT_EQ(program_invocation_short_name, short_before);
        }
    }
}

TEST(ProgramNameDeathTest, EmptyOrMissingArgv0Aborts) {
    EXPECT_DEATH(progname_set(""), "A NULL argv\\[0\\] was passed through an exec system call.");
    EXPECT_DEATH(progname_set(nullptr), "A NULL argv\\[0\\] was passed");
}

std::string format(const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    char* text = format_to_new_string(format_text, args);
    va_end(args);
    std::string result = text != nullptr ? text : "(null)";
    free(text);
    return result;
}

char* concat(size_t count, ...) {
    va_list args;
    va_start(args, count);
    char* text = concat_all_strings(count, args);
    va_end(args);
    return text;
}

TEST(FormatToNewString, JoinsStringDirectivesAndFormatsTheRest) {
    EXPECT_EQ(format("%s%s", "ab", "cd"), "abcd");
    EXPECT_EQ(format("%s", "%d"), "%d");
    EXPECT_EQ(format(""), "");
    EXPECT_EQ(format("%s-%s", "ab", "cd"), "ab-cd");
    EXPECT_EQ(format("%d items of %s", 3, "x"), "3 items of x");
    char* joined = concat(3, "a", "", "bc");
    EXPECT_STREQ(joined, "abc");
    free(joined);
}

void report(int status, int errnum, const char* file, unsigned line, const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    if (file != nullptr) {
        error_text_at_line(status, errnum, file, line, format_text, args);
    } else {
        error_text(status, errnum, format_text, args);
    }
    va_end(args);
}

TEST(ErrorText, ReportsThroughTheSystemErrorFunction) {
    progname_set("prog");
    testing::internal::CaptureStderr();
    report(0, ENOENT, nullptr, 0, "cannot read %s", "'x'");
    report(0, 0, "conf", 12, "%s%s", "bad ", "line");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "prog: cannot read 'x': No such file or directory\nprog:conf:12: bad line\n");
}

std::string version_text(const std::vector<const char*>& authors) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    std::vector<const char*> list = authors;
    list.push_back(nullptr);
    vertext_emit_array(stream, "install", "Zelm tamblo", "8.20", list.data());
    fclose(stream);
    std::string result(text, size);
    free(text);
    return result;
}

std::string written_by(const std::string& text) {
    return text.substr(text.find("Written by"));
}

TEST(VersionText, NamesTheAuthorsInTheTabledLayout) {
    const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"};
    const char* expected[] = {
        "Written by A.\n",
        "Written by A and B.\n",
        "Written by A, B, and C.\n",
        "Written by A, B, C,\nand D.\n",
        "Written by A, B, C,\nD, and E.\n",
        "Written by A, B, C,\nD, E, and F.\n",
        "Written by A, B, C,\nD, E, F, and G.\n",
        "Written by A, B, C,\nD, E, F, G,\nand H.\n",
        "Written by A, B, C,\nD, E, F, G,\nH, and I.\n",
        "Written by A, B, C,\nD, E, F, G,\nH, I, and others.\n",
        "Written by A, B, C,\nD, E, F, G,\nH, I, and others.\n",
        "Written by A, B, C,\nD, E, F, G,\nH, I, and others.\n",
    };
    for (size_t n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        std::string text = version_text(std::vector<const char*>(names, names + n));
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), "install (Zelm tamblo) 8.20\n");
        EXPECT_EQ(written_by(text), expected[n - 1]);
        // The notice ends with a blank line before the authors.
        EXPECT_NE(text.find("\n\nWritten by"), std::string::npos);
    }
}

TEST(VersionText, VariadicFormStopsAtTheEndMarker) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    vertext_emit(stream, nullptr, "Zelm tamblo", "8.20", "One", "Two", static_cast<char*>(nullptr));
    fclose(stream);
    std::string result(text, size);
    free(text);
    EXPECT_EQ(result.substr(0, result.find('\n') + 1), "Zelm tamblo 8.20\n");
    EXPECT_EQ(written_by(result), "Written by One and Two.\n");
}

TEST(VersionTextDeathTest, NoAuthorIsAnInternalError) {
    EXPECT_DEATH(version_text({}), "");
}

TEST(ReadYesAnswer, PosixLocaleAnswers) {
    struct {
        const char* input;
        const char* answer;
    } cases[] = {
        {"y\n", "yes"}, {"yes\n", "yes"}, {"Y\n", "yes"}, {"n\n", "no"},
        {"\n", "no"},   {"", "no"},       {"y", "yes"},   {"x\ny\n", "no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        RunOptions options;
        options.stdin_data = c.input;
        auto result = run_program(PROBE_BINARY, {"probe", "yes"}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, std::string(c.answer) + "\n");
    }
}

}  // namespace
