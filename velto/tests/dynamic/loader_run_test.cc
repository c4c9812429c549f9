// Outside libraries loaded by the built engine as a user loads them: the
// version listing, the rule-dump mode, the loader's messages and exit status
// for files, directories, duplicates, engine requirements and every refusal,
// and a run over a capture with the sample preprocessor library.  The
// libraries are the sample C modules built beside these tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/conversation.h"
#include "support/engine_run.h"
#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace velto_test {
namespace {

std::string Lib(const std::string& name) {
    return std::string(VELTO_SAMPLE_LIB_DIR) + "/lib" + name + ".so";
}

void CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

class DynamicLoaderRun : public ::testing::Test {
  protected:
    // `velto -T -c CONFIG` with the library options in front.
    RunResult RunTest(const std::vector<std::string>& libraries, const std::string& config = "") {
        std::string path = dir_.path() + "/velto.conf";
        WriteText(path, config);
        std::vector<std::string> args = libraries;
        args.insert(args.end(), {"-T", "-c", path});
        return RunVelto(args);
    }
    std::string Dir(const std::string& name) {
        std::string path = dir_.path() + "/" + name;
        mkdir(path.c_str(), 0700);
        return path;
    }

    TempDir dir_;
};

TEST_F(DynamicLoaderRun, VersionListingNamesEveryLibraryQuietly) {
    RunResult run =
        RunVelto({"-V", "--dynamic-engine-lib", Lib("test_engine"), "--dynamic-detection-lib",
                  Lib("test_rules"), "--dynamic-preprocessor-lib", Lib("test_preproc")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("   ,/\\,    -*> Velto! <*-\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("           Rules Engine: TestEngine  Version 2.3  <Build 1>\n"
                           "           Rules Object: TestRules  Version 1.0  <Build 0>\n"
                           "           Preprocessor Object: TestPreproc  Version 1.0  <Build 0>\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("Loading dynamic"), std::string::npos) << run.err;
}

TEST_F(DynamicLoaderRun, RuleDumpWritesEachLibrarysStubs) {
    std::string dump = Dir("dump");
    RunResult run = RunVelto({"--dynamic-engine-lib", Lib("test_engine"), "--dynamic-detection-lib",
                              Lib("test_rules"), "--dump-dynamic-rules=" + dump});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Dumping dynamic rules...\n"
                           "Dumping dynamic rules for Library TestRules 1.0.0\n"
                           "  Finished dumping dynamic rules.\n"),
              std::string::npos)
        << run.err;
    std::ifstream stubs(dump + "/TestRules.rules");
    std::string line;
    ASSERT_TRUE(std::getline(stubs, line));
    EXPECT_NE(line.find("metadata: engine shared;"), std::string::npos) << line;
}

TEST_F(DynamicLoaderRun, FailingDumpDropsTheFinishedLine) {
    std::string dump = Dir("dump");
    RunResult run = RunVelto({"--dynamic-engine-lib", Lib("test_engine"), "--dynamic-detection-lib",
                              Lib("test_rules_dump_fails"), "--dump-dynamic-rules=" + dump});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Failed to dump the rules for Library TestRules 1.0.0\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("Finished dumping"), std::string::npos) << run.err;
}

TEST_F(DynamicLoaderRun, RuleDumpWithoutDirectoryIsFatal) {
    RunResult run = RunVelto({"--dynamic-engine-lib", Lib("test_engine"), "--dump-dynamic-rules"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Please specify the directory path for dumping the dynamic rules \n"),
              std::string::npos)
        << run.err;
}

// One row per loader outcome: the library options, the exit status, and
// texts that must (and must not) appear on standard error.
struct LoaderCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> expected;
    std::vector<std::string> absent = {};
};

class DynamicLoaderCases : public DynamicLoaderRun,
                           public ::testing::WithParamInterface<LoaderCase> {};

TEST_P(DynamicLoaderCases, ExitStatusAndMessages) {
    const LoaderCase& c = GetParam();
    RunResult run = RunTest(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& text : c.expected) {
        EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n---\n" << run.err;
    }
    for (const std::string& text : c.absent) {
        EXPECT_EQ(run.err.find(text), std::string::npos) << text << "\n---\n" << run.err;
    }
}

const std::string kEngineFlag = "--dynamic-engine-lib";
const std::string kRulesFlag = "--dynamic-detection-lib";
const std::string kPreprocFlag = "--dynamic-preprocessor-lib";
const std::string kFatal = "Fatal Error, Quitting..\n";

std::vector<std::string> EngineAndRules(const std::string& engine, const std::string& rules) {
    return {kEngineFlag, Lib(engine), kRulesFlag, Lib(rules)};
}

const char kMissingEngine[] =
    "Loaded dynamic detection plugin TestRules (version 1:0:0) could not find required engine plugin TestEngine(version 2:3)\n";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, DynamicLoaderCases,
    ::testing::Values(
        LoaderCase{
            "OneOfEachKind",
            {kEngineFlag, Lib("test_engine"), kRulesFlag, Lib("test_rules"), kPreprocFlag,
             Lib("test_preproc")},
            0,
            {"Loading dynamic engine " + Lib("test_engine") + "... done\n",
             "Loading dynamic detection library " + Lib("test_rules") + "... done\n",
             "Loading dynamic preprocessor library " + Lib("test_preproc") + "... done\n",
             "TestEngine 2.3: engine initialised\n", "TestRules 1.0.0: detection initialised\n"}},
        // The required engine is TestEngine 2.3: a later minor or major serves.
        LoaderCase{"Engine27Serves",
                   EngineAndRules("test_engine_2_7", "test_rules"),
                   0,
                   {"TestRules 1.0.0: detection initialised\n"}},
        LoaderCase{"Engine30Serves",
                   EngineAndRules("test_engine_3_0", "test_rules"),
                   0,
                   {"TestRules 1.0.0: detection initialised\n"}},
        LoaderCase{"Engine22IsTooOld",
                   EngineAndRules("test_engine_2_2", "test_rules"),
                   1,
                   {kMissingEngine, kFatal},
                   {"detection initialised"}},
        LoaderCase{"OtherEngineDoesNotServe",
                   EngineAndRules("test_engine_other", "test_rules"),
                   1,
                   {kMissingEngine}},
        LoaderCase{
            "EngineWithoutCheckCompatibility",
            EngineAndRules("test_engine_no_check", "test_rules"),
            0,
            {"Failed to find CheckCompatibility() function in " + Lib("test_engine_no_check"),
             "TestRules 1.0.0: detection initialised\n"}},
        LoaderCase{
            "IncompatibleEngine",
            EngineAndRules("test_engine_incompatible", "test_rules"),
            1,
            {"Dynamic detection lib " + Lib("test_rules") +
             " 1.0 isn't compatible with the current dynamic engine library " +
             Lib("test_engine_incompatible") +
             " 2.3.\nThe dynamic detection lib is compiled with an older version of the dynamic engine.\n"}},
        LoaderCase{
            "DetectionLibraryWithoutEngineVersion",
            EngineAndRules("test_engine", "test_rules_no_engine_version"),
            1,
            {"Failed to find EngineVersion() function in " + Lib("test_rules_no_engine_version")}},
        LoaderCase{"FailingEngineInitialisation",
                   {kEngineFlag, Lib("test_engine_init_fails")},
                   1,
                   {"Failed to initialize dynamic engine: TestEngine version 2.3.1\n"}},
        LoaderCase{
            "EngineOfTypeTwoIsRefused",
            {kEngineFlag, Lib("test_engine_type2")},
            0,
            {"Loading dynamic engine " + Lib("test_engine_type2") + "... failed, not an Engine\n"},
            {"engine initialised"}},
        // The engine goes first so that the detection library's engine call
        // resolves; as an engine it lacks InitializeEngine.
        LoaderCase{"DetectionLibraryGivenAsEngine",
                   {kEngineFlag, Lib("test_engine"), kEngineFlag, Lib("test_rules")},
                   1,
                   {"Failed to find InitializeEngine() function in " + Lib("test_rules")}},
        LoaderCase{"DetectionLibraryOfTypeOneIsRefused",
                   EngineAndRules("test_engine", "test_rules_type1"),
                   0,
                   {"Loading dynamic detection library " + Lib("test_rules_type1") +
                    "... failed, not a detection library\n"},
                   {"detection initialised"}},
        LoaderCase{
            "DetectionLibraryWithoutInitialisation",
            EngineAndRules("test_engine", "test_rules_no_init"),
            1,
            {"Failed to find InitializeDetection() function in " + Lib("test_rules_no_init")}},
        // A failing detection library is reported; start-up goes on.
        LoaderCase{"FailingDetectionInitialisation",
                   EngineAndRules("test_engine", "test_rules_init_fails"),
                   0,
                   {"Failed to initialize dynamic detection library: TestRules version 1.0.0\n"}},
        LoaderCase{
            "DuplicateDetectionLibraryLowerVersionGoes",
            {kEngineFlag, Lib("test_engine"), kRulesFlag, Lib("test_rules_2_1_0"), kRulesFlag,
             Lib("test_rules_2_0_9")},
            0,
            {"Unloading dynamic detection library TestRulesTwo version 2.0.9\n",
             "TestRulesTwo 2.0.9: unloaded\n", "TestRulesTwo 2.1.0: detection initialised\n"},
            {"TestRulesTwo 2.0.9: detection initialised"}},
        LoaderCase{"DuplicateOfTheSameVersionKeepsTheLaterOne",
                   {kPreprocFlag, Lib("test_preproc"), kPreprocFlag, Lib("test_preproc")},
                   0,
                   {"Loading dynamic preprocessor library " + Lib("test_preproc") + "... done\n"},
                   {"Duplicate preprocessor keyword"}},
        LoaderCase{"PreprocessorOfTypeOneIsRefused",
                   {kPreprocFlag, Lib("test_preproc_type1")},
                   0,
                   {"Loading dynamic preprocessor library " + Lib("test_preproc_type1") +
                    "... failed, not a preprocessor library\n"}},
        LoaderCase{"FailingPreprocessorInitialisation",
                   {kPreprocFlag, Lib("test_preproc_init_fails")},
                   1,
                   {"Failed to initialize dynamic preprocessor: TestPreproc version 1.0.0\n"}},
        LoaderCase{"LibraryWithoutLibVersion",
                   {kPreprocFlag, Lib("test_preproc_no_lib_version")},
                   1,
                   {"Failed to find LibVersion() function in " + Lib("test_preproc_no_lib_version"),
                    kFatal}},
        LoaderCase{"UnterminatedUniqueNameIsRefused",
                   {kPreprocFlag, Lib("test_preproc_unterminated")},
                   0,
                   {"Dynamic library " + Lib("test_preproc_unterminated") +
                    " gives a unique name without an end within 1024 bytes: not loaded\n"}},
        LoaderCase{"MissingFile",
                   {kPreprocFlag, std::string(VELTO_SAMPLE_LIB_DIR) + "/libmissing.so"},
                   1,
                   {"Failed to load " + std::string(VELTO_SAMPLE_LIB_DIR) + "/libmissing.so: "}},
        // Its own engine puts the library in both lists: initialised as an
        // engine and as a detection library, unloaded once.
        LoaderCase{"DetectionLibraryWithItsOwnEngine",
                   {kRulesFlag, Lib("test_rules_own_engine")},
                   0,
                   {"TestRulesEngine: engine initialised\n",
                    "TestRulesEngine 1.0.0: detection initialised\n",
                    "TestRulesEngine 1.0.0: unloaded\n"}}),
    [](const ::testing::TestParamInfo<LoaderCase>& info) { return std::string(info.param.name); });

