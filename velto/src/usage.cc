// The usage text of the command line (PrintUsage, declared in
// command_line.h): one line per short option, then one per long option, in
// the order users know from the manual page.
#include <pcre.h>

#include <cstdio>
#include <cstdlib>

#include "command_line.h"
#include "messages_alloc.h"

namespace {

constexpr int kSnaplenDefault = 1514;

struct UsageLine {
    const char* option;  // with its argument placeholder
    const char* text;
};

const UsageLine kShortUsage[] = {
    {"-A", "Set alert mode: fast, full, console, test or none  (alert file alerts only)"},
    {nullptr, "\"unsock\" enables UNIX socket logging (experimental)."},
    {"-b", "Log packets in tcpdump format (much faster!)"},
    {"-B <mask>", "Obfuscated IP addresses in alerts and packet dumps using CIDR mask"},
    {"-c <rules>", "Use Rules File <rules>"},
    {"-C", "Print out payloads with character data only (no hex)"},
    {"-d", "Dump the Application Layer"},
    {"-D", "Run Velto in background (daemon) mode"},
    {"-e", "Display the second layer header info"},
    {"-f", "Turn off fflush() calls after binary log writes"},
    {"-F <bpf>", "Read BPF filters from file <bpf>"},
    {"-g <gname>", "Run velto gid as <gname> group (or gid) after initialization"},
    {"-G <0xid>", "Log Identifier (to uniquely id events for multiple veltos)"},
    {"-h <hn>", "Home network = <hn>"},
    {"-H", "Make hash tables deterministic."},
    {"-i <if>", "Listen on interface <if>"},
    {"-I", "Add Interface name to alert output"},
    {"-k <mode>", "Checksum mode (all,noip,notcp,noudp,noicmp,none)"},
    {"-K <mode>", "Logging mode (pcap[default],ascii,none)"},
    {"-l <ld>", "Log to directory <ld>"},
    {"-L <file>", "Log to this tcpdump file"},
    {"-M", "Log messages to syslog (not alerts)"},
    {"-m <umask>", "Set umask = <umask>"},
    {"-n <cnt>", "Exit after receiving <cnt> packets"},
    {"-N", "Turn off logging (alerts still work)"},
    {"-O", "Obfuscate the logged IP addresses"},
    {"-p", "Disable promiscuous mode sniffing"},
    {"-P <snap>", nullptr},  // carries the default snaplen
    {"-q", "Quiet. Don't show banner and status report"},
    {"-Q", "Enable inline mode operation."},
    {"-r <tf>", "Read and process tcpdump file <tf>"},
    {"-R <id>", "Include 'id' in velto_intf<id>.pid file name"},
    {"-s", "Log alert messages to syslog"},
    {"-S <n=v>", "Set rules file variable n equal to value v"},
    {"-t <dir>", "Chroots process to <dir> after initialization"},
    {"-T", "Test and report on the current Velto configuration"},
    {"-u <uname>", "Run velto uid as <uname> user (or uid) after initialization"},
    {"-U", "Use UTC for timestamps"},
    {"-v", "Be verbose"},
    {"-V", "Show version number"},
    {"-X", "Dump the raw packet data starting at the link layer"},
    {"-x", "Exit if Velto configuration problems occur"},
    {"-y", "Include year in timestamp in the alert and log files"},
    {"-Z <file>", "Set the performonitor preprocessor file path and name"},
    {"-?", "Show this information"},
};

// A nullptr option continues the previous line's text.
const UsageLine kLongUsage[] = {
    {"--logid <0xid>", "Same as -G"},
    {"--perfmon-file <file>", "Same as -Z"},
    {"--pid-path <dir>", "Specify the directory for the Velto PID file"},
    {"--snaplen <snap>", "Same as -P"},
    {"--help", "Same as -?"},
    {"--version", "Same as -V"},
    {"--alert-before-pass",
     "Process alert, drop, sdrop, or reject before pass, default is pass before alert, drop,..."},
    {"--treat-drop-as-alert",
     "Converts drop, sdrop, and reject rules into alert rules during startup"},
    {"--process-all-events",
     "Process all queued events (drop, alert,...), default stops after 1st action group"},
    {"--dynamic-engine-lib <file>", "Load a dynamic detection engine"},
    {"--dynamic-engine-lib-dir <path>", "Load all dynamic engines from directory"},
    {"--dynamic-detection-lib <file>", "Load a dynamic rules library"},
    {"--dynamic-detection-lib-dir <path>", "Load all dynamic rules libraries from directory"},
    {"--dump-dynamic-rules <path>", "Creates stub rule files of all loaded rules libraries"},
    {"--dynamic-preprocessor-lib <file>", "Load a dynamic preprocessor library"},
    {"--dynamic-preprocessor-lib-dir <path>",
     "Load all dynamic preprocessor libraries from directory"},
    {"--create-pidfile", "Create PID file, even when not in Daemon mode"},
    {"--nolock-pidfile", "Do not try to lock Velto PID file"},
    {"--disable-inline-initialization",
     "Do not perform the IPTables initialization in inline mode."},
    {"--pcap-single <tf>", "Same as -r."},
    {"--pcap-file <file>", "file that contains a list of pcaps to read - read mode is implied."},
    {"--pcap-list \"<list>\"", "a space separated list of pcaps to read - read mode is implied."},
    {"--pcap-dir <dir>", "a directory to recurse to look for pcaps - read mode is implied."},
    {"--pcap-filter <filter>", "filter to apply when getting pcaps from file or directory."},
    {"--pcap-no-filter", "reset to use no filter when getting pcaps from file or directory."},
    {"--pcap-loop <count>",
     "this option will read the pcaps specified on command line continuously."},
    {nullptr, "for <count> times.  A value of 0 will read until Velto is terminated."},
    {"--pcap-reset",
     "if reading multiple pcaps, reset velto to post-configuration state before reading next pcap."},
    {"--pcap-show", "print a line saying what pcap is currently being read."},
    {"--exit-check <count>",
     "Signal termination after <count> callbacks from pcap_dispatch(), showing the time it"},
    {nullptr, "takes from signaling until pcap_close() is called."},
    {"--conf-error-out", "Same as -x"},
    {"--require-rule-sid", "Require that all velto rules have SID specified."},
};

// Short options: eight blanks, the option in a column of 11 characters.
constexpr int kShortColumn = 11;
constexpr const char* kShortIndent = "        ";
// Long options: three blanks, the option padded to 32 characters.
constexpr int kLongColumn = 32;
constexpr const char* kLongIndent = "   ";

void PrintShortLine(const UsageLine& line) {
    if (line.option == nullptr) {
        printf("%s%-*s%s\n", kShortIndent, kShortColumn, "", line.text);
    } else if (line.text == nullptr) {
        printf("%s%-*sSet explicit snaplen of packet (default: %d)\n", kShortIndent, kShortColumn,
               line.option, kSnaplenDefault);
    } else {
        printf("%s%-*s%s\n", kShortIndent, kShortColumn, line.option, line.text);
    }
}

void PrintLongLine(const UsageLine& line) {
    const char* option = line.option != nullptr ? line.option : "";
    printf("%s%-*s %s\n", kLongIndent, kLongColumn - 1, option, line.text);
}

}  // namespace

namespace {

constexpr const char* kBuildNumber = "1";

}  // namespace

void PrintBanner() {
    const char* host_type = getenv("HOSTTYPE");
    ReportInfo("\n");
    ReportInfo("   ,/\\,    -*> Velto! <*-\n");
    ReportInfo("  ( o o )  Version %s%s%s (Build %s) %s %s\n", VELTO_VERSION, "", "", kBuildNumber,
               "", host_type != nullptr ? host_type : "");
    ReportInfo("   \\ v /   By the Velto developers\n");
    ReportInfo("    '-'    Copyright (C) The Velto Authors. All rights reserved.\n");
    ReportInfo("           Using PCRE version: %s\n", pcre_version());
    ReportInfo("\n");
}

void PrintUsage(const char* program_name) {
    printf("USAGE: %s [-options] <filter options>\n", program_name);
    printf("Options:\n");
    for (const auto& line : kShortUsage) {
        PrintShortLine(line);
    }
    printf("<Filter Options> are standard BPF options, as seen in TCPDump\n");
    printf("Longname options and their corresponding single char version\n");
    for (const auto& line : kLongUsage) {
        PrintLongLine(line);
    }
    fflush(stdout);
}
