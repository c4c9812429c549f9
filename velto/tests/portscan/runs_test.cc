// Port-scan detection through the built binary (velto -c FILE -r CAPTURE -l
// DIR) with stream tracking of TCP and UDP: which scans raise which event
// once per window, the port-scan log file, events an event filter holds
// back, a relative log file name under a chroot, and the alert packets as
// tshark reads them from the packet log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "portscan/portscan_fixture.h"
#include "support/engine_run.h"
#include "support/run_velto.h"

namespace portscan_test {
namespace {

using velto_test::RunResult;

constexpr uint8_t kSyn = velto_test::TCP_SYN;
constexpr uint8_t kRstAck = velto_test::TCP_RST | velto_test::TCP_ACK;
constexpr uint8_t kSynAck = velto_test::TCP_SYN | velto_test::TCP_ACK;
constexpr uint8_t kIcmpUnreachable = 3;
constexpr uint8_t kIcmpEcho = 8;
constexpr uint8_t kPortUnreachable = 3;
constexpr uint8_t kProtocolUnreachable = 2;
constexpr uint8_t kHostUnreachable = 1;

constexpr const char* kStream =
    "preprocessor stream5_global: track_tcp yes, track_udp yes\n"
    "preprocessor stream5_tcp\n"
    "preprocessor stream5_udp\n";

std::string Host(int network, int host) {
    return "10.0." + std::to_string(network) + "." + std::to_string(host);
}

// `count` SYNs from `sources` (cycled) to 10.0.0.2, ports 1 up, then a reset
// back for the first `resets` of them.
std::vector<Bytes> TcpScan(const std::vector<std::string>& sources, int count, int resets) {
    std::vector<Bytes> frames;
    for (int i = 0; i < count; i++) {
        const std::string& source = sources[i % sources.size()];
        frames.push_back(TcpFrame(source.c_str(), 40000, "10.0.0.2", 1 + i, kSyn));
    }
    for (int i = 0; i < resets; i++) {
        const std::string& source = sources[i % sources.size()];
        frames.push_back(TcpFrame("10.0.0.2", 1 + i, source.c_str(), 40000, kRstAck));
    }
    return frames;
}

// Ten SYNs from 10.0.0.1 to 10.0.0.2; ports 8 to 10 answer with SYN+ACK,
// the others with resets.
std::vector<Bytes> OpenPortScan() {
    std::vector<Bytes> frames;
    for (uint16_t port = 1; port <= 10; port++) {
        frames.push_back(TcpFrame("10.0.0.1", 40000, "10.0.0.2", port, kSyn));
    }
    for (uint16_t port = 8; port <= 10; port++) {
        frames.push_back(TcpFrame("10.0.0.2", port, "10.0.0.1", 40000, kSynAck));
    }
    for (uint16_t port = 1; port <= 7; port++) {
        frames.push_back(TcpFrame("10.0.0.2", port, "10.0.0.1", 40000, kRstAck));
    }
    return frames;
}

std::vector<std::string> Sources(int count) {
    std::vector<std::string> sources;
    for (int i = 1; i <= count; i++) {
        sources.push_back(Host(1, i));
    }
    return sources;
}

class PortscanRuns : public velto_test::EngineRunTest {
  protected:
    // "packet:gid:sid:message" of each alert alert_test printed.
    std::vector<std::string> Alerts(const std::vector<Bytes>& frames, const std::string& line,
                                    const std::string& extra = "") {
        std::string config = "output alert_test: stdout, msg\n" + std::string(kStream) +
                             "preprocessor kvportscan: " + line + "\n" + extra;
        RunResult run = Run(frames, config, {"-q"});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> alerts;
        for (const std::string& out : velto_test::Lines(run.out)) {
            std::vector<std::string> fields;
            size_t start = 0;
            for (size_t tab; (tab = out.find('\t', start)) != std::string::npos; start = tab + 1) {
                fields.push_back(out.substr(start, tab - start));
            }
            EXPECT_EQ(fields.size(), 5u) << out;
            if (fields.size() == 5) {
                alerts.push_back(fields[0] + ":" + fields[1] + ":" + fields[2] + ":" + fields[4]);
            }
        }
        return alerts;
    }
    std::string LogFile(const std::string& name = "scan.log") {
        return velto_test::ReadFile(dir_.PathOf(name));
    }
    // The packets of the log_tcpdump file whose name begins with `prefix`,
    // one line each as tshark reads them: time, both MAC addresses, IP
    // protocol, TTL, header checksum status, both addresses, payload bytes
    // in hexadecimal.
    std::vector<std::string> TsharkPackets(const std::string& prefix) {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) {
                files.push_back(entry.path().string());
            }
        }
        EXPECT_EQ(files.size(), 1u) << prefix;
        if (files.size() != 1) {
            return {};
        }
        std::vector<std::string> args = {"HOME=" + dir_.path(),
                                         "XDG_CONFIG_HOME=" + dir_.path(),
                                         "tshark",
                                         "-n",
                                         "-r",
                                         files[0],
                                         "-o",
                                         "ip.check_checksum:TRUE",
                                         "-T",
                                         "fields"};
        for (const char* field : {"frame.time_epoch", "eth.dst", "eth.src", "ip.proto", "ip.ttl",
                                  "ip.checksum.status", "ip.src", "ip.dst", "data.data"}) {
            args.insert(args.end(), {"-e", field});
        }
        RunResult tshark = velto_test::RunProgram("/usr/bin/env", args);
        EXPECT_EQ(tshark.status, 0) << tshark.err;
        return velto_test::Lines(tshark.out);
    }
};

