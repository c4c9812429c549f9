// Capture and the packet loop (see capture.h).
//
// The loop reads either one live interface or the file queue made from the
// command line's capture items.  Files are read in queue order; each opened
// name moves to the saved queue, and at the end of the queue the loop count
// decides between stopping and swapping the two queues for another pass.
//
// Signals are polled at the start of every callback and at every point where
// a dispatch handed over no packet (a live read time-out, the end of a file),
// so that a loop over files that deliver nothing still stops on request.
#include "capture.h"

#include <pcap/pcap.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <x86intrin.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "decode_events.h"
#include "decode_ipv6.h"
#include "engine_util.h"
#include "frag3_api.h"
#include "kvlist.h"
#include "messages_alloc.h"
#include "packet_display.h"
#include "pcap_list.h"
#include "perfmon_api.h"
#include "plugbase.h"
#include "policy.h"
#include "process.h"
#include "stats.h"
#include "velto_config.h"
#include "wire.h"

int capture_datalink = 0;
int capture_snaplen = 1514;
struct pcap* capture_handle = nullptr;
const char* capture_interface = nullptr;
LinkDecoder link_decoder = nullptr;
PtrList* pcap_file_queue = nullptr;
PtrList* pcap_saved_queue = nullptr;
void (*roll_packet_log)() = nullptr;
PacketLoopHooks packet_loop_hooks = {};
// Set by IP defragmentation when the first frag3_global line is read.
const Frag3Interface* frag3_interface = nullptr;

const PerfMonitorInterface* perfmon_interface = nullptr;

namespace {

// libpcap's read time-out for live captures: the loop polls the signals at
// least this often when the wire is quiet.
constexpr int kReadTimeoutMs = 500;
// Used when the interface's netmask cannot be looked up; it only matters to
// filters that test for broadcast addresses.
constexpr bpf_u_int32 kFallbackNetmask = 0xFFFFFF;
constexpr size_t kCurrentFileNameSize = 1024;
// Low 12 bits of the 802.1Q tag control field.
constexpr uint16_t kVlanIdMask = 0x0FFF;

const CaptureBackend kLibpcapBackend = {
    pcap_open_live, pcap_open_offline, pcap_dispatch, pcap_datalink, pcap_snapshot, pcap_close,
};
const CaptureBackend* backend = &kLibpcapBackend;

// The live capture a signal handler wakes (nullptr while closed, while files
// are read and under a test backend).  libpcap on Linux may wait in its read
// past the time-out while no packet arrives; pcap_breakloop, which libpcap
// allows in a signal handler, makes the dispatch return PCAP_ERROR_BREAK.
std::atomic<pcap*> wakeable_capture{nullptr};
static_assert(std::atomic<pcap*>::is_always_lock_free, "read in signal handlers");

char current_file_name[kCurrentFileNameSize];
bool first_open = true;
int64_t latest_packet_time = 0;
bool exit_check_signaled = false;
uint64_t exit_check_tsc = 0;
constexpr double kMicrosPerSecond = 1000000.0;

bool ReadingFiles() {
    return current_config != nullptr && (current_config->run_flags & RUN_FLAG_READ_CAPTURE_FILES);
}

const char* ShownFileName() {
    return strcmp(current_file_name, "-") == 0 ? "stdin" : current_file_name;
}

void SetInterfaceName(const char* name) {
    free(const_cast<char*>(capture_interface));
    capture_interface = DupStringOrDie(name);
}

// The first capture device libpcap lists (what pcap_lookupdev answered
// before it was deprecated); false with libpcap's text in `error`.
bool LookupDefaultDevice(char* error) {
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, error) != 0) {
        return false;
    }
    if (devices == nullptr) {
        BoundedStrcpy(error, "no suitable device found", PCAP_ERRBUF_SIZE);
        return false;
    }
    SetInterfaceName(devices->name);
    pcap_freealldevs(devices);
    return true;
}

