// The command line: every option's effect on the command-line
// configuration, the values each accepts, every fatal message, the capture
// filter and the choice of run mode.
#include "command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_queue.h"
#include "fpcreate.h"
#include "messages_alloc.h"
#include "parser_declarations.h"
#include "rules.h"
#include "signature.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto.h"
#include "velto_config.h"

namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// Syslog-routed messages (after -D) land on standard error, where the death
// tests look for them.
void SyslogToStderr(int, const char* text) {
    fprintf(stderr, "%s", text);
}

class CommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scoped_config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        config = scoped_config_->get();
        cmdline_config = config;
        previous_sink = SetSyslogSink(SyslogToStderr);
    }

    void TearDown() override {
        SetSyslogSink(previous_sink);
        scoped_config_.reset();
        cmdline_config = nullptr;
        FreeCommandLineVars(command_line_vars);
        command_line_vars = nullptr;
        FreeCaptureItemList(capture_item_list);
        capture_item_list = nullptr;
        pcap_loop_count = 0;
        free(config_file);
        config_file = nullptr;
    }

    // Parses "velto <args>"; the scanner may reorder the vector it is given.
    void Parse(const std::vector<std::string>& args) {
        std::vector<std::string> words = {"velto"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        ParseCommandLine(config, static_cast<int>(words.size()), argv.data());
    }

    // Parses with a configuration file named, so the mode never needs the
    // default search.
    void ParseWithConfig(std::vector<std::string> args) {
        args.insert(args.end(), {"-c", "velto-test.conf"});
        Parse(args);
    }

    void ExpectFatal(const std::vector<std::string>& args, const std::string& message) {
        EXPECT_EXIT(Parse(args), ExitedWithCode(1), HasSubstr(message))
            << ::testing::PrintToString(args);
    }

    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    VeltoConfig* config = nullptr;
    SyslogSink previous_sink = nullptr;
};

struct FlagCase {
    std::vector<std::string> args;
    uint32_t VeltoConfig::*field;
    uint32_t bits;
};

