// Hostile input through the built binary: configuration files, included
// files, alert files and pid files that are not what they should be end
// with a refusal naming the file (and the configuration line) within a
// time-out, instead of a hang, a silent loss or a misleading message.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::Bytes;
using velto_test::CaptureWriter;
using velto_test::Ipv4Address;
using velto_test::PacketBuilder;
using velto_test::ReadFile;
using velto_test::RunOptions;
using velto_test::RunResult;
using velto_test::RunVelto;
using velto_test::TempDir;

// Long enough for a start-up, far shorter than a hang.
constexpr std::chrono::milliseconds kNoHang{20000};

std::string Fatal(const std::string& message) {
    return "ERROR: " + message + "\nFatal Error, Quitting..\n";
}

RunResult RunBounded(const std::vector<std::string>& args) {
    RunOptions options;
    options.timeout = kNoHang;
    return RunVelto(args, options);
}

class HostileInputTest : public testing::Test {
  protected:
    TempDir dir;
    std::string conf = dir.PathOf("velto.conf");

    std::string Fifo(const std::string& name) const {
        std::string path = dir.PathOf(name);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }

    // A capture of `count` TCP packets to port 80, each carrying `payload`,
    // one second apart.
    std::string Capture(int count, const std::string& payload = "a word") const {
        std::string path = dir.PathOf("input.pcap");
        CaptureWriter writer(path);
        for (int i = 0; i < count; i++) {
            writer.Write(PacketBuilder()
                             .Ethernet()
                             .Ipv4({.source = Ipv4Address("10.0.0.1"),
                                    .destination = Ipv4Address("10.0.0.2")})
                             .Tcp({.source_port = 4000,
                                   .destination_port = 80,
                                   .flags = velto_test::TCP_ACK | velto_test::TCP_PSH})
                             .Payload(payload)
                             .Build(),
                         100 + i);
        }
        return path;
    }
};

struct ConfigCase {
    const char* name;
    std::string config;              // DIR names the test's directory
    std::vector<std::string> flags;  // in place of "-c CONF" when they start with -c
    std::string error;               // the message after "ERROR: "; DIR and CONF substituted
};

TEST_F(HostileInputTest, ConfigurationLinesAreRefusedWithTheirFileAndLine) {
    Fifo("fifo");
    dir.MakeDir("directory");
    const std::string quarter(20000, 'z');
    const std::string long_line(33000, 'x');
    const ConfigCase cases[] = {
        {"include of a device",
         "include /dev/zero\n",
         {},
         "CONF(1) Included file \"/dev/zero\" is not a regular file."},
        {"include of a FIFO",
         "include DIR/fifo\n",
         {},
         "CONF(1) Included file \"DIR/fifo\" is not a regular file."},
        {"include of a directory",
         "# rules\ninclude DIR/directory\n",
         {},
         "CONF(2) Included file \"DIR/directory\" is not a regular file."},
        {"last line continued",
         "var X 1\nalert tcp any any -> any 80 (sid:1;) \\\n",
         {},
         "CONF(2) Line ends with '\\' but the file ends before the line it continues into."},
        {"long line in a rule type block",
         "ruletype watch\n{\n  type log\n  output alert_fast: " + long_line + "\n}\n",
         {},
         "CONF(4) Line greater than or equal to 32768 characters which is more than the parser "
         "is willing to handle.  Try splitting it up on multiple lines if possible."},
        {"variable expansion past its buffer",
         "var Q " + quarter + "\nvar ALL $Q$Q$Q$Q\n",
         {},
         "CONF(2) Variable expansion greater than or equal to 65535 characters which is more "
         "than the parser is willing to handle."},
        {"octet above 255",
         "alert tcp 999.1.1.1 any -> any 80 (msg:\"m\"; sid:1;)\n",
         {},
         "CONF(1): Rule IP addr (999.1.1.1) didn't translate"},
        {"detection_filter count",
         "alert tcp any any -> any 80 (sid:1; detection_filter: track by_src, count x, seconds "
         "1;)\n",
         {},
         "CONF(1) detection_filter: count: Invalid integer input: x"},
        {"threshold seconds",
         "alert tcp any any -> any 80 (sid:1; threshold: type limit, track by_src, count 1, "
         "seconds -5;)\n",
         {},
         "CONF(1) threshold: seconds: Invalid unsigned integer - negative sign found, input: -5"},
        {"output file with ..",
         "\noutput alert_fast: ../alerts\n",
         {},
         "CONF(2) file definition contains \"..\".  Do not do that!"},
        {"missing bpf file",
         "config bpf_file: DIR/missing.bpf\n",
         {},
         "CONF(1) can't open DIR/missing.bpf: No such file or directory"},
        {"isdataat beyond a packet",
         "alert tcp any any -> any 80 (sid:1; isdataat: 70000;)\n",
         {},
         "CONF(1): IsDataAt offset greater than max IPV4 packet size"},
        {"main file a FIFO",
         "",
         {"-c", "DIR/fifo"},
         "Unable to open rules file \"DIR/fifo\": not a regular file."},
    };
    auto substitute = [&](std::string text) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"DIR", dir.path()},
                                       std::pair<std::string, std::string>{"CONF", conf}}) {
            for (size_t at; (at = text.find(from)) != std::string::npos;) {
                text.replace(at, from.size(), to);
            }
        }
        return text;
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        dir.WriteFile("velto.conf", substitute(c.config));
        std::vector<std::string> args = {"-q", "-T"};
        if (c.flags.empty() || c.flags[0] != "-c") {
            args.insert(args.end(), {"-c", conf});
        }
        for (const std::string& flag : c.flags) {
            args.push_back(substitute(flag));
        }
        RunResult result = RunBounded(args);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, Fatal(substitute(c.error)));
    }
}