// The interface is fixed by the first open: the configured one, the file
// reader's placeholder, or the first one libpcap finds.
void FixInterfaceName() {
    if (capture_interface != nullptr) {
        return;
    }
    if (current_config->interface != nullptr) {
        SetInterfaceName(current_config->interface);
    } else if (ReadingFiles()) {
        SetInterfaceName("[reading from a file]");
    } else {
        char error[PCAP_ERRBUF_SIZE] = "";
        if (!LookupDefaultDevice(error)) {
            ReportFatal("OpenPcap() interface lookup: %s\n", error);
        }
    }
}

void OpenNextFile() {
    if (first_open) {
        ReportInfo("TCPDUMP file reading mode.\n");
    }
    if (ptrlist_count(pcap_file_queue) > 0) {
        char* name = static_cast<char*>(ptrlist_remove_head(pcap_file_queue));
        if (name == nullptr) {
            ReportFatal("Could not get pcap from list\n");
        }
        if (BoundedStrcpy(current_file_name, name, sizeof current_file_name) != 0) {
            free(name);
            ReportFatal("Could not copy pcap name to current read file buffer.\n");
        }
        if (ptrlist_add_tail(pcap_saved_queue, name) != 0) {
            free(name);
            ReportFatal("Could not add pcap to saved list\n");
        }
    }
    if (first_open) {
        ReportInfo("Reading network traffic from \"%s\" file.\n", ShownFileName());
    }
    char error[PCAP_ERRBUF_SIZE] = "";
    capture_handle = backend->open_offline(current_file_name, error);
    if (capture_handle == nullptr) {
        ReportFatal("Unable to open file \"%s\" for readback: %s\n", current_file_name, error);
    }
    capture_snaplen = backend->snapshot(capture_handle);
    if (first_open) {
        ReportInfo("snaplen = %d\n", capture_snaplen);
    }
}

void OpenLiveInterface() {
    if (first_open) {
        ReportInfo("Initializing Network Interface %s\n", capture_interface);
    }
    char error[PCAP_ERRBUF_SIZE] = "";
    int promiscuous = (current_config->run_flags & RUN_FLAG_NO_PROMISCUOUS) ? 0 : 1;
    capture_handle =
        backend->open_live(capture_interface, capture_snaplen, promiscuous, kReadTimeoutMs, error);
    if (capture_handle == nullptr) {
        if (strstr(error, "Permission denied") != nullptr) {
            ReportFatal("You don't have permission to sniff.  Try doing this as root.\n");
        }
        ReportFatal("OpenPcap() device %s open: %s\n", capture_interface, error);
    }
    if (error[0] != '\0') {
        ReportError("Warning: OpenPcap() device %s success with warning: %s.\n", capture_interface,
                    error);
    }
    if (backend == &kLibpcapBackend) {
        wakeable_capture.store(capture_handle);
    }
}

bool HasNonBlank(const char* text) {
    for (; text != nullptr && *text != '\0'; text++) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') {
            return true;
        }
    }
    return false;
}

void ApplyCaptureFilter() {
    const char* filter = current_config->bpf_filter;
    if (!HasNonBlank(filter) || capture_interface == nullptr) {
        return;
    }
    char error[PCAP_ERRBUF_SIZE] = "";
    bpf_u_int32 network = 0;
    bpf_u_int32 netmask = 0;
    if (pcap_lookupnet(capture_interface, &network, &netmask, error) < 0) {
        if (!ReadingFiles()) {
            ReportError("OpenPcap() device %s network lookup: %s.\n", capture_interface, error);
        }
        netmask = kFallbackNetmask;
    }
    bpf_program program = {};
    if (pcap_compile(capture_handle, &program, filter, 1, netmask) < 0) {
        ReportFatal("Bpf compilation failed: %s.  PCAP filter: %s.\n", pcap_geterr(capture_handle),
                    filter);
    }
    if (pcap_setfilter(capture_handle, &program) < 0) {
        pcap_freecode(&program);
        ReportFatal("Bpf set filter failed: %s\n", pcap_geterr(capture_handle));
    }
    pcap_freecode(&program);
}