TEST_F(DynamicLoaderRun, OwnEngineLibraryIsUnloadedOnce) {
    RunResult run = RunTest({kRulesFlag, Lib("test_rules_own_engine")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.err, "TestRulesEngine 1.0.0: unloaded\n"), 1) << run.err;
}

TEST_F(DynamicLoaderRun, DirectoryLoadsOneLibraryPerStemAndSkipsHiddenFiles) {
    std::string libs = Dir("libs");
    CopyFile(Lib("test_preproc"), libs + "/libx.so");
    CopyFile(Lib("test_preproc_type1"), libs + "/libx.so.2");  // would say "failed"
    WriteText(libs + "/.hidden.so", "not a library\n");        // would be fatal
    WriteText(libs + "/notes.txt", "not a library either\n");
    RunResult run = RunTest({"--dynamic-preprocessor-lib-dir", libs});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Loading all dynamic preprocessor libs from " + libs +
                           "...\n"
                           "  Loading dynamic preprocessor library " +
                           libs +
                           "/libx.so... done\n"
                           "  Finished Loading all dynamic preprocessor libs from " +
                           libs + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("libx.so.2"), std::string::npos) << run.err;
}

TEST_F(DynamicLoaderRun, EmptyAndMissingDirectoriesWarn) {
    std::string empty = Dir("empty");
    std::string missing = dir_.path() + "/missing";
    RunResult run =
        RunTest({"--dynamic-engine-lib-dir", empty, "--dynamic-detection-lib-dir", missing});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Loading all dynamic engine libs from " + empty + "...\n" +
                           "Warning: No dynamic libraries found in directory " + empty + "!\n" +
                           "  Finished Loading all dynamic engine libs from " + empty + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Loading all dynamic detection libs from " + missing + "...\n" +
                           "Warning: Directory " + missing + " does not exist!\n" +
                           "  Finished Loading all dynamic detection libs from " + missing + "\n"),
              std::string::npos)
        << run.err;
}