std::string HexOf(const std::string& text) {
    std::string hex;
    for (unsigned char c : text) {
        constexpr const char* kDigits = "0123456789abcdef";
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0f];
    }
    return hex;
}

TEST_F(PortscanRuns, EachScanRaisesItsEventOncePerWindow) {
    struct Case {
        const char* what;
        const char* line;
        std::vector<Bytes> frames;
        std::vector<std::string> alerts;
    };
    std::vector<Bytes> sweep;
    std::vector<Bytes> udp_scan;
    std::vector<Bytes> protocol_scan;
    for (int host = 2; host <= 4; host++) {
        sweep.push_back(IcmpFrame("10.0.0.1", Host(0, host).c_str(), kIcmpEcho, 0));
    }
    for (int host = 2; host <= 4; host++) {
        sweep.push_back(IcmpFrame(Host(0, host).c_str(), "10.0.0.1", kIcmpUnreachable,
                                  kHostUnreachable, DatagramOf(sweep[host - 2])));
    }
    for (uint16_t port = 1; port <= 10; port++) {
        udp_scan.push_back(UdpFrame("10.0.0.1", 5353, "10.0.0.2", port));
    }
    for (int i = 0; i < 10; i++) {
        udp_scan.push_back(IcmpFrame("10.0.0.2", "10.0.0.1", kIcmpUnreachable, kPortUnreachable,
                                     DatagramOf(udp_scan[i])));
    }
    for (uint8_t protocol = 40; protocol < 50; protocol++) {
        protocol_scan.push_back(IpFrame("10.0.0.1", "10.0.0.2", protocol));
    }
    for (int i = 0; i < 3; i++) {
        protocol_scan.push_back(IcmpFrame("10.0.0.2", "10.0.0.1", kIcmpUnreachable,
                                          kProtocolUnreachable, DatagramOf(protocol_scan[i])));
    }
    const Case cases[] = {
        // The fifth reset is the fifth negative answer of a high row.
        {"ten closed ports",
         "proto { tcp } scan_type { portscan } sense_level { high }",
         TcpScan({"10.0.0.1"}, 10, 10),
         {"15:122:1:(portscan) TCP Portscan"}},
        {"an echo sweep",
         "proto { icmp } scan_type { portsweep } sense_level { high }",
         sweep,
         {"6:122:25:(portscan) ICMP Sweep"}},
        {"a UDP scan with the default protocols",
         "",
         udp_scan,
         {"15:122:17:(portscan) UDP Portscan"}},
        {"a protocol scan",
         "proto { ip } sense_level { high }",
         protocol_scan,
         {"13:122:9:(portscan) IP Protocol Scan"}},
        // Many sources, many ports: too many addresses for a port scan.
        {"a decoy scan",
         "",
         TcpScan(Sources(55), 55, 15),
         {"70:122:2:(portscan) TCP Decoy Portscan"}},
        // Between the two: few enough sources for the distributed row.
        {"a distributed scan",
         "",
         TcpScan(Sources(30), 30, 15),
         {"45:122:4:(portscan) TCP Distributed Portscan"}},
        {"an ignored scanner",
         "proto { tcp } sense_level { high } ignore_scanners { 10.0.0.1 }",
         TcpScan({"10.0.0.1"}, 10, 10),
         {}},
        {"a scanner outside the watch set",
         "proto { tcp } sense_level { high } watch_ip { 10.0.9.0/24 }",
         TcpScan({"10.0.0.1"}, 10, 10),
         {}},
        {"disabled",
         "proto { tcp } sense_level { high } disabled",
         TcpScan({"10.0.0.1"}, 10, 10),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Alerts(c.frames, c.line), c.alerts);
    }
}