// Test mode opens no capture without an interface; the filter is compiled
// for an Ethernet capture of the configured snaplen instead, so that a
// filter the run would refuse fails the test too.
void CheckCaptureFilter() {
    const char* filter = current_config->bpf_filter;
    if (!HasNonBlank(filter)) {
        return;
    }
    pcap* dead = pcap_open_dead(DLT_EN10MB, capture_snaplen);
    if (dead == nullptr) {
        ReportFatal("%s(%d) pcap_open_dead() failed\n", __FILE__, __LINE__);
    }
    bpf_program program = {};
    if (pcap_compile(dead, &program, filter, 1, kFallbackNetmask) < 0) {
        char error[PCAP_ERRBUF_SIZE];
        BoundedPrintf(error, sizeof error, "%s", pcap_geterr(dead));
        pcap_close(dead);
        ReportFatal("Bpf compilation failed: %s.  PCAP filter: %s.\n", error, filter);
    }
    pcap_freecode(&program);
    pcap_close(dead);
}

// Sends SIGINT to the process group once the configured number of callbacks
// is reached, and notes the time-stamp counter for the exit check.
void RunExitCheck() {
    uint64_t limit = current_config->exit_check;
    if (limit == 0 || exit_check_signaled || packet_counters.total_from_capture < limit) {
        return;
    }
    ReportInfo("Exit Check: signaling at %ldth callback\n",
               static_cast<long>(packet_counters.total_from_capture));
    exit_check_signaled = true;
    exit_check_tsc = __rdtsc();
    kill(0, SIGINT);
}

void PollSignalsAndRestart() {
    if (PollSignals() == 1) {
        RestartEngine();
    }
}

void ReportDispatchError() {
    const char* text = pcap_geterr(capture_handle);
    if (current_config->run_flags & RUN_FLAG_DAEMON) {
        syslog(LOG_DAEMON | LOG_ERR, "pcap_loop: %s", text);
    } else {
        ReportError("pcap_loop: %s\n", text);
    }
}

void ResetBetweenFiles() {
    RunPriorityFuncList(preproc_reset_funcs, -1);
    packet_loop_hooks.reset_between_files();
    Ipv6FragTableClear();
    PrintStatistics(STATS_ON_REQUEST);
    memset(&packet_counters, 0, sizeof packet_counters);
    RunPriorityFuncList(preproc_reset_stats_funcs, -1);
}

// The next file of the queue, another pass over the saved queue, or the end
// of input (false).
bool AdvanceToNextFile(int64_t* loops_left) {
    PollSignalsAndRestart();
    if (ptrlist_count(pcap_file_queue) == 0) {
        if (*loops_left == 0) {
            return false;
        }
        if (*loops_left > 0 && --*loops_left == 0) {
            return false;
        }
        PtrList* exhausted = pcap_file_queue;
        pcap_file_queue = pcap_saved_queue;
        pcap_saved_queue = exhausted;
    }
    bool reset = (current_config->run_flags & RUN_FLAG_PCAP_RESET) != 0;
    if (reset) {
        ResetBetweenFiles();
    }
    ClosePcap();
    OpenPcap();
    if (reset) {
        SelectLinkDecoder();
    }
    if (current_config->reopen_log_on_reset) {
        sleep(1);
        if (roll_packet_log != nullptr) {
            roll_packet_log();
        }
    }
    return true;
}

// A file opened only to prove that it opens (before daemonizing) goes back
// to the head of the queue, so that the real open reads it first instead of
// passing over it to the second file.
void RequeueCheckedFile() {
    if (!ReadingFiles() || ptrlist_count(pcap_saved_queue) == 0) {
        return;
    }
    void* name = ptrlist_remove_tail(pcap_saved_queue);
    if (ptrlist_add_head(pcap_file_queue, name) != 0) {
        free(name);
        ReportFatal("Could not put pcap back in list\n");
    }
}

// libpcap takes an int count, where 0 and -1 both mean "everything there
// is"; a larger remaining count is handed over in bounded pieces.
int DispatchCount(uint64_t remaining, bool unlimited) {
    if (unlimited) {
        return -1;
    }
    return remaining > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(remaining);
}