TEST_F(DynamicLoaderRun, TextFileNamedLikeALibraryIsFatal) {
    std::string libs = Dir("libs");
    WriteText(libs + "/libtext.so", "not a library\n");
    RunResult run = RunTest({"--dynamic-preprocessor-lib-dir", libs});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Failed to load " + libs + "/libtext.so: "), std::string::npos)
        << run.err;
}

// A joined path past 4095 characters is skipped, never cut (a cut path
// could name another file).
TEST_F(DynamicLoaderRun, OverlongJoinedPathIsSkipped) {
    std::string deep = dir_.path();
    while (deep.size() < 3900) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep;
    }
    std::string name = "lib" + std::string(240, 'x') + ".so";
    ASSERT_GT(deep.size() + 1 + name.size(), 4095u);
    // The joined path is too long for open(2) itself: made beside its directory.
    int directory = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    int file = openat(directory, name.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    close(file);
    close(directory);
    RunResult run = RunTest({"--dynamic-preprocessor-lib-dir", deep});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Warning: Skipping " + name + " in " + deep +
                           ": the path would pass 4095 characters\n"),
              std::string::npos)
        << run.err;
}

TEST_F(DynamicLoaderRun, ConfigurationKeywordsLoadLibraries) {
    std::string libs = Dir("libs");
    CopyFile(Lib("test_engine"), libs + "/libtest_engine.so");
    RunResult run = RunTest({}, "dynamicengine directory " + libs + "\n" +
                                    "dynamicdetection file " + Lib("test_rules") + "\n" +
                                    "dynamicpreprocessor " + Lib("test_preproc") + "\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("  Loading dynamic engine " + libs + "/libtest_engine.so... done\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("TestRules 1.0.0: detection initialised\n"), std::string::npos)
        << run.err;
    EXPECT_NE(
        run.err.find("Loading dynamic preprocessor library " + Lib("test_preproc") + "... done\n"),
        std::string::npos)
        << run.err;
}