TEST_F(PortscanRuns, TheLogFileHoldsEachReportedScan) {
    std::vector<Bytes> frames = TcpScan({"10.0.0.1"}, 10, 10);
    EXPECT_EQ(
        Alerts(frames,
               "proto { tcp } scan_type { portscan } sense_level { high } logfile { scan.log }"),
        std::vector<std::string>{"15:122:1:(portscan) TCP Portscan"});
    // The fifteenth frame, stamped 14 s and 14 us after the first; the
    // report runs from the scanner although the reset came from 10.0.0.2.
    EXPECT_EQ(
        LogFile(),
        "Time: 01/01-12:00:14.000014 \nevent_id: 1\n"
        "10.0.0.1 -> 10.0.0.2 (portscan) TCP Portscan\n"
        "Priority Count: 5\nConnection Count: 10\nIP Count: 1\nScanner IP Range: 10.0.0.1:10.0.0.1\nPort/Proto Count: 10\nPort/Proto Range: 1:10\n\n");
}

TEST_F(PortscanRuns, OpenPortsFollowTheScanEventInTheLogFileOnly) {
    std::vector<Bytes> frames = OpenPortScan();
    EXPECT_EQ(
        Alerts(frames,
               "proto { tcp } scan_type { portscan } sense_level { high } logfile { scan.log }"),
        std::vector<std::string>{"18:122:1:(portscan) TCP Portscan"});
    std::string entry = "\n10.0.0.1 -> 10.0.0.2 (portscan) ";
    EXPECT_EQ(
        LogFile(),
        "Time: 01/01-12:00:17.000017 \nevent_id: 1" + entry +
            "TCP Portscan\nPriority Count: 5\nConnection Count: 10\nIP Count: 1\nScanner IP Range: 10.0.0.1:10.0.0.1\nPort/Proto Count: 10\nPort/Proto Range: 1:10\n\n"
            "Time: 01/01-12:00:17.000018 \nevent_ref: 1" +
            entry +
            "Open Port\nOpen Port: 8\n\n"
            "Time: 01/01-12:00:17.000019 \nevent_ref: 1" +
            entry +
            "Open Port\nOpen Port: 9\n\n"
            "Time: 01/01-12:00:17.000020 \nevent_ref: 1" +
            entry + "Open Port\nOpen Port: 10\n\n");
}