int PolicyIdOf(uint32_t policy_index) {
    const VeltoConfig* config = current_config;
    if (config->policies != nullptr && policy_index < config->num_policies &&
        config->policies[policy_index] != nullptr) {
        return config->policies[policy_index]->policy_id;
    }
    return 0;
}

}  // namespace

void ChooseRuntimePolicy(Packet* packet) {
    int vlan = -1;
    if (packet->vlan_tag != nullptr) {
        vlan = ReadBe16(packet->vlan_tag) & kVlanIdMask;
    }
    uint32_t source = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
    uint32_t destination = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    uint32_t chosen = PolicyMapSelectPolicy(current_config->policy_map, vlan, source, destination);
    runtime_policy_id = chosen == POLICY_ID_NONE ? 0 : chosen;
    packet->policy_id = static_cast<uint16_t>(PolicyIdOf(runtime_policy_id));
}

namespace {

void InspectPacket(Packet* packet) {
    ChooseRuntimePolicy(packet);
    RunDecoderActions();
    uint8_t min_ttl = current_config->min_ttl;
    if (min_ttl != 0 && packet->ip_header != nullptr &&
        packet->ip_header[IPV4_TTL_OFFSET] < min_ttl) {
        return;
    }
    if (packet->flags & PKT_IGNORE_PORT) {
        return;
    }
    packet_loop_hooks.inspect(packet);
    if (current_config->logging_flags & LOGGING_FLAG_VERBOSE) {
        PrintPacketToConsole(packet);
    }
}

}  // namespace

const CaptureBackend* SetCaptureBackend(const CaptureBackend* replacement) {
    const CaptureBackend* previous = backend;
    backend = replacement != nullptr ? replacement : &kLibpcapBackend;
    return previous;
}

void PrepareCaptureSource(int check_only) {
    uint32_t mode = current_config->run_mode;
    if (mode == RUN_MODE_VERSION || mode == RUN_MODE_RULE_DUMP) {
        return;
    }
    if (mode == RUN_MODE_TEST && current_config->interface == nullptr) {
        CheckCaptureFilter();
        return;
    }
    if (current_config->interface == nullptr && capture_interface == nullptr && !ReadingFiles()) {
        char error[PCAP_ERRBUF_SIZE] = "";
        if (!LookupDefaultDevice(error)) {
            ReportFatal("Failed to lookup for interface: %s. Please specify one with -i switch\n",
                        error);
        }
        ReportInfo("***\n");
        ReportInfo("*** interface device lookup found: %s\n", capture_interface);
        ReportInfo("***\n");
    }
    OpenPcap();
    if (check_only != 0 || mode == RUN_MODE_TEST) {
        ClosePcap();
        RequeueCheckedFile();
    }
}

void OpenPcap() {
    if (capture_handle != nullptr) {
        return;
    }
    FixInterfaceName();
    if (ReadingFiles()) {
        OpenNextFile();
    } else {
        OpenLiveInterface();
    }
    ApplyCaptureFilter();
    capture_datalink = backend->datalink(capture_handle);
    if (capture_datalink < 0) {
        ReportFatal("OpenPcap() datalink grab: %s\n", pcap_geterr(capture_handle));
    }
    first_open = false;
}

void ClosePcap() {
    if (capture_handle != nullptr) {
        wakeable_capture.store(nullptr);
        backend->close(capture_handle);
        capture_handle = nullptr;
    }
}

void SelectLinkDecoder() {
    const LinkType* row = FindLinkType(capture_datalink);
    link_decoder = row != nullptr ? row->decoder : nullptr;
    if (link_decoder == nullptr) {
        ReportFatal("Cannot handle data link type %d\n", capture_datalink);
    }
    if (!ReadingFiles()) {
        ReportInfo(row->message, capture_interface != nullptr ? capture_interface : "NULL");
    }
    if ((current_config->output_flags & OUTPUT_FLAG_SHOW_DATA_LINK) &&
        row->no_header_note != nullptr) {
        ReportInfo("%s", row->no_header_note);
        current_config->output_flags &= ~OUTPUT_FLAG_SHOW_DATA_LINK;
    }
}

