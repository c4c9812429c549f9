// Run statistics (see stats.h): the capture library's counts kept across
// their 32-bit wrap, and the report.
//
// The report's rows are one table, in print order; each row's format is the
// whole line, so a line of the report can be found here with grep.
#include "stats.h"

#include <pcap/pcap.h>
#include <cstdint>

#include "capture.h"
#include "messages_alloc.h"
#include "plugbase.h"
#include "velto_config.h"

namespace {

constexpr const char* kSeparator =
    "===============================================================================\n";
// Each wrap of a 32-bit capture counter adds UINT32_MAX, one short of 2^32.
// Deliberate: it is the correction the report has always made, and the
// performance monitor's baselines are taken from these totals.
constexpr uint64_t kCaptureWrapIncrement = 0xFFFFFFFFu;
constexpr double kPercent = 100.0;

struct CaptureStats {
    uint32_t last_received;
    uint32_t last_dropped;
    uint64_t received_wraps;
    uint64_t dropped_wraps;
    bool zero_on_next_read;  // the first read starts the totals from 0
    int last_result;
    bool result_cached;  // the last read was the final one; answer it once more
};

CaptureStats capture_stats = {0, 0, 0, 0, true, -1, false};
CaptureStatsReader capture_stats_reader = pcap_stats;

struct ProtocolRow {
    const char* format;  // "%-10lu (%.3f%%)": count, percent of decoded frames
    uint64_t PacketCounters::*counter;
    bool only_when_seen;
};

const ProtocolRow kProtocolRows[] = {
    {"      ETH: %-10lu (%.3f%%)\n", &PacketCounters::eth, false},
    {"  ETHdisc: %-10lu (%.3f%%)\n", &PacketCounters::eth_discards, false},
    {"     VLAN: %-10lu (%.3f%%)\n", &PacketCounters::vlan, false},
    {"Nested VLAN: %-10lu (%.3f%%)\n", &PacketCounters::nested_vlan, true},
    {"     IPV6: %-10lu (%.3f%%)\n", &PacketCounters::ipv6, false},
    {"  IP6 EXT: %-10lu (%.3f%%)\n", &PacketCounters::ipv6_ext, false},
    {"  IP6opts: %-10lu (%.3f%%)\n", &PacketCounters::ipv6_options, false},
    {"  IP6disc: %-10lu (%.3f%%)\n", &PacketCounters::ipv6_discards, false},
    {"      IP4: %-10lu (%.3f%%)\n", &PacketCounters::ipv4, false},
    {"  IP4disc: %-10lu (%.3f%%)\n", &PacketCounters::ipv4_discards, false},
    {"    TCP 6: %-10lu (%.3f%%)\n", &PacketCounters::tcp6, false},
    {"    UDP 6: %-10lu (%.3f%%)\n", &PacketCounters::udp6, false},
    {"    ICMP6: %-10lu (%.3f%%)\n", &PacketCounters::icmp6, false},
    {"  ICMP-IP: %-10lu (%.3f%%)\n", &PacketCounters::icmp_in_ip, false},
    {"      TCP: %-10lu (%.3f%%)\n", &PacketCounters::tcp, false},
    {"      UDP: %-10lu (%.3f%%)\n", &PacketCounters::udp, false},
    {"     ICMP: %-10lu (%.3f%%)\n", &PacketCounters::icmp, false},
    {"  TCPdisc: %-10lu (%.3f%%)\n", &PacketCounters::tcp_discards, false},
    {"  UDPdisc: %-10lu (%.3f%%)\n", &PacketCounters::udp_discards, false},
    {"  ICMPdis: %-10lu (%.3f%%)\n", &PacketCounters::icmp_discards, false},
    {"     FRAG: %-10lu (%.3f%%)\n", &PacketCounters::frags, false},
    {"   FRAG 6: %-10lu (%.3f%%)\n", &PacketCounters::frag6, false},
    {"      ARP: %-10lu (%.3f%%)\n", &PacketCounters::arp, false},
    {"    EAPOL: %-10lu (%.3f%%)\n", &PacketCounters::eapol, false},
    {"  ETHLOOP: %-10lu (%.3f%%)\n", &PacketCounters::eth_loopback, false},
    {"      IPX: %-10lu (%.3f%%)\n", &PacketCounters::ipx, false},
    {"    OTHER: %-10lu (%.3f%%)\n", &PacketCounters::other, false},
    {"  DISCARD: %-10lu (%.3f%%)\n", &PacketCounters::discards, false},
    {"InvChkSum: %-10lu (%.3f%%)\n", &PacketCounters::invalid_checksums, false},
    {"   S5 G 1: %-10lu (%.3f%%)\n", &PacketCounters::rebuilt_first_side, false},
    {"   S5 G 2: %-10lu (%.3f%%)\n", &PacketCounters::rebuilt_second_side, false},
};

const ProtocolRow kWirelessRows[] = {
    {"    Management Packets: %-10lu (%.3f%%)\n", &PacketCounters::wifi_mgmt, false},
    {"    Control Packets:    %-10lu (%.3f%%)\n", &PacketCounters::wifi_control, false},
    {"    Data Packets:       %-10lu (%.3f%%)\n", &PacketCounters::wifi_data, false},
};

bool ReadingCaptureFiles() {
    return current_config != nullptr && (current_config->run_flags & RUN_FLAG_READ_CAPTURE_FILES);
}

template <size_t N>
void PrintRows(const ProtocolRow (&rows)[N]) {
    uint64_t decoded = packet_counters.total_processed;
    for (const ProtocolRow& row : rows) {
        uint64_t count = packet_counters.*row.counter;
        if (row.only_when_seen && count == 0) {
            continue;
        }
        ReportInfo(row.format, count, CalcPercent(count, decoded));
    }
}

// Received minus dropped minus analysed is printed signed: a capture that
// counts fewer frames than it hands over must show a negative number, not
// the 64-bit wrap of one.
void PrintWireTotals() {
    uint64_t received = TotalPacketsReceived();
    uint64_t dropped = TotalPacketsDropped();
    uint64_t analyzed = packet_counters.total_from_capture;
    int64_t outstanding = static_cast<int64_t>(received) - static_cast<int64_t>(dropped) -
                          static_cast<int64_t>(analyzed);
    ReportInfo("Packet Wire Totals:\n");
    ReportInfo("   Received: %12lu\n", received);
    ReportInfo("   Analyzed: %12lu (%.3f%%)\n", analyzed, CalcPercent(analyzed, received));
    ReportInfo("    Dropped: %12lu (%.3f%%)\n", dropped, CalcPercent(dropped, received));
    ReportInfo("Outstanding: %12ld (%.3f%%)\n", outstanding,
               CalcPercent(static_cast<double>(outstanding), received));
}

void PrintCaptureSection(int exiting) {
    if (ReadingCaptureFiles()) {
        ReportInfo("Velto processed %lu packets.\n", packet_counters.total_processed);
    } else if ((exiting == 0 || exiting == 1) && capture_handle == nullptr) {
        ReportInfo("Velto received 0 packets\n");
    } else if (RefreshCaptureStats(0) != 0) {
        ReportInfo("Unable to calculate percentages for stats\n");
        ReportInfo("Total number of packets Analyzed: %12lu\n", packet_counters.total_from_capture);
    } else {
        PrintWireTotals();
    }
}

}  // namespace