TEST_F(PortscanRuns, TheAlertPacketsReachThePacketLog) {
    // The scan of three open ports again, logged with log_tcpdump: 122:1
    // and the three open-port events, each an alert packet.  The frame that
    // raised them is a reset from the scanned host, so each alert packet is
    // reversed and runs from the scanner.
    std::vector<Bytes> frames = OpenPortScan();
    EXPECT_EQ(Alerts(frames, "proto { tcp } scan_type { portscan } sense_level { high }",
                     "output log_tcpdump: alerts.pcap\n"),
              std::vector<std::string>{"18:122:1:(portscan) TCP Portscan"});
    const std::string scan =
        "Priority Count: 5\nConnection Count: 10\nIP Count: 1\nScanner IP Range: 10.0.0.1:10.0.0.1\nPort/Proto Count: 10\nPort/Proto Range: 1:10\n";
    const std::string texts[] = {scan, "Open Port: 8\n", "Open Port: 9\n", "Open Port: 10\n"};
    std::vector<std::string> expected;
    for (int i = 0; i < 4; i++) {
        // 1 = a correct header checksum.
        expected.push_back(
            std::to_string(velto_test::kRunSeconds + 17) + ".0000" + std::to_string(17 + i) +
            "000\t4d:41:43:44:41:44\t4d:41:43:44:41:44\t255\t0\t1\t10.0.0.1\t10.0.0.2\t" +
            HexOf(texts[i]));
    }
    EXPECT_EQ(TsharkPackets("alerts.pcap."), expected);
}

TEST_F(PortscanRuns, AnEventHeldBackByAnEventFilterIsNotLogged) {
    // One scanner, two scanned hosts: the second report is the second event
    // of its source within the filter's minute.
    std::vector<Bytes> frames = TcpScan({"10.0.0.1"}, 10, 10);
    for (int i = 0; i < 10; i++) {
        frames.push_back(TcpFrame("10.0.0.1", 40000, "10.0.0.3", 1 + i, kSyn));
        frames.push_back(TcpFrame("10.0.0.3", 1 + i, "10.0.0.1", 40000, kRstAck));
    }
    const std::string line =
        "proto { tcp } scan_type { portscan } sense_level { high } logfile { scan.log }";
    EXPECT_EQ(
        Alerts(
            frames, line,
            "event_filter gen_id 122, sig_id 1, type limit, track by_src, count 1, seconds 60\n"),
        std::vector<std::string>{"15:122:1:(portscan) TCP Portscan"});
    EXPECT_EQ(velto_test::Count(LogFile(), "event_id:"), 1);
    EXPECT_EQ(velto_test::Count(LogFile(), "10.0.0.1 -> 10.0.0.2 (portscan) TCP Portscan\n"), 1);
}

TEST_F(PortscanRuns, ARelativeLogFileIsOpenedInTheLogDirectoryInsideTheJail) {
    std::string jail = dir_.MakeDir("jail");
    std::string log_dir = dir_.MakeDir("jail/log");
    std::string capture = dir_.PathOf("input.pcap");
    velto_test::WriteCapture(capture, TcpScan({"10.0.0.1"}, 10, 10));
    std::string conf = dir_.WriteFile(
        "velto.conf",
        "output alert_test: stdout, msg\n" + std::string(kStream) +
            "preprocessor kvportscan: proto { tcp } scan_type { portscan } sense_level { high } logfile { scan.log }\n");
    std::vector<std::string> args = {"-q", "-t", jail, "-c", conf, "-r", capture, "-l", log_dir};
    velto_test::RunOptions options = Options();
    options.set_env["ASAN_OPTIONS"] = "detect_leaks=0";  // LeakSanitizer needs /proc
    RunResult run = velto_test::RunVelto(args, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        velto_test::Count(velto_test::ReadFile(log_dir + "/scan.log"), "(portscan) TCP Portscan"),
        1);
}

}  // namespace
}  // namespace portscan_test