TEST_F(HostileInputTest, TestModeCompilesTheCaptureFilterAsTheRunWould) {
    dir.WriteFile("velto.conf", "alert tcp any any -> any 80 (sid:1;)\n");
    std::string filter_file = dir.WriteFile("bad.bpf", "tcp port # no port number\n");
    const std::vector<std::vector<std::string>> filters = {
        {"-F", filter_file},
        {"tcp", "port"},
    };
    for (const auto& filter : filters) {
        SCOPED_TRACE(filter[0]);
        std::vector<std::string> args = {"-q", "-T", "-c", conf};
        args.insert(args.end(), filter.begin(), filter.end());
        RunResult result = RunBounded(args);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.err.rfind("ERROR: Bpf compilation failed: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(".  PCAP filter: tcp port"), std::string::npos) << result.err;
    }
    RunResult good = RunBounded({"-q", "-T", "-c", conf, "tcp", "port", "80"});
    EXPECT_EQ(good.status, 0) << good.err;
}

TEST_F(HostileInputTest, AMemcapBelowOneEntryIsRaisedSoFiltersStillCount) {
    std::string capture = Capture(3);
    const struct {
        const char* name;
        std::string config;
        const char* warning;
        size_t alerts;
    } cases[] = {
        {"event filter",
         "config event_filter: memcap 0\n"
         "event_filter gen_id 1, sig_id 1, type limit, track by_src, count 1, seconds 60\n"
         "alert tcp any any -> any 80 (msg:\"m\"; content:\"word\"; sid:1;)\n",
         "CONF(1) Warning: threshold memcap 0 is too small for one tracking entry; using ", 1},
        {"detection filter",
         "config detection_filter: memcap 10\n"
         "alert tcp any any -> any 80 (msg:\"m\"; content:\"word\"; sid:1; detection_filter: "
         "track by_src, count 1, seconds 60;)\n",
         "CONF(1) Warning: detection filter memcap 10 is too small for one tracking entry; using ",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.WriteFile("velto.conf", c.config);
        RunResult result = RunBounded(
            {"-k", "none", "-A", "console", "-l", dir.path(), "-c", conf, "-r", capture});
        ASSERT_EQ(result.status, 0) << result.err;
        std::string warning = c.warning;
        warning.replace(0, 4, conf);
        EXPECT_NE(result.err.find(warning), std::string::npos) << result.err;
        size_t alerts = 0;
        for (size_t at = result.out.find("[**] [1:1:0]"); at != std::string::npos;
             at = result.out.find("[**] [1:1:0]", at + 1)) {
            alerts++;
        }
        EXPECT_EQ(alerts, c.alerts) << result.out;
    }
}

TEST_F(HostileInputTest, AnAlertFileThatIsNoPlainFileIsRefused) {
    dir.WriteFile("velto.conf", "alert tcp any any -> any 80 (msg:\"m\"; sid:1;)\n");
    std::string capture = Capture(1);
    std::string logs = dir.MakeDir("logs");
    std::string alert = logs + "/alert";
    std::string elsewhere = dir.WriteFile("elsewhere", "");
    const struct {
        const char* name;
        bool (*plant)(const std::string& alert, const std::string& elsewhere);
        std::string error;
    } cases[] = {
        {"FIFO",
         [](const std::string& at, const std::string&) { return mkfifo(at.c_str(), 0600) == 0; },
         "OpenAlertFile() => alert file " + alert + " is not a regular file; refusing it"},
        {"second hard link",
         [](const std::string& at, const std::string& other) {
             return link(other.c_str(), at.c_str()) == 0;
         },
         "OpenAlertFile() => alert file " + alert + " has 2 hard links; refusing to append to it"},
        {"symbolic link",
         [](const std::string& at, const std::string& other) {
             return symlink(other.c_str(), at.c_str()) == 0;
         },
         "OpenAlertFile() => alert file " + alert + " is a symbolic link; refusing to follow it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(alert.c_str());
        ASSERT_TRUE(c.plant(alert, elsewhere));
        RunResult result = RunBounded({"-q", "-k", "none", "-l", logs, "-c", conf, "-r", capture});
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, Fatal(c.error));
        EXPECT_EQ(ReadFile(elsewhere), "");
    }
    // A character device is a sink as good as a file: alerts to /dev/null.
    dir.WriteFile(
        "velto.conf",
        "output alert_fast: /dev/null\nalert tcp any any -> any 80 (msg:\"m\"; sid:1;)\n");
    RunResult result = RunBounded({"-q", "-k", "none", "-l", logs, "-c", conf, "-r", capture});
    EXPECT_EQ(result.status, 0) << result.err;
}

// Alerts past their size limit into a device: the device stays in place
// (rolling it would move the device node aside and leave a plain file).
TEST_F(HostileInputTest, AnAlertDeviceIsNeverRolled) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "making a device node needs root";
    }
    std::string sink = dir.PathOf("sink");
    ASSERT_EQ(mknod(sink.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
    std::string logs = dir.MakeDir("logs");
    std::string capture = Capture(200);
    for (const char* output : {"alert_fast", "alert_full"}) {
        SCOPED_TRACE(output);
        dir.WriteFile("velto.conf", std::string("output ") + output + ": " + sink +
                                        " 1K\nalert tcp any any -> any 80 (msg:\"m\"; sid:1;)\n");
        RunResult result =
            RunBounded({"-q", "-N", "-k", "none", "-l", logs, "-c", conf, "-r", capture});
        EXPECT_EQ(result.status, 0) << result.err;
        struct stat status {};
        ASSERT_EQ(lstat(sink.c_str(), &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode));
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_EQ(entry.path().filename().string().rfind("sink.", 0), std::string::npos)
                << entry.path();
        }
    }
}

TEST_F(HostileInputTest, PlantedPidFilesAndJailLogDirectoriesAreNamed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the pid file of a live interface and a chroot need root";
    }
    dir.WriteFile("velto.conf", "alert tcp any any -> any 80 (sid:1;)\n");
    std::string run = dir.MakeDir("run");
    std::string jail = dir.MakeDir("jail");
    std::string elsewhere = dir.MakeDir("elsewhere");
    std::string victim = dir.WriteFile("victim", "keep\n");
    std::string pid_file = run + "/velto_lo.pid";
    const std::vector<std::string> pid_run = {"-q", "-T", "-i",         "lo",
                                              "-c", conf, "--pid-path", run};
    // A lock file planted as a link: refused, so no second instance runs
    // without a lock.
    ASSERT_EQ(symlink(victim.c_str(), (pid_file + ".lck").c_str()), 0);
    RunResult result = RunBounded(pid_run);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("\": lock file " + pid_file +
                              ".lck refused: it is a symbolic link\nFatal Error, Quitting..\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.rfind("ERROR: Failed to Lock PID File \"" + pid_file + "\" for PID \"", 0),
              0u)
        << result.err;
    // A pid file planted as a link: not written, and the reason given on a
    // line of its own.
    unlink((pid_file + ".lck").c_str());
    ASSERT_EQ(symlink(victim.c_str(), pid_file.c_str()), 0);
    result = RunBounded(pid_run);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "Failed to create pid file " + pid_file + ": it is a symbolic link\n");
    EXPECT_EQ(ReadFile(victim), "keep\n");

    // The log directories of a jail: one that is missing is named, one
    // outside gets its line end.  (No leak check inside the jail: it has no
    // /proc.)
    RunOptions options;
    options.timeout = kNoHang;
    options.set_env["ASAN_OPTIONS"] = "detect_leaks=0";
    const struct {
        std::string log_dir;
        std::string err;
    } jails[] = {
        {jail + "/missing", "Can't change to directory: " + jail + "/missing\n" +
                                Fatal("SetChroot: Can not resolve log directory \"" + jail +
                                      "/missing\": No such file or directory")},
        {elsewhere, Fatal("Absdir is not a subset of the logdir")},
    };
    for (const auto& c : jails) {
        SCOPED_TRACE(c.log_dir);
        result = RunVelto({"-q", "-T", "-c", conf, "-t", jail, "-l", c.log_dir}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.err);
    }
}

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

