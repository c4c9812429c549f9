// keyloom: maps converted into every DBM format the build offers, read back
// through APR-util; the verbose trace; every refusal with its exact text; and
// lines longer than the read buffer.

#include "run_program.h"

#include <apr_dbm.h>
#include <apr_general.h>
#include <apr_pools.h>
#include <apu.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace {

using tools_test::ProgramResult;
using tools_test::run_program;
using tools_test::TempDir;

const std::string kKeyloom = KEYLOOM_PATH;
const std::string kSampleMap = "k1 v1 extra\n#c x\n  k2 v2\n\tk3 v3\nk4\nk5 \nk1 v9\n";
using Pairs = std::map<std::string, std::string>;

class AprEnvironment : public testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(apr_initialize(), APR_SUCCESS); }
    void TearDown() override { apr_terminate(); }
};
const auto* const kAprEnvironment = testing::AddGlobalTestEnvironment(new AprEnvironment);

// Opens the DBM file read-only as `type` and returns every pair in it; fails
// the test when the file does not open.
Pairs read_dbm(const std::string& type, const std::string& path) {
    Pairs pairs;
    apr_pool_t* pool = nullptr;
    EXPECT_EQ(apr_pool_create(&pool, nullptr), APR_SUCCESS);
    apr_dbm_t* dbm = nullptr;
    apr_status_t rv =
        apr_dbm_open_ex(&dbm, type.c_str(), path.c_str(), APR_DBM_READONLY, APR_OS_DEFAULT, pool);
    EXPECT_EQ(rv, APR_SUCCESS) << "apr_dbm_open_ex " << type << " " << path;
    if (rv == APR_SUCCESS) {
        apr_datum_t key;
        for (apr_dbm_firstkey(dbm, &key); key.dptr != nullptr; apr_dbm_nextkey(dbm, &key)) {
            apr_datum_t value;
            EXPECT_EQ(apr_dbm_fetch(dbm, key, &value), APR_SUCCESS);
            pairs[std::string(key.dptr, key.dsize)] = std::string(value.dptr, value.dsize);
        }
        apr_dbm_close(dbm);
    }
    apr_pool_destroy(pool);
    return pairs;
}

