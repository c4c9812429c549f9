// The built binary end to end: the version banner, the usage text, the
// case with nothing to do, bad options, and the clean exit's last line.
#include <gtest/gtest.h>

#include <pcre.h>
#include <sys/stat.h>
#include <string>

#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::RunOptions;
using velto_test::RunResult;
using velto_test::RunVelto;

std::string Banner() {
    return std::string("\n") +
           "   ,/\\,    -*> Velto! <*-\n"
           "  ( o o )  Version " VELTO_VERSION
           " (Build 1)  \n"
           "   \\ v /   By the Velto developers\n"
           "    '-'    Copyright (C) The Velto Authors. All rights reserved.\n"
           "           Using PCRE version: " +
           pcre_version() + "\n\n";
}

const char kUsage[] = R"(USAGE: velto [-options] <filter options>
Options:
        -A         Set alert mode: fast, full, console, test or none  (alert file alerts only)
                   "unsock" enables UNIX socket logging (experimental).
        -b         Log packets in tcpdump format (much faster!)
        -B <mask>  Obfuscated IP addresses in alerts and packet dumps using CIDR mask
        -c <rules> Use Rules File <rules>
        -C         Print out payloads with character data only (no hex)
        -d         Dump the Application Layer
        -D         Run Velto in background (daemon) mode
        -e         Display the second layer header info
        -f         Turn off fflush() calls after binary log writes
        -F <bpf>   Read BPF filters from file <bpf>
        -g <gname> Run velto gid as <gname> group (or gid) after initialization
        -G <0xid>  Log Identifier (to uniquely id events for multiple veltos)
        -h <hn>    Home network = <hn>
        -H         Make hash tables deterministic.
        -i <if>    Listen on interface <if>
        -I         Add Interface name to alert output
        -k <mode>  Checksum mode (all,noip,notcp,noudp,noicmp,none)
        -K <mode>  Logging mode (pcap[default],ascii,none)
        -l <ld>    Log to directory <ld>
        -L <file>  Log to this tcpdump file
        -M         Log messages to syslog (not alerts)
        -m <umask> Set umask = <umask>
        -n <cnt>   Exit after receiving <cnt> packets
        -N         Turn off logging (alerts still work)
        -O         Obfuscate the logged IP addresses
        -p         Disable promiscuous mode sniffing
        -P <snap>  Set explicit snaplen of packet (default: 1514)
        -q         Quiet. Don't show banner and status report
        -Q         Enable inline mode operation.
        -r <tf>    Read and process tcpdump file <tf>
        -R <id>    Include 'id' in velto_intf<id>.pid file name
        -s         Log alert messages to syslog
        -S <n=v>   Set rules file variable n equal to value v
        -t <dir>   Chroots process to <dir> after initialization
        -T         Test and report on the current Velto configuration
        -u <uname> Run velto uid as <uname> user (or uid) after initialization
        -U         Use UTC for timestamps
        -v         Be verbose
        -V         Show version number
        -X         Dump the raw packet data starting at the link layer
        -x         Exit if Velto configuration problems occur
        -y         Include year in timestamp in the alert and log files
        -Z <file>  Set the performonitor preprocessor file path and name
        -?         Show this information
<Filter Options> are standard BPF options, as seen in TCPDump
Longname options and their corresponding single char version
   --logid <0xid>                  Same as -G
   --perfmon-file <file>           Same as -Z
   --pid-path <dir>                Specify the directory for the Velto PID file
   --snaplen <snap>                Same as -P
   --help                          Same as -?
   --version                       Same as -V
   --alert-before-pass             Process alert, drop, sdrop, or reject before pass, default is pass before alert, drop,...
   --treat-drop-as-alert           Converts drop, sdrop, and reject rules into alert rules during startup
   --process-all-events            Process all queued events (drop, alert,...), default stops after 1st action group
   --dynamic-engine-lib <file>     Load a dynamic detection engine
   --dynamic-engine-lib-dir <path> Load all dynamic engines from directory
   --dynamic-detection-lib <file>  Load a dynamic rules library
   --dynamic-detection-lib-dir <path> Load all dynamic rules libraries from directory
   --dump-dynamic-rules <path>     Creates stub rule files of all loaded rules libraries
   --dynamic-preprocessor-lib <file> Load a dynamic preprocessor library
   --dynamic-preprocessor-lib-dir <path> Load all dynamic preprocessor libraries from directory
   --create-pidfile                Create PID file, even when not in Daemon mode
   --nolock-pidfile                Do not try to lock Velto PID file
   --disable-inline-initialization Do not perform the IPTables initialization in inline mode.
   --pcap-single <tf>              Same as -r.
   --pcap-file <file>              file that contains a list of pcaps to read - read mode is implied.
   --pcap-list "<list>"            a space separated list of pcaps to read - read mode is implied.
   --pcap-dir <dir>                a directory to recurse to look for pcaps - read mode is implied.
   --pcap-filter <filter>          filter to apply when getting pcaps from file or directory.
   --pcap-no-filter                reset to use no filter when getting pcaps from file or directory.
   --pcap-loop <count>             this option will read the pcaps specified on command line continuously.
                                   for <count> times.  A value of 0 will read until Velto is terminated.
   --pcap-reset                    if reading multiple pcaps, reset velto to post-configuration state before reading next pcap.
   --pcap-show                     print a line saying what pcap is currently being read.
   --exit-check <count>            Signal termination after <count> callbacks from pcap_dispatch(), showing the time it
                                   takes from signaling until pcap_close() is called.
   --conf-error-out                Same as -x
   --require-rule-sid              Require that all velto rules have SID specified.
)";