TEST_F(HostileInputTest, EveryAlertFileGetsTheModeOfTheConfiguredUmask) {
    // Enough alerts to roll the 1 KiB file a few times.
    dir.WriteFile("velto.conf",
                  "output alert_fast: alert 1K\n"
                  "alert tcp any any -> any 80 (msg:\"m\"; content:\"word\"; sid:1;)\n");
    std::string capture = Capture(200);
    const struct {
        std::vector<std::string> flags;
        mode_t mode;
    } cases[] = {
        {{}, 0600},
        {{"-m", "002"}, 0664},
    };
    for (const auto& c : cases) {
        std::string logs = dir.PathOf("logs-" + std::to_string(c.mode));
        std::filesystem::create_directories(logs);
        std::vector<std::string> args = {"-q", "-k", "none", "-l", logs, "-c", conf, "-r", capture};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        RunResult result = RunBounded(args);
        ASSERT_EQ(result.status, 0) << result.err;
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(logs)) {
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(ModeOf(entry.path()), c.mode);
            files++;
        }
        EXPECT_GT(files, 2u) << "the first file and rolled ones";
    }
}

// Rolled alert files in name order, then the current one: the whole alert
// text (the packet log beside them is passed over).
std::string Concatenated(const std::string& directory, size_t limit, size_t* count) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().rfind("alert", 0) == 0) {
            names.push_back(entry.path().filename());
        }
    }
    std::sort(names.begin(), names.end());
    std::string all;
    for (size_t i = 1; i < names.size(); i++) {
        std::string text = ReadFile(directory + "/" + names[i]);
        EXPECT_LE(text.size(), limit) << names[i];
        all += text;
    }
    *count = names.size();
    return all + ReadFile(directory + "/" + names.front());
}