class DynamicPreprocessorRun : public EngineRunTest {
  protected:
    // The path of the one log file whose name starts with `prefix`.
    std::string FileStartingWith(const std::string& prefix) {
        std::string found;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0) {
                EXPECT_TRUE(found.empty()) << "two files start with " << prefix;
                found = entry.path().string();
            }
        }
        EXPECT_FALSE(found.empty()) << "no file starts with " << prefix;
        return found;
    }
};

Bytes TcpFrame(const std::string& payload, uint16_t source_port) {
    TcpSpec tcp;
    tcp.source_port = source_port;
    tcp.destination_port = 80;
    return PacketBuilder().Ethernet().Ipv4().Tcp(tcp).Payload(payload).Build();
}

// The library's keyword hooks its per-packet function, callbacks and
// statistics into the engine: the marker frame raises 200:1, the other does
// not, and the life-cycle callbacks say when they run.
TEST_F(DynamicPreprocessorRun, LibraryPreprocessorQueuesItsEvent) {
    RunResult run = Run({TcpFrame("hello DYNPP world", 1025), TcpFrame("nothing here", 1026)},
                        "preprocessor test_preproc\n"
                        "output alert_test: stdout\n",
                        {"--dynamic-preprocessor-lib", Lib("test_preproc")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1\t200\t1\t1\t\n");
    EXPECT_NE(run.err.find("TestPreproc: stream interface absent\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("TestPreproc: configured in policy 0\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("TestPreproc: configuration checked\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("TestPreproc: 2 packets, 1 marked (exiting)\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("TestPreproc: clean exit\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("TestPreproc: stream interface absent\n"), std::string::npos) << run.err;
}

// The word the library masks is masked where the packet is printed, and
// only in its own packet: the next one prints as it came.
TEST_F(DynamicPreprocessorRun, MaskedWordIsMaskedInThePrintedPacketOnly) {
    RunResult run = Run({TcpFrame("hello DYNPP world", 1025), TcpFrame("plain DYNPQ words", 1026)},
                        "preprocessor test_preproc\n",
                        {"--dynamic-preprocessor-lib", Lib("test_preproc"), "-v", "-d"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("68 65 6C 6C 6F 20 58 58 58 58 58 20 77 6F 72 6C  hello XXXXX worl\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("70 6C 61 69 6E 20 44 59 4E 50 51 20 77 6F 72 64  plain DYNPQ word\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("DYNPP"), std::string::npos) << run.out;
}

// The masked word is masked in the packet logs of its frame too (the tcpdump
// log read back through libpcap, the unified2 packet record through the
// format's reader), and the next frame is logged as it came.
TEST_F(DynamicPreprocessorRun, MaskedWordIsMaskedInThePacketLogs) {
    Bytes marked = TcpFrame("hello DYNPP world", 1025);
    Bytes next = TcpFrame("plain DYNPQ words", 1026);
    Bytes masked = marked;
    std::string text(marked.begin(), marked.end());
    std::fill_n(masked.begin() + static_cast<long>(text.find("DYNPP")), 5, 'X');
    RunResult run =
        Run({marked, next},
            "preprocessor test_preproc\n"
            "output log_tcpdump: packets.pcap\n"
            "output unified2: filename events.u2\n"
            "alert tcp any any -> any any (msg:\"plain\"; content:\"plain\"; sid:9003;)\n",
            {"--dynamic-preprocessor-lib", Lib("test_preproc")});
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<CapturedFrame> logged = ReadCapture(FileStartingWith("packets.pcap."));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].bytes, masked);
    EXPECT_EQ(logged[1].bytes, next);

    RunResult read = RunPython(
        ReadFile(std::string(VELTO_SOURCE_DIR) + "/velto/tests/outputs/unified2_reader.py"),
        {FileStartingWith("events.u2.")});
    ASSERT_EQ(read.status, 0) << read.err;
    std::vector<std::string> packets;
    for (const std::string& line : Lines(read.out)) {
        if (line.rfind("PACKET", 0) == 0) {
            packets.push_back(line.substr(line.find("data=") + 5));
        }
    }
    EXPECT_EQ(packets, (std::vector<std::string>{Hex(masked), Hex(next)})) << read.out;
}

// Between capture files of a run told to reset, the library's reset and
// statistics-reset callbacks run.
TEST_F(DynamicPreprocessorRun, ResetCallbacksRunBetweenCaptureFiles) {
    std::string first = dir_.path() + "/first.pcap";
    std::string second = dir_.path() + "/second.pcap";
    WriteCapture(first, {TcpFrame("one DYNPP", 1025)});
    WriteCapture(second, {TcpFrame("two DYNPP", 1026)});
    RunResult run = Run({}, "preprocessor test_preproc\noutput alert_test: stdout\n",
                        {"--dynamic-preprocessor-lib", Lib("test_preproc"), "--pcap-list",
                         first + " " + second, "--pcap-reset"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1\t200\t1\t1\t\n1\t200\t1\t1\t\n");
    EXPECT_NE(run.err.find("TestPreproc: reset\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("TestPreproc: statistics reset\n"), std::string::npos) << run.err;
}

// Built-in preprocessors are set up before the libraries are initialised,
// so a library finds the stream interface when stream tracking is configured.
TEST_F(DynamicPreprocessorRun, StreamInterfaceIsThereForLibrariesWhenConfigured) {
    RunResult run = Run({TcpFrame("hello", 1025)},
                        "preprocessor stream5_global\n"
                        "preprocessor stream5_tcp\n"
                        "preprocessor stream5_udp\n"
                        "preprocessor test_preproc\n",
                        {"--dynamic-preprocessor-lib", Lib("test_preproc")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("TestPreproc: stream interface version 5\n"), std::string::npos)
        << run.err;
}

// The detection library's rules, enabled by the stubs it dumps: the engine
// converts what it can and the library checks the rest, its session rule
// keeps a count on the session through the engine, and the rule it has no
// stub for is reported and never used.
class DynamicRulesRun : public EngineRunTest {
  protected:
    std::string DumpStubs() {
        std::string dump = dir_.MakeDir("stubs");
        RunResult run =
            RunVelto({"--dynamic-engine-lib", Lib("test_engine"), "--dynamic-detection-lib",
                      Lib("test_rules"), "--dump-dynamic-rules=" + dump});
        EXPECT_EQ(run.status, 0) << run.err;
        return dump + "/TestRules.rules";
    }
    std::vector<std::string> Libraries() {
        return {"--dynamic-engine-lib", Lib("test_engine"),           "--dynamic-detection-lib",
                Lib("test_rules"),      "--dynamic-preprocessor-lib", Lib("test_preproc")};
    }
};

TEST_F(DynamicRulesRun, EachRuleAlertsWhereTheLibrarySays) {
    std::string stubs = DumpStubs();
    std::vector<Bytes> frames = {TcpFrame("LIBTEN here", 1025), TcpFrame("LIBPCRE here", 1026)};
    Conversation session = Conversation::Udp({"10.1.0.1", 4000}, {"10.1.0.2", 53});
    session.ClientSends("LIBSESSION one").ClientSends("LIBSESSION two");
    for (const TimedFrame& frame : session.Frames()) {
        frames.push_back(frame.frame);
    }
    frames.push_back(TcpFrame("LIBFAST", 1027));
    frames.push_back(TcpFrame("LIBNOSTUB", 1028));
    RunResult run = Run(frames,
                        "preprocessor stream5_global: track_tcp no\n"
                        "preprocessor stream5_udp\n"
                        "output alert_test: stdout\n"
                        "include " +
                            stubs + "\n",
                        Libraries());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "1\t3\t1000001\t1\t\n"
              "2\t3\t1000002\t1\t\n"
              "4\t3\t1000003\t1\t\n"
              "5\t3\t1000004\t1\t\n")
        << run.err;
    EXPECT_NE(
        run.err.find(
            "DynamicPlugin: Rule [3:1000005] not enabled in configuration, rule will not be used.\n"),
        std::string::npos)
        << run.err;
}

// The patterns offered by the library rule's getter and by the library
// preprocessor's rule option reach fast-pattern selection.
TEST_F(DynamicRulesRun, OfferedPatternsAreTheFastPatterns) {
    std::string stubs = DumpStubs();
    std::string conf = dir_.WriteFile(
        "velto.conf",
        "config detection: debug-print-fast-pattern\n"
        "preprocessor test_preproc\n"
        "include " +
            stubs +
            "\n"
            "alert tcp any any -> any any (msg:\"word\"; test_preproc_word: WORDX; sid:9001;)\n");
    std::vector<std::string> args = Libraries();
    args.insert(args.end(), {"-T", "-c", conf});
    RunResult run = RunVelto(args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* expected :
         {"3:1000004\n", "    \"LIBFAST\"\n", "1:9001\n", "    \"WORDX\"\n"}) {
        EXPECT_NE(run.err.find(expected), std::string::npos) << expected << "\n---\n" << run.err;
    }
}

}  // namespace
}  // namespace velto_test