char* ReadBpfFilterFile(const char* path) {
    const char* reason = nullptr;
    int fd = OpenRegularFileForReading(path, &reason);
    if (fd < 0) {
        ReportFatal("can't open %s: %s\n", path, reason);
    }
    FILE* file = fdopen(fd, "r");
    if (file == nullptr) {
        int error = errno;
        close(fd);
        ReportFatal("can't open %s: %s\n", path, pcap_strerror(error));
    }
    struct stat info = {};
    if (fstat(fileno(file), &info) != 0) {
        int error = errno;
        fclose(file);
        ReportFatal("can't stat %s: %s\n", path, pcap_strerror(error));
    }
    size_t size = static_cast<size_t>(info.st_size);
    char* text = static_cast<char*>(ZeroAlloc(size + 1));
    size_t got = fread(text, 1, size, file);
    if (ferror(file)) {
        int error = errno;
        fclose(file);
        ReportFatal("read %s: %s\n", path, pcap_strerror(error));
    }
    fclose(file);
    if (got != size) {
        ReportFatal("short read %s (%d != %d)\n", path, static_cast<int>(got),
                    static_cast<int>(size));
    }
    text[size] = '\0';
    for (char* cursor = text; *cursor != '\0'; cursor++) {
        if (*cursor != '#') {
            continue;
        }
        for (; *cursor != '\0' && *cursor != '\n' && *cursor != '\r'; cursor++) {
            *cursor = ' ';
        }
        if (*cursor == '\0') {
            break;
        }
    }
    return text;
}

void PrepareCaptureFiles() {
    if (capture_item_list == nullptr) {
        return;
    }
    if (capture_item_list->count == 0) {
        ReportFatal("No pcaps specified.\n");
    }
    pcap_file_queue = ptrqueue_new();
    pcap_saved_queue = ptrqueue_new();
    if (pcap_file_queue == nullptr || pcap_saved_queue == nullptr) {
        ReportFatal("Could not allocate pcap queues.\n");
    }
    if (ExpandPcapList(capture_item_list, pcap_file_queue) != 0) {
        ReportFatal("Error getting pcaps.\n");
    }
    if (ptrlist_count(pcap_file_queue) == 0) {
        ReportFatal("No pcaps found.\n");
    }
    FreeCaptureItemList(capture_item_list);
    capture_item_list = nullptr;
}

void FreeCaptureFileQueues() {
    ptrlist_free_all(pcap_file_queue, free);
    ptrlist_free_all(pcap_saved_queue, free);
    pcap_file_queue = nullptr;
    pcap_saved_queue = nullptr;
    free(const_cast<char*>(capture_interface));
    capture_interface = nullptr;
}

void RunPacketLoop(uint64_t packet_count) {
    bool unlimited = packet_count == PACKET_COUNT_UNLIMITED;
    uint64_t remaining = packet_count;
    int64_t loops_left = pcap_loop_count;
    bool files = ReadingFiles();
    for (;;) {
        if (files && (current_config->run_flags & RUN_FLAG_PCAP_SHOW)) {
            printf("Reading network traffic from \"%s\" with snaplen = %d\n", ShownFileName(),
                   backend->snapshot(capture_handle));
            fflush(stdout);
        }
        const uint64_t callbacks_before = packet_counters.total_from_capture;
        int n = backend->dispatch(capture_handle, DispatchCount(remaining, unlimited),
                                  OnCapturedPacket, nullptr);
        // Woken by a signal: count what this dispatch handed over, then act
        // on the signal as after a time-out.
        const bool woken = n == PCAP_ERROR_BREAK;
        if (woken) {
            n = static_cast<int>(packet_counters.total_from_capture - callbacks_before);
        }
        if (n < 0) {
            ReportDispatchError();
            EndEngine(1);
        }
        if (files && n == 0) {
            if (!AdvanceToNextFile(&loops_left)) {
                return;
            }
            continue;
        }
        if (!unlimited) {
            remaining -=
                static_cast<uint64_t>(n) < remaining ? static_cast<uint64_t>(n) : remaining;
            if (remaining == 0) {
                return;
            }
        }
        if (n == 0 || woken) {
            PollSignalsAndRestart();
        }
        if (perfmon_rotate_request) {
            if (perfmon_interface != nullptr) {
                perfmon_interface->rollLog();
            }
            perfmon_rotate_request = 0;
        }
    }
}