std::vector<std::string> directory_entries(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

const char* word(bool present) {
    return present ? "available" : "unavailable";
}

std::string usage_text() {
    return std::string(
               "keyloom -- Program to Create DBM Files for use by the web server's map "
               "directive\nUsage: keyloom [-v] [-f format] -i SOURCE_TXT -o OUTPUT_DBM\n\nOptions: "
               "\n -v    More verbose output\n\n -i    Source Text File. If '-', use stdin.\n\n -o "
               "   Output DBM.\n\n -f    DBM Format.  If not specified, will use the APR "
               "Default.\n           GDBM for GDBM files (") +
           word(APU_HAVE_GDBM) + ")\n           SDBM for SDBM files (" + word(APU_HAVE_SDBM) +
           ")\n           DB   for berkeley DB files (" + word(APU_HAVE_DB) +
           ")\n           NDBM for NDBM files (" + word(APU_HAVE_NDBM) +
           ")\n           default for the default DBM type\n\n";
}

TEST(KeyloomConvert, SdbmKeepsLastValueOfRepeatedKeyAndSkipsNonPairs) {
    TempDir dir;
    auto result = run_program({kKeyloom, "-f", "SDBM", "-i", "-", "-o", dir.file("m")}, kSampleMap);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(directory_entries(dir), testing::ElementsAre("m.dir", "m.pag"));
    EXPECT_EQ(read_dbm("SDBM", dir.file("m")), (Pairs{{"k1", "v9"}}));
}

struct FormatCase {
    std::string name;
    std::vector<std::string> format_args;
    std::string reader_type;
};

class KeyloomFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(KeyloomFormats, MakesOneFileTheReaderOpensWithThatType) {
    TempDir dir;
    std::vector<std::string> args{kKeyloom};
    args.insert(args.end(), GetParam().format_args.begin(), GetParam().format_args.end());
    args.insert(args.end(), {"-i", "-", "-o", dir.file("m")});
    auto result = run_program(args, kSampleMap);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(directory_entries(dir), testing::ElementsAre("m"));
    EXPECT_EQ(read_dbm(GetParam().reader_type, dir.file("m")), (Pairs{{"k1", "v9"}}));
}

INSTANTIATE_TEST_SUITE_P(Types, KeyloomFormats,
                         testing::Values(FormatCase{"Gdbm", {"-f", "GDBM"}, "GDBM"},
                                         FormatCase{"Db", {"-f", "DB"}, "DB"},
                                         FormatCase{"Unnamed", {}, "default"},
                                         // Debian's APR default is Berkeley DB.
                                         FormatCase{"Default", {"-f", "default"}, "DB"}),
                         [](const auto& info) { return info.param.name; });

TEST(KeyloomConvert, ReadsNamedInputFile) {
    TempDir dir;
    {
        std::FILE* f = std::fopen(dir.file("map.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("alpha one\nbeta two", f);  // the last line has no newline
        std::fclose(f);
    }
    auto result = run_program({kKeyloom, "-i", dir.file("map.txt"), "-o", dir.file("m")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_dbm("default", dir.file("m")), (Pairs{{"alpha", "one"}, {"beta", "two"}}));
}

TEST(KeyloomConvert, VerboseTraceGoesToStandardError) {
    TempDir dir;
    std::string out = dir.file("m");
    auto result = run_program({kKeyloom, "-v", "-f", "SDBM", "-i", "-", "-o", out}, kSampleMap);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "DBM Format: SDBM\nInput File: -\nDBM File: " + out +
                              "\n    'k1' -> 'v1'\n    'k1' -> 'v9'\nConversion Complete.\n");
}

TEST(KeyloomConvert, LinesLongerThanTheReadBufferAreParsedWhole) {
    const std::string long_value(3000, 'v');
    const std::string long_key(1500, 'k');
    // Exactly 1023 characters before the newline: one read piece plus "\n".
    const std::string edge_value(1023 - std::string("edge ").size(), 'e');
    const std::string input =
        "long " + long_value + " extra\n" +               // a split would make "vvv..." -> "extra"
        "#" + std::string(1999, 'c') + " tail value\n" +  // a long comment, tail included
        " " + std::string(1999, 'b') + " tail value\n" +  // likewise for a leading blank
        long_key + " kv\n" + "edge " + edge_value + "\n" + "short s\n";
    // SDBM refuses pairs over about a thousand bytes, so this map goes into
    // the default format.
    TempDir dir;
    auto result = run_program({kKeyloom, "-i", "-", "-o", dir.file("m")}, input);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(
        read_dbm("default", dir.file("m")),
        (Pairs{{"long", long_value}, {long_key, "kv"}, {"edge", edge_value}, {"short", "s"}}));
}

TEST(KeyloomConvert, FirstStoreErrorEndsTheConversion) {
    TempDir dir;
    std::string input = "before 1\nbig " + std::string(2000, 'x') + "\nafter 2\n";
    auto result = run_program({kKeyloom, "-f", "SDBM", "-i", "-", "-o", dir.file("m")}, input);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Converting to DBM: (22) Invalid argument\n\n");
    EXPECT_EQ(read_dbm("SDBM", dir.file("m")), (Pairs{{"before", "1"}}));
}

// The Berkeley DB and GDBM modules report their own error numbers, which
// APR has no text for; only the start of the message is fixed.
TEST(KeyloomRefusal, OutputInMissingDirectoryForEveryFormat) {
    for (const char* format : {"default", "DB", "GDBM", "SDBM"}) {
        TempDir dir;
        std::string out = dir.file("no/m");
        auto result = run_program({kKeyloom, "-f", format, "-i", "-", "-o", out}, kSampleMap);
        EXPECT_EQ(result.status, 1) << format;
        EXPECT_THAT(result.err,
                    testing::StartsWith("Error: Cannot open output DBM '" + out + "': ("))
            << format;
        EXPECT_THAT(directory_entries(dir), testing::IsEmpty()) << format;
    }
}

struct RefusalCase {
    std::string name;
    std::vector<std::string> args;  // "T/" stands for the test's directory
    std::string message;
    bool usage;
};

class KeyloomRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(KeyloomRefusals, ExitOneWithExactMessage) {
    TempDir dir;
    std::vector<std::string> args{kKeyloom};
    for (const std::string& arg : GetParam().args) {
        args.push_back(arg.starts_with("T/") ? dir.file(arg.substr(2)) : arg);
    }
    std::string message = GetParam().message;
    if (auto at = message.find("T/"); at != std::string::npos) {
        message.replace(at, 2, dir.path().string() + "/");
    }
    ProgramResult result = run_program(args, kSampleMap);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, message + (GetParam().usage ? usage_text() : ""));
    EXPECT_THAT(directory_entries(dir), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyloomRefusals,
    testing::Values(
        RefusalCase{"NoArguments", {}, "", true},
        RefusalCase{"VerboseTwice",
                    {"-v", "-v", "-i", "-", "-o", "T/m"},
                    "Error: -v can only be passed once\n\n",
                    true},
        RefusalCase{"FormatTwice",
                    {"-f", "DB", "-f", "DB", "-i", "-", "-o", "T/m"},
                    "Error: -f can only be passed once\n\n",
                    true},
        RefusalCase{"InputTwice",
                    {"-i", "-", "-i", "-", "-o", "T/m"},
                    "Error: -i can only be passed once\n\n",
                    true},
        RefusalCase{"OutputTwice",
                    {"-i", "-", "-o", "T/m", "-o", "T/m"},
                    "Error: -o can only be passed once\n\n",
                    true},
        RefusalCase{"NoInput", {"-o", "T/m"}, "Error: No input file specified.\n\n", true},
        RefusalCase{"NoOutput", {"-i", "-"}, "Error: No output DBM specified.\n\n", true},
        RefusalCase{"UnknownOption", {"-x"}, "Error: Parsing Arguments Failed\n\n", true},
        RefusalCase{"OptionWithoutArgument",
                    {"-i", "-", "-o"},
                    "Error: Parsing Arguments Failed\n\n",
                    true},
        RefusalCase{"MissingInput",
                    {"-i", "T/x", "-o", "T/m"},
                    "Error: Cannot open input file 'T/x': (2) No such file or directory\n\n",
                    false},
        RefusalCase{"OutputInMissingDirectory",
                    {"-f", "SDBM", "-i", "-", "-o", "T/no/m"},
                    "Error: Cannot open output DBM 'T/no/m': (2) No such file or directory\n\n",
                    false},
        RefusalCase{"NdbmFormat",
                    {"-f", "NDBM", "-i", "-", "-o", "T/m"},
                    "Error: The requested DBM Format 'NDBM' is not available.\n\n",
                    false},
        RefusalCase{"BogusFormat",
                    {"-f", "bogus", "-i", "-", "-o", "T/m"},
                    "Error: The requested DBM Format 'bogus' is not available.\n\n",
                    false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