CaptureStatsReader SetCaptureStatsReader(CaptureStatsReader reader) {
    CaptureStatsReader previous = capture_stats_reader;
    capture_stats_reader = reader != nullptr ? reader : pcap_stats;
    return previous;
}

double CalcPercent(double count, double total) {
    if (total == 0) {
        return kPercent * count;
    }
    return kPercent * count / total;
}

uint64_t TotalPacketsReceived() {
    return capture_stats.last_received + capture_stats.received_wraps;
}

uint64_t TotalPacketsDropped() {
    return capture_stats.last_dropped + capture_stats.dropped_wraps;
}

int RefreshCaptureStats(int final) {
    CaptureStats& s = capture_stats;
    if (final == 0 && s.result_cached) {
        s.result_cached = false;
        return s.last_result;
    }
    s.last_result = -1;
    s.result_cached = final != 0;
    if (s.zero_on_next_read) {
        s.last_received = s.last_dropped = 0;
        s.received_wraps = s.dropped_wraps = 0;
        s.zero_on_next_read = false;
    }
    if (capture_handle == nullptr || ReadingCaptureFiles()) {
        return s.last_result;
    }
    struct pcap_stat now = {};
    if (capture_stats_reader(capture_handle, &now) < 0) {
        pcap_perror(capture_handle, "pcap_stats");
        return s.last_result;
    }
    if (now.ps_recv < s.last_received) {
        s.received_wraps += kCaptureWrapIncrement;
    }
    if (now.ps_drop < s.last_dropped) {
        s.dropped_wraps += kCaptureWrapIncrement;
    }
    s.last_received = now.ps_recv;
    s.last_dropped = now.ps_drop;
    s.last_result = 0;
    return s.last_result;
}

void PrintStatistics(int exiting) {
    ReportInfo("%s", kSeparator);
    PrintCaptureSection(exiting);

    ReportInfo("%s", kSeparator);
    ReportInfo("Breakdown by protocol (includes rebuilt packets):\n");
    PrintRows(kProtocolRows);
    ReportInfo("    Total: %-10lu\n", packet_counters.total_processed);

    ReportInfo("%s", kSeparator);
    ReportInfo("Action Stats:\n");
    ReportInfo("ALERTS: %lu\n", packet_counters.alerts);
    ReportInfo("LOGGED: %lu\n", packet_counters.logged);
    ReportInfo("PASSED: %lu\n", packet_counters.passed);

    if (capture_datalink == DLT_IEEE802_11) {
        ReportInfo("%s", kSeparator);
        ReportInfo("Wireless Stats:\n");
        ReportInfo("Breakdown by type:\n");
        PrintRows(kWirelessRows);
    }

    for (const PreprocStatsEntry* entry = preproc_stats_printers; entry != nullptr;
         entry = entry->next) {
        ReportInfo("%s", kSeparator);
        entry->print(exiting != 0 ? 1 : 0);
    }
    ReportInfo("%s", kSeparator);
}