TEST_F(HostileInputTest, A1MiBLimitOver20MiBOfAlertsRollsWithoutLossOrRepeat) {
    // Fast alerts with their packet and its payload dumped: about 6 KiB each.
    std::string capture = Capture(3600, std::string(1400, 'w') + " word");
    const char* rule = "alert tcp any any -> any 80 (msg:\"m\"; content:\"word\"; sid:1;)\n";
    std::string rolled_logs = dir.MakeDir("rolled");
    std::string whole_logs = dir.MakeDir("whole");
    dir.WriteFile("velto.conf", std::string("output alert_fast: alert packet 1M\n") + rule);
    RunResult result =
        RunBounded({"-q", "-d", "-k", "none", "-l", rolled_logs, "-c", conf, "-r", capture});
    ASSERT_EQ(result.status, 0) << result.err;
    dir.WriteFile("velto.conf", std::string("output alert_fast: alert packet 64M\n") + rule);
    result = RunBounded({"-q", "-d", "-k", "none", "-l", whole_logs, "-c", conf, "-r", capture});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string whole = ReadFile(whole_logs + "/alert");
    ASSERT_GT(whole.size(), 20u << 20);
    size_t files = 0;
    std::string rolled = Concatenated(rolled_logs, 1u << 20, &files);
    EXPECT_GE(files, 20u);
    EXPECT_TRUE(rolled == whole) << "rolled " << rolled.size() << " bytes, whole " << whole.size();
}

}  // namespace