TEST_F(CommandLineTest, EveryFlagOptionSetsItsBits) {
    const FlagCase cases[] = {
        {{"-C"}, &VeltoConfig::output_flags, OUTPUT_FLAG_CHAR_DATA},
        {{"-d"}, &VeltoConfig::output_flags, OUTPUT_FLAG_APP_DATA},
        {{"-e"}, &VeltoConfig::output_flags, OUTPUT_FLAG_SHOW_DATA_LINK},
        {{"-f"}, &VeltoConfig::output_flags, OUTPUT_FLAG_LINE_BUFFER},
        {{"-I"}, &VeltoConfig::output_flags, OUTPUT_FLAG_ALERT_INTERFACE},
        {{"-O"}, &VeltoConfig::output_flags, OUTPUT_FLAG_OBFUSCATE},
        {{"-U"}, &VeltoConfig::output_flags, OUTPUT_FLAG_USE_UTC},
        {{"-w", "ignored"}, &VeltoConfig::output_flags, OUTPUT_FLAG_SHOW_WIFI_MGMT},
        {{"-X"}, &VeltoConfig::output_flags, OUTPUT_FLAG_VERBOSE_DUMP},
        {{"-y"}, &VeltoConfig::output_flags, OUTPUT_FLAG_INCLUDE_YEAR},
        {{"--nostamps"}, &VeltoConfig::output_flags, OUTPUT_FLAG_NO_TIMESTAMP},
        {{"-A", "packet-count"}, &VeltoConfig::output_flags, OUTPUT_FLAG_ALERT_PACKET_COUNT},
        {{"-H"}, &VeltoConfig::run_flags, RUN_FLAG_STATIC_HASH},
        {{"-p"}, &VeltoConfig::run_flags, RUN_FLAG_NO_PROMISCUOUS},
        {{"-x"}, &VeltoConfig::run_flags, RUN_FLAG_CONF_ERROR_OUT},
        {{"--conf-error-out"}, &VeltoConfig::run_flags, RUN_FLAG_CONF_ERROR_OUT},
        {{"-Q"}, &VeltoConfig::run_flags, RUN_FLAG_INLINE},
        {{"-D"}, &VeltoConfig::run_flags, RUN_FLAG_DAEMON},
        {{"-E"}, &VeltoConfig::run_flags, RUN_FLAG_DAEMON | RUN_FLAG_DAEMON_RESTART},
        {{"--alert-before-pass"}, &VeltoConfig::run_flags, RUN_FLAG_ALERT_BEFORE_PASS},
        {{"--treat-drop-as-alert"}, &VeltoConfig::run_flags, RUN_FLAG_TREAT_DROP_AS_ALERT},
        {{"--process-all-events"}, &VeltoConfig::run_flags, RUN_FLAG_PROCESS_ALL_EVENTS},
        {{"--create-pidfile"}, &VeltoConfig::run_flags, RUN_FLAG_CREATE_PID_FILE},
        {{"--nolock-pidfile"}, &VeltoConfig::run_flags, RUN_FLAG_NO_LOCK_PID_FILE},
        {{"--disable-inline-initialization"},
         &VeltoConfig::run_flags,
         RUN_FLAG_DISABLE_INLINE_INIT},
        {{"--pcap-reset"}, &VeltoConfig::run_flags, RUN_FLAG_PCAP_RESET},
        {{"--pcap-show"}, &VeltoConfig::run_flags, RUN_FLAG_PCAP_SHOW},
        {{"--require-rule-sid"}, &VeltoConfig::run_flags, RUN_FLAG_REQUIRE_RULE_SID},
        {{"-v"}, &VeltoConfig::logging_flags, LOGGING_FLAG_VERBOSE},
        {{"-q"}, &VeltoConfig::logging_flags, LOGGING_FLAG_QUIET},
        {{"-D"}, &VeltoConfig::logging_flags, LOGGING_FLAG_QUIET},
        {{"-M"}, &VeltoConfig::logging_flags, LOGGING_FLAG_SYSLOG},
        {{"-V"}, &VeltoConfig::logging_flags, LOGGING_FLAG_QUIET},
        {{"-V"}, &VeltoConfig::mode_flags, MODE_FLAG_VERSION},
        {{"--version"}, &VeltoConfig::mode_flags, MODE_FLAG_VERSION},
        {{"-T"}, &VeltoConfig::mode_flags, MODE_FLAG_TEST},
        {{}, &VeltoConfig::mode_flags, MODE_FLAG_CONFIG_FILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        TearDown();
        SetUp();
        ParseWithConfig(c.args);
        EXPECT_EQ(config->*c.field & c.bits, c.bits);
    }
}

TEST_F(CommandLineTest, NoOptionSetsAnyFlag) {
    ParseWithConfig({});
    EXPECT_EQ(config->run_flags, 0u);
    EXPECT_EQ(config->output_flags, 0u);
    EXPECT_EQ(config->logging_flags, 0u);
    EXPECT_EQ(config->no_log, 0);
    EXPECT_EQ(config->no_alert, 0);
    EXPECT_EQ(config->output_declarations, nullptr);
    EXPECT_EQ(config->bpf_filter, nullptr);
    EXPECT_STREQ(config_file, "velto-test.conf");
    EXPECT_EQ(config->run_mode, RUN_MODE_IDS);
}

// Keyword and arguments of every declared output, in order.
std::vector<std::string> Declared(const VeltoConfig* config) {
    std::vector<std::string> declared;
    for (const OutputDeclaration* d = config->output_declarations; d != nullptr; d = d->next) {
        declared.push_back(std::string(d->keyword) +
                           (d->arguments != nullptr ? std::string("|") + d->arguments : ""));
    }
    return declared;
}

struct OutputCase {
    std::vector<std::string> args;
    std::vector<std::string> declared;
    int no_log;
    int no_alert;
    uint32_t output_flags;
};

TEST_F(CommandLineTest, AlertAndLogModesDeclareOutputs) {
    const OutputCase cases[] = {
        {{"-A", "fast"}, {"alert_fast"}, 0, 0, 0},
        {{"-A", "FAST"}, {"alert_fast"}, 0, 0, 0},
        {{"-A", "full"}, {"alert_full"}, 0, 0, 0},
        {{"-A", "console"}, {"alert_fast|stdout"}, 0, 0, 0},
        {{"-A", "qvx"}, {"alert_fast|stdout packet"}, 1, 0, 0x18},
        {{"-A", "wz"}, {"alert_fast|stdout packet"}, 1, 0, 0x18},
        {{"-A", "Kqf"}, {"alert_fast|stdout packet"}, 1, 0, 0x18},
        {{"-A", "zpy"}, {"unified2"}, 0, 0, 0},
        {{"-A", "unsock"}, {"alert_unixsock"}, 0, 0, 0},
        {{"-A", "test"}, {"alert_test"}, 1, 0, 0},
        {{"-A", "none"}, {}, 0, 1, 0},
        {{"-b"}, {"log_tcpdump"}, 0, 0, 0},
        {{"-K", "pcap"}, {"log_tcpdump"}, 0, 0, 0},
        {{"-K", "ASCII"}, {"log_ascii"}, 0, 0, 0},
        {{"-K", "none"}, {}, 1, 0, 0},
        {{"-N"}, {}, 1, 0, 0},
        {{"-s"}, {"alert_syslog"}, 0, 0, 0},
        {{"-L", "log.pcap"}, {"log_tcpdump"}, 0, 0, 0},
        {{"-s", "-b", "-A", "fast"}, {"alert_syslog", "log_tcpdump", "alert_fast"}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        TearDown();
        SetUp();
        ParseWithConfig(c.args);
        EXPECT_EQ(Declared(config), c.declared);
        EXPECT_EQ(config->no_log, c.no_log);
        EXPECT_EQ(config->no_alert, c.no_alert);
        EXPECT_EQ(config->output_flags, c.output_flags);
    }
}

struct ValueCase {
    std::vector<std::string> args;
    std::function<void(const VeltoConfig&)> check;
};

TEST_F(CommandLineTest, ValueOptionsStoreTheirValues) {
    const ValueCase cases[] = {
        {{"-B", "10.1.2.3/8"},
         [](const VeltoConfig& c) {
             EXPECT_EQ(c.output_flags, OUTPUT_FLAG_OBFUSCATE);
             EXPECT_EQ(c.obfuscation_net, inet_addr("10.0.0.0"));
             EXPECT_EQ(c.obfuscation_mask, inet_addr("0.255.255.255"));
         }},
        {{"-h", "192.168.1.77/24"},
         [](const VeltoConfig& c) {
             EXPECT_EQ(c.homenet, inet_addr("192.168.1.0"));
             EXPECT_EQ(c.homenet_mask, inet_addr("255.255.255.0"));
         }},
        {{"-F", "a.bpf", "-F", "b.bpf"},
         [](const VeltoConfig& c) { EXPECT_STREQ(c.bpf_file, "a.bpf"); }},
        {{"-i", "eth0", "-i", "eth1"},
         [](const VeltoConfig& c) { EXPECT_STREQ(c.interface, "eth0"); }},
        {{"-l", "/tmp/a", "-l", "/tmp/b"},
         [](const VeltoConfig& c) { EXPECT_STREQ(c.log_dir, "/tmp/a"); }},
        {{"-t", "/jail"}, [](const VeltoConfig& c) { EXPECT_STREQ(c.chroot_dir, "/jail"); }},
        {{"-Z", "perf.txt"},
         [](const VeltoConfig& c) { EXPECT_STREQ(c.perfmon_file, "perf.txt"); }},
        {{"--perfmon-file", "p2"},
         [](const VeltoConfig& c) { EXPECT_STREQ(c.perfmon_file, "p2"); }},
        {{"-L", std::string(255, 'f')},
         [](const VeltoConfig& c) {
             EXPECT_EQ(std::string(c.pcap_log_file), std::string(255, 'f'));
         }},
        {{"-g", "0"}, [](const VeltoConfig& c) { EXPECT_EQ(c.group_id, 0); }},
        {{"-g", "root"}, [](const VeltoConfig& c) { EXPECT_EQ(c.group_id, 0); }},
        {{"-u", "root"},
         [](const VeltoConfig& c) {
             EXPECT_EQ(c.user_id, 0);
             EXPECT_EQ(c.group_id, 0);
         }},
        {{"-g", "12345", "-u", "0"},
         [](const VeltoConfig& c) {
             EXPECT_EQ(c.user_id, 0);
             EXPECT_EQ(c.group_id, 12345);  // a group given first is kept
         }},
        {{"-G", "0x10"}, [](const VeltoConfig& c) { EXPECT_EQ(c.event_id_base, 0x100000u); }},
        {{"--logid", "65535"},
         [](const VeltoConfig& c) { EXPECT_EQ(c.event_id_base, 0xFFFF0000u); }},
        {{"-k", "noip notcp"},
         [](const VeltoConfig& c) {
             EXPECT_EQ(c.checksum_flags, 0x7FFFFFFCu);
             EXPECT_EQ(c.checksum_flags_set, 1u);
         }},
        {{"-k", "tcp udp"}, [](const VeltoConfig& c) { EXPECT_EQ(c.checksum_flags, 0x6u); }},
        {{"-k", "all noudp"},
         [](const VeltoConfig& c) { EXPECT_EQ(c.checksum_flags, 0x7FFFFFFBu); }},
        {{"-k", "none"}, [](const VeltoConfig& c) { EXPECT_EQ(c.checksum_flags, 0u); }},
        {{"-m", "077"}, [](const VeltoConfig& c) { EXPECT_EQ(c.file_mask, 077u); }},
        {{"-n", "4294967295"},
         [](const VeltoConfig& c) { EXPECT_EQ(c.packet_count, 4294967295u); }},
        {{"-P", "0"}, [](const VeltoConfig& c) { EXPECT_EQ(c.snaplen, 65535); }},
        {{"--snaplen", "68"}, [](const VeltoConfig& c) { EXPECT_EQ(c.snaplen, 68); }},
        {{"-R", "abcdefghij"},
         [](const VeltoConfig& c) { EXPECT_STREQ(c.pidfile_suffix, "abcdefghij"); }},
        {{"--pid-path", "/run/velto"},
         [](const VeltoConfig& c) {
             EXPECT_STREQ(c.pid_path, "/run/velto");
             EXPECT_TRUE(c.run_flags & RUN_FLAG_CREATE_PID_FILE);
         }},
        {{"--exit-check", "0x20"}, [](const VeltoConfig& c) { EXPECT_EQ(c.exit_check, 32u); }},
        {{"--search-method", "ac-std"},
         [](const VeltoConfig& c) { EXPECT_EQ(c.detection->search_method, 2); }},
        {{"--man", "lowmem"},
         [](const VeltoConfig& c) { EXPECT_EQ(c.detection->search_method, 13); }},
        {{"tcp", "port", "80"},
         [](const VeltoConfig& c) { EXPECT_STREQ(c.bpf_filter, "tcp port 80"); }},
        {{"-v", "not", "-d", "icmp"},
         [](const VeltoConfig& c) {
             EXPECT_STREQ(c.bpf_filter, "not icmp");
             EXPECT_EQ(c.output_flags, OUTPUT_FLAG_APP_DATA);
         }},
        {{" ", "\t"}, [](const VeltoConfig& c) { EXPECT_EQ(c.bpf_filter, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        TearDown();
        SetUp();
        ParseWithConfig(c.args);
        c.check(*config);
    }
}

TEST_F(CommandLineTest, LibraryOptionsFillTheirLists) {
    ParseWithConfig({"--dynamic-engine-lib", "e.so", "--dynamic-engine-lib-dir", "edir",
                     "--dynamic-detection-lib", "d.so", "--dynamic-detection-lib-dir", "ddir",
                     "--dynamic-preprocessor-lib", "p.so", "--dynamic-preprocessor-lib-dir",
                     "pdir"});
    struct Expected {
        const DynamicLibPathList* list;
        uint32_t kind;
        const char* file;
        const char* directory;
    };
    const Expected lists[] = {{config->dyn_engines, DYNAMIC_LIB_ENGINE, "e.so", "edir"},
                              {config->dyn_rules, DYNAMIC_LIB_DETECTION, "d.so", "ddir"},
                              {config->dyn_preprocs, DYNAMIC_LIB_PREPROCESSOR, "p.so", "pdir"}};
    for (const auto& e : lists) {
        ASSERT_NE(e.list, nullptr);
        EXPECT_EQ(e.list->kind, e.kind);
        ASSERT_EQ(e.list->count, 2u);
        EXPECT_EQ(e.list->paths[0]->type, DYNAMIC_LIB_PATH_FILE);
        EXPECT_STREQ(e.list->paths[0]->path, e.file);
        EXPECT_EQ(e.list->paths[1]->type, DYNAMIC_LIB_PATH_DIRECTORY);
        EXPECT_STREQ(e.list->paths[1]->path, e.directory);
    }
}

TEST_F(CommandLineTest, SixteenLibrariesOfAKindAreAccepted) {
    std::vector<std::string> args;
    for (int i = 0; i < 16; i++) {
        args.insert(args.end(), {"--dynamic-engine-lib", "lib" + std::to_string(i) + ".so"});
    }
    ParseWithConfig(args);
    EXPECT_EQ(config->dyn_engines->count, 16u);
}

TEST_F(CommandLineTest, CaptureFiltersApplyToTheItemsThatFollow) {
    ParseWithConfig({"-r", "one.pcap", "--pcap-filter", "*.pcap", "--pcap-dir", "d1",
                     "--pcap-single", "two.pcap", "--pcap-file", "list.txt", "--pcap-no-filter",
                     "--pcap-dir", "d2", "--pcap-list", "a b", "--pcap-loop", "0"});
    ASSERT_NE(capture_item_list, nullptr);
    struct Expected {
        uint32_t type;
        const char* path;
        const char* filter;
    };
    const Expected expected[] = {
        {CAPTURE_ITEM_FILE, "one.pcap", nullptr}, {CAPTURE_ITEM_DIRECTORY, "d1", "*.pcap"},
        {CAPTURE_ITEM_FILE, "two.pcap", nullptr}, {CAPTURE_ITEM_FILE_LIST, "list.txt", "*.pcap"},
        {CAPTURE_ITEM_DIRECTORY, "d2", nullptr},  {CAPTURE_ITEM_LIST, "a b", nullptr}};
    const CaptureItem* item = capture_item_list->head;
    for (const auto& e : expected) {
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->type, e.type);
        EXPECT_STREQ(item->path, e.path);
        EXPECT_STREQ(item->filter, e.filter);
        item = item->next;
    }
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(capture_item_list->count, 6u);
    EXPECT_TRUE(config->run_flags & RUN_FLAG_READ_CAPTURE_FILES);
    EXPECT_EQ(pcap_loop_count, -1);
}

TEST_F(CommandLineTest, PcapLoopCountsPasses) {
    ParseWithConfig({"-r", "x.pcap", "--pcap-loop", "3"});
    EXPECT_EQ(pcap_loop_count, 3);
}

TEST_F(CommandLineTest, VariablesAreKeptNewestFirst) {
    ParseWithConfig({"-S", "HOME_NET=10.0.0.0/8", "-S", "PORTS=a=b c"});
    ASSERT_NE(command_line_vars, nullptr);
    EXPECT_STREQ(command_line_vars->name, "PORTS");
    EXPECT_STREQ(command_line_vars->value, "a=b c");
    EXPECT_STREQ(command_line_vars->text, "PORTS a=b c");
    ASSERT_NE(command_line_vars->next, nullptr);
    EXPECT_STREQ(command_line_vars->next->name, "HOME_NET");
    EXPECT_STREQ(command_line_vars->next->text, "HOME_NET 10.0.0.0/8");
    EXPECT_EQ(command_line_vars->next->next, nullptr);
}

TEST_F(CommandLineTest, DumpDynamicRulesTakesAnOptionalDirectory) {
    Parse({"--dump-dynamic-rules=/tmp/rules"});
    EXPECT_EQ(config->run_mode, RUN_MODE_RULE_DUMP);
    EXPECT_STREQ(config->dynamic_rules_dump_path, "/tmp/rules");
    TearDown();
    SetUp();
    Parse({"--dump-dynamic-rules"});
    EXPECT_EQ(config->run_mode, RUN_MODE_RULE_DUMP);
    EXPECT_EQ(config->dynamic_rules_dump_path, nullptr);
}

struct ModeCase {
    std::vector<std::string> args;
    uint32_t mode;
    int no_alert;
    int no_log;
    std::vector<std::string> declared;
};

TEST_F(CommandLineTest, RunModeFollowsTheOptions) {
    const ModeCase cases[] = {
        {{"-V", "-T", "-c", "f"}, RUN_MODE_VERSION, 0, 0, {}},
        {{"--dump-dynamic-rules", "-T", "-c", "f"}, RUN_MODE_RULE_DUMP, 0, 0, {}},
        {{"-T", "-c", "f"}, RUN_MODE_TEST, 0, 0, {}},
        {{"-c", "f", "-l", "/tmp"}, RUN_MODE_IDS, 0, 0, {}},
        {{"-v"}, RUN_MODE_PACKET_DUMP, 1, 1, {}},
        {{"-l", "/tmp/logs"}, RUN_MODE_PACKET_LOG, 1, 0, {"log_tcpdump"}},
        {{"-K", "ascii"}, RUN_MODE_PACKET_LOG, 1, 0, {"log_ascii"}},
        {{"-b", "-v"}, RUN_MODE_PACKET_LOG, 1, 0, {"log_tcpdump"}},
        {{"-K", "none", "-v"}, RUN_MODE_PACKET_LOG, 1, 1, {"log_tcpdump"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        TearDown();
        SetUp();
        Parse(c.args);
        EXPECT_EQ(config->run_mode, c.mode);
        EXPECT_EQ(config->no_alert, c.no_alert);
        EXPECT_EQ(config->no_log, c.no_log);
        EXPECT_EQ(Declared(config), c.declared);
    }
}

TEST_F(CommandLineTest, DefaultConfigurationFileInTheHomeDirectoryIsFound) {
    velto_test::TempDir home;
    home.WriteFile(".veltorc", "# empty\n");
    const char* saved = getenv("HOME");
    std::string saved_home = saved != nullptr ? saved : "";
    setenv("HOME", home.path().c_str(), 1);
    // An alert option without -c: intrusion detection over the default file.
    Parse({"-b", "-A", "fast"});
    if (saved != nullptr) {
        setenv("HOME", saved_home.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    EXPECT_EQ(config->run_mode, RUN_MODE_IDS);
    struct stat info;
    if (stat("/etc/velto.conf", &info) != 0 && stat("./velto.conf", &info) != 0) {
        EXPECT_EQ(std::string(config_file), home.PathOf(".veltorc"));
    }
}

struct FatalCase {
    std::vector<std::string> args;
    std::string message;
};

TEST_F(CommandLineTest, BadValuesAreFatalWithTheirMessages) {
    const std::string long_name(256, 'n');
    const std::string long_path(1024, 'p');
    std::vector<std::string> seventeen_engines;
    std::vector<std::string> seventeen_rules;
    std::vector<std::string> seventeen_preprocs;
    for (int i = 0; i < 17; i++) {
        seventeen_engines.insert(seventeen_engines.end(), {"--dynamic-engine-lib", "e.so"});
        seventeen_rules.insert(seventeen_rules.end(), {"--dynamic-detection-lib-dir", "d"});
        seventeen_preprocs.insert(seventeen_preprocs.end(), {"--dynamic-preprocessor-lib", "p.so"});
    }
    const FatalCase cases[] = {
        {{"-A", "loud"}, "Unknown command line alert option: loud\n"},
        {{"-K", "loud"}, "Unknown command line log option: loud\n"},
        {{"-B", "10.0.0.0"}, "No netmask specified for obsucation mask!\n"},
        {{"-B", "10.0.0.0/33"},
         "Bad CIDR block (33) in obfuscation mask 10.0.0.0/33. 1 to 32 please!\n"},
        {{"-B", "10.0.0.0/0"},
         "Bad CIDR block (0) in obfuscation mask 10.0.0.0/0. 1 to 32 please!\n"},
        {{"-B", "ten/8"}, "Obfuscation mask (ten) didn't translate.\n"},
        {{"-h", "10.0.0.0"}, "No netmask specified for home network!\n"},
        {{"-h", "10.0.0.0/x"}, "Bad CIDR block (x) in home network 10.0.0.0/x. 1 to 32 please!\n"},
        {{"-h", "ten/8"}, "Homenet (ten) didn't translate\n"},
        {{"-G", "65536"},
         "Velto log identifier invalid: 65536.  It must be between 0 and 65535.\n"},
        {{"-G", "-1"}, "Velto log identifier invalid: -1.  It must be between 0 and 65535.\n"},
        {{"--logid", "1x"}, "Velto log identifier invalid: 1x.  It must be between 0 and 65535.\n"},
        {{"-k", "ip bogus"}, "Unknown command line checksum option: bogus.\n"},
        {{"-L", long_name},
         "Pcap log file name \"" + long_name +
             "\" has to be less than or equal to 256 characters.\n"},
        {{"-m", "01000"}, "Bad umask: 01000\n"},
        {{"-m", "7x"}, "Bad umask: 7x\n"},
        {{"-n", "-1"},
         "Invalid packet count: -1.  Packet count must be between 0 and 4294967295 inclusive.\n"},
        {{"-n", "4294967296"},
         "Invalid packet count: 4294967296.  Packet count must be between 0 and 4294967295 "
         "inclusive.\n"},
        {{"-P", "67"},
         "Invalid snaplen: 67.  Snaplen must be between 68 and 65535 inclusive or 0 for max "
         "snaplen.\n"},
        {{"--snaplen", "65536"},
         "Invalid snaplen: 65536.  Snaplen must be between 68 and 65535 inclusive or 0 for max "
         "snaplen.\n"},
        {{"-R", "abcdefghijk"},
         "Invalid pidfile suffix: abcdefghijk.  Suffix must less than 11 characters and not have "
         "\"..\" or \"/\" in "
         "the name.\n"},
        {{"-R", "a/b"},
         "Invalid pidfile suffix: a/b.  Suffix must less than 11 characters and not have \"..\" or "
         "\"/\" in the "
         "name.\n"},
        {{"-R", "a..b"},
         "Invalid pidfile suffix: a..b.  Suffix must less than 11 characters and not have \"..\" "
         "or \"/\" in the "
         "name.\n"},
        {{"-S", "novalue"}, "Format for command line variable definitions is:\n -S var=value\n"},
        {{"-S", "net=1", "-S", "NET=2"}, "Duplicate variable name: NET.\n"},
        {{"-u", "no-such-user-velto"}, "User \"no-such-user-velto\" unknown.\n"},
        {{"-u", "99999999999"}, "User id \"99999999999\" out of range.\n"},
        {{"-g", "no-such-group-velto"}, "Group \"no-such-group-velto\" unknown.\n"},
        {{"-g", "99999999999"}, "Group id \"99999999999\" out of range.\n"},
        {{"-a", "x"}, "Invalid option: a.\n"},
        {{"-o"}, "Invalid option: o.\n"},
        {{"-z"}, "Invalid option: z.\n"},
        {{"--pid-path", long_path}, "Pid path too long.\n"},
        {seventeen_engines, "Maximum number of loaded Dynamic Engine Libs (16) exceeded.\n"},
        {seventeen_rules, "Maximum number of loaded Dynamic Detection Libs (16) exceeded.\n"},
        {seventeen_preprocs, "Maximum number of loaded Dynamic Preprocessor Libs (16) exceeded.\n"},
        {{"-r", "x", "--pcap-loop", "2147483648"},
         "Valid values for --pcap-loop are between 0 and 2147483647\n"},
        {{"-r", "x", "--pcap-loop", "-1"},
         "Valid values for --pcap-loop are between 0 and 2147483647\n"},
        {{"--pcap-loop", "2"},
         "--pcap-loop can only be used in combination with pcaps on the command line.\n"},
        {{"--exit-check", "-5"}, "--exit-check value must be non-negative integer\n"},
        {{"--exit-check", "5x"}, "--exit-check value must be non-negative integer\n"},
        {{"--search-method", "fastest"}, "Invalid search method: fastest.\n"},
        {{"--search-method", "ac", "--man", "ac"}, "Can only configure search method once.\n"},
        {{"-i", "eth0", "-r", "x.pcap"},
         "Cannot listen on interface and read pcaps at the same time.\n"},
        {{"-i", "eth0", "--pcap-dir", "d"},
         "Cannot listen on interface and read pcaps at the same time.\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-c", "velto-test.conf"});
        ExpectFatal(args, "ERROR: " + c.message + "Fatal Error, Quitting..\n");
    }
}

TEST_F(CommandLineTest, TestModeNeedsAConfigurationFile) {
    ExpectFatal({"-T"},
                "ERROR: Test mode must be run with a velto configuration file.  Use the '-c' "
                "option on the command "
                "line to specify a configuration file.\n");
}

TEST_F(CommandLineTest, EmptyLibraryPathIsFatal) {
    ExpectFatal({"--dynamic-engine-lib", "", "-c", "f"},
                ") NULL arguments.\nFatal Error, Quitting..\n");
}

TEST_F(CommandLineTest, TestModeAsDaemonIsRefusedThroughTheSystemLog) {
    ExpectFatal({"-D", "-T", "-c", "f"},
                "FATAL ERROR: Cannot use test mode and daemon mode together.\nTo verify "
                "configuration, run first in "
                "test mode and then restart in daemon mode.\n");
}

TEST_F(CommandLineTest, NothingToDoIsFatal) {
    velto_test::TempDir empty;
    struct stat info;
    if (stat("/etc/velto.conf", &info) == 0) {
        GTEST_SKIP() << "/etc/velto.conf exists on this machine";
    }
    EXPECT_EXIT(
        {
            setenv("HOME", empty.path().c_str(), 1);
            if (chdir(empty.path().c_str()) != 0) {
                abort();
            }
            Parse({});
        },
        ExitedWithCode(1),
        HasSubstr(
            "\n\nUh, you need to tell me to do something...\n\nERROR: Fatal Error, Quitting..\n"));
}

TEST_F(CommandLineTest, HelpExitsWithStatusOne) {
    // The usage text itself is compared by the tests of the binary.
    for (const char* option : {"-?", "--help"}) {
        EXPECT_EXIT(
            {
                if (freopen("/dev/null", "w", stdout) == nullptr) {
                    abort();
                }
                Parse({option});
            },
            ExitedWithCode(1), HasSubstr("Using PCRE version: "));
    }
}

TEST(JoinArgs, JoinsWordsWithSingleBlanks) {
    char a[] = "host";
    char b[] = "10.0.0.1";
    char blank[] = "  ";
    char* words[] = {a, b, nullptr};
    char* joined = JoinArgs(words);
    EXPECT_STREQ(joined, "host 10.0.0.1");
    free(joined);
    char* none[] = {nullptr};
    EXPECT_EQ(JoinArgs(none), nullptr);
    char* blanks[] = {blank, nullptr};
    EXPECT_EQ(JoinArgs(blanks), nullptr);
}

}  // namespace