// Runs velto as "velto" in a fresh directory that is also its HOME, so no
// default configuration file can be found but /etc/velto.conf.
class VeltoBinaryTest : public ::testing::Test {
  protected:
    RunResult Run(const std::vector<std::string>& args) {
        RunOptions options;
        options.argv0 = "velto";
        options.working_dir = dir.path();
        options.set_env["HOME"] = dir.path();
        options.unset_env = {"HOSTTYPE", "PCAP_FRAMES"};
        return RunVelto(args, options);
    }
    velto_test::TempDir dir;
};

TEST_F(VeltoBinaryTest, VersionPrintsTheBannerAlone) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-V"}, {"-q", "-V"}, {"--version"}}) {
        RunResult result = Run(args);
        EXPECT_EQ(result.status, 0) << args[0];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, Banner());
    }
}

TEST_F(VeltoBinaryTest, HelpPrintsBannerAndUsageAndFails) {
    for (const char* option : {"-?", "--help"}) {
        RunResult result = Run({option});
        EXPECT_EQ(result.status, 1) << option;
        EXPECT_EQ(result.err, Banner());
        EXPECT_EQ(result.out, kUsage);
    }
}

TEST_F(VeltoBinaryTest, UnknownOptionIsReportedOncePerPass) {
    RunResult result = Run({"-j"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "velto: invalid option -- 'j'\nvelto: invalid option -- 'j'\n" + Banner());
    EXPECT_EQ(result.out, kUsage);
    result = Run({"--no-such-option"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "velto: unrecognized option '--no-such-option'\nvelto: unrecognized option "
              "'--no-such-option'\n" +
                  Banner());
}

TEST_F(VeltoBinaryTest, NothingToDoPrintsUsageAndFails) {
    struct stat info;
    if (stat("/etc/velto.conf", &info) == 0) {
        GTEST_SKIP() << "/etc/velto.conf exists on this machine";
    }
    RunResult result = Run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(
        result.err,
        Banner() +
            "\n\nUh, you need to tell me to do something...\n\nERROR: Fatal Error, Quitting..\n");
}

TEST_F(VeltoBinaryTest, BadOptionValuesEndWithTheirMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-G", "65536"},
         "ERROR: Velto log identifier invalid: 65536.  It must be between 0 and 65535.\n"},
        {{"-a", "x"}, "ERROR: Invalid option: a.\n"},
        {{"-P", "67"},
         "ERROR: Invalid snaplen: 67.  Snaplen must be between 68 and 65535 inclusive or 0 for max "
         "snaplen.\n"},
        {{"-i", "eth0", "-r", "x.pcap"},
         "ERROR: Cannot listen on interface and read pcaps at the same time.\n"},
        // Quiet mode silences progress, never errors.
        {{"-q", "-A", "loud"}, "ERROR: Unknown command line alert option: loud\n"},
    };
    for (const auto& c : cases) {
        RunResult result = Run(c.args);
        EXPECT_EQ(result.status, 1) << c.args[0];
        EXPECT_EQ(result.err, c.err + "Fatal Error, Quitting..\n") << c.args[0];
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(VeltoBinaryTest, CleanExitEndsWithItsLastLine) {
    RunResult result = Run({"--dump-dynamic-rules=" + dir.PathOf("rules")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              "Running in Rule Dump mode\n\n        --== Initializing Velto ==--\n"
              "Initializing Output Plugins!\nDumping dynamic rules...\n"
              "  Finished dumping dynamic rules.\nVelto exiting\n");
    result = Run({"--dump-dynamic-rules"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(
        result.err.find(") Please specify the directory path for dumping the dynamic rules \n"),
        std::string::npos)
        << result.err;
}

}  // namespace