void WakeCaptureLoop() {
    pcap* handle = wakeable_capture.load();
    if (handle != nullptr) {
        pcap_breakloop(handle);
    }
}

void OnCapturedPacket(unsigned char* user, const pcap_pkthdr* header, const unsigned char* frame) {
    RunExitCheck();
    PollSignalsAndRestart();
    packet_counters.total_from_capture++;
    if (current_config->run_mode == RUN_MODE_IDS) {
        RecordPacketTime(header->ts.tv_sec);
        packet_loop_hooks.start_packet();
    }
    ipv6_substitute_packet = nullptr;
    // libpcap hands over its own buffer, which the decoders may rewrite in
    // place (the Van Jacobson uncompressed PPP frame); it stays valid until
    // the callback returns and is never read again by libpcap.
    DecodeAndInspectPacket(user, header, const_cast<uint8_t*>(frame), nullptr);
    packet_loop_hooks.count_wire_packet(header->caplen);
}

void DecodeAndInspectPacket(unsigned char*, const pcap_pkthdr* header, uint8_t* frame,
                            void* fragment_tracker) {
    ClearPacketDropped();
    runtime_policy_id = 0;
    Packet packet;
    link_decoder(&packet, header, frame);
    if (packet.capture_header == nullptr || packet.frame == nullptr) {
        return;
    }
    if (packet.flags & PKT_NO_INSPECT) {
        packet.preprocessor_mask = 0;
        packet_loop_hooks.skip_detection();
    }
    if (fragment_tracker != nullptr) {
        packet.flags |= PKT_REBUILT_FRAG;
        packet.fragment_tracker = fragment_tracker;
    }
    switch (current_config->run_mode) {
        case RUN_MODE_PACKET_LOG:
            packet_loop_hooks.log(&packet);
            return;
        case RUN_MODE_PACKET_DUMP:
            PrintPacketToConsole(&packet);
            return;
        case RUN_MODE_IDS:
            InspectPacket(&packet);
            return;
        default:
            return;
    }
}

void ReportExitCheck() {
    if (current_config == nullptr || current_config->exit_check == 0) {
        return;
    }
    if (!exit_check_signaled) {
        ReportInfo("Exit Check: callbacks = %lu(limit not reached)\n",
                   static_cast<unsigned long>(packet_counters.total_from_capture));
        return;
    }
    uint64_t elapsed = __rdtsc() - exit_check_tsc;
    // Ticks per second measured now, over one second of sleep.
    uint64_t before = __rdtsc();
    sleep(1);
    double ticks_per_micro = static_cast<double>(__rdtsc() - before) / kMicrosPerSecond;
    ReportInfo("Exit Check: usecs = %f\n", static_cast<double>(elapsed) / ticks_per_micro);
}

void PrintPacketToConsole(Packet* packet) {
    if (packet->ip_header != nullptr) {
        PrintIpPacket(stdout, packet->ip_header[IPV4_PROTOCOL_OFFSET], packet);
    } else if (packet->arp_header != nullptr) {
        PrintArpPacket(stdout, packet);
    } else if (packet->eapol_header != nullptr) {
        PrintEapolPacket(stdout, packet);
    } else if (packet->wifi_header != nullptr &&
               (current_config->output_flags & OUTPUT_FLAG_SHOW_WIFI_MGMT)) {
        Print80211Packet(stdout, packet);
    }
}

void PrintPacketCount() {
    ReportInfo("[%lu]", static_cast<unsigned long>(packet_counters.total_from_capture));
}

void RecordPacketTime(int64_t seconds) {
    latest_packet_time = seconds;
}

int64_t LatestPacketTime() {
    return latest_packet_time;
}
