// Alert output benchmarks, each against a simple baseline in the same run:
// - alert_fast lines and alert_full blocks for a rule with a classification,
//   against a bare fwrite and fflush of the same finished text (the one
//   write every alert must make: what is above it is the formatting);
// - alert_CSV lines with the default 27 fields into a file, against the same
//   line formatted with one snprintf and written with fwrite and fflush;
// - alert_unixsock datagrams to a listener that drains them on another
//   thread, against bare 1856-byte sendto calls to the same listener.
// Alerts are on a decoded Ethernet/IPv4/TCP packet with a 512-byte payload;
// the text files are a null device of the benchmark's own (null_sink.h), so
// those figures are the formatting cost and the write call.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alert_file.h"
#include "capture.h"
#include "decode.h"
#include "detect.h"
#include "engine_util.h"
#include "null_sink.h"
#include "output-plugins/vpo_alert_csv.h"
#include "output-plugins/vpo_alert_fast.h"
#include "output-plugins/vpo_alert_full.h"
#include "output-plugins/vpo_alert_unixsock.h"
#include "plugbase.h"
#include "signature.h"
#include "support/packet_builder.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace {

constexpr size_t kPayloadSize = 512;

struct Setup {
    Setup() {
        log_dir = temp.path();
        config = VeltoConfigNew();
        VeltoConfigAddPolicy(config, PolicyConfigNew());
        config->run_mode = RUN_MODE_IDS;
        config->output_flags = OUTPUT_FLAG_USE_UTC;
        config->log_dir = strdup(log_dir.c_str());
        current_config = config;
        InitGlobalTables();
        capture_datalink = 1;  // Ethernet
        null_device = bench::PrivateNullDevice(log_dir);
        sink = fopen(null_device.c_str(), "w");
        frame = velto_test::PacketBuilder()
                    .Ethernet()
                    .Ipv4({.fragment = 0x4000})  // don't fragment
                    .Tcp({.flags = velto_test::TCP_PSH | velto_test::TCP_ACK})
                    .Payload(velto_test::Bytes(kPayloadSize, 'p'))
                    .Build();
        header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
        header.ts = {kCaptureSeconds, kCaptureMicros};
        DecodeEthernetFrame(&packet, &header, frame.data());
        classification.name = classification_name;
        rule.classification = &classification;
        rule.priority = 2;
    }

    static constexpr time_t kCaptureSeconds = 1798370000;  // an afternoon in December 2026
    static constexpr suseconds_t kCaptureMicros = 123456;

    velto_test::TempDir temp;
    std::string log_dir;
    std::string null_device;
    VeltoConfig* config;
    FILE* sink;
    std::vector<uint8_t> frame;
    pcap_pkthdr header{};
    Packet packet{};
    char classification_name[32] = "Attempted Information Leak";
    ClassificationEntry classification{};
    OptTreeNode rule{};
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

AlertEvent kEvent = {1, 1000, 1, 0, 3, 1, 1, 0, 0};
char kMessage[] = "BENCH alert message of a typical length";

void* LastAlertContext() {
    void* context = nullptr;
    for (OutputCallbackNode* node = alert_output_funcs; node != nullptr; node = node->next) {
        context = node->data;
    }
    return context;
}

void ForgetOutputs() {
    FreeOutputFuncList(&alert_output_funcs);
    FreeFuncDataList(&plugin_clean_exit_funcs);
    FreeFuncDataList(&plugin_restart_funcs);
}

void BM_AlertCsvDefaultLine(benchmark::State& state) {
    Setup& setup = Shared();
    std::string args = setup.null_device + " default";
    AlertCSVInit(args.data());
    void* context = LastAlertContext();
    for (auto _ : state) {
        AlertCSV(&setup.packet, kMessage, context, &kEvent);
    }
    AlertCSVCleanExit(0, context);
    ForgetOutputs();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_AlertCsvDefaultLine);

// The default line's 27 fields, the addresses in dotted form.
// clang-format off
constexpr char kCsvLineFormat[] =
    "%s,%u,%u,%u,\"%s\",%s,%u.%u.%u.%u,%d,%u.%u.%u.%u,%d,"
    "%X:%X:%X:%X:%X:%X,%X:%X:%X:%X:%X:%X,0x%X,%s,0x%X,0x%X,%d,0x%X,"
    "%d,%d,%u,%d,%d,,,,\n";
// clang-format on

void BM_CsvSnprintfBaseline(benchmark::State& state) {
    Setup& setup = Shared();
    const uint8_t* ip = setup.packet.ip_header;
    const uint8_t* tcp = setup.packet.tcp_header;
    const uint8_t* eth = setup.packet.ethernet_header;
    char line[1024];
    for (auto _ : state) {
        char stamp[TIMESTAMP_BUFFER_SIZE];
        FormatPacketTimestamp(&setup.header.ts, stamp, sizeof stamp);
        int length =
            snprintf(line, sizeof line, kCsvLineFormat, stamp, kEvent.sig_generator, kEvent.sig_id,
                     kEvent.sig_rev, kMessage, "TCP", ip[12], ip[13], ip[14], ip[15],
                     setup.packet.source_port, ip[16], ip[17], ip[18], ip[19],
                     setup.packet.destination_port, eth[6], eth[7], eth[8], eth[9], eth[10],
                     eth[11], eth[0], eth[1], eth[2], eth[3], eth[4], eth[5], setup.header.len,
                     "***AP***", (tcp[4] << 24) | (tcp[5] << 16) | (tcp[6] << 8) | tcp[7],
                     (tcp[8] << 24) | (tcp[9] << 16) | (tcp[10] << 8) | tcp[11], (tcp[12] >> 4) * 4,
                     (tcp[14] << 8) | tcp[15], ip[8], ip[1], (ip[4] << 8) | ip[5],
                     (ip[2] << 8) | ip[3], (ip[0] & 0x0F) * 4);
        fwrite(line, 1, static_cast<size_t>(length), setup.sink);
        fflush(setup.sink);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CsvSnprintfBaseline);

// Runs `output` on the shared packet with the output declared by `init`
// (file `args`) as the current rule's alert.
template <typename Init, typename Output>
void RunTextAlerts(benchmark::State& state, Init init, Output output, const char* args) {
    Setup& setup = Shared();
    std::string text = args;
    init(text.data());
    void* context = LastAlertContext();
    current_rule = &setup.rule;
    for (auto _ : state) {
        output(&setup.packet, kMessage, context, &kEvent);
    }
    current_rule = nullptr;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_AlertFastLine(benchmark::State& state) {
    RunTextAlerts(state, AlertFastInit, AlertFast, Shared().null_device.c_str());
    AlertFastCleanExit(0, LastAlertContext());
    ForgetOutputs();
}
BENCHMARK(BM_AlertFastLine);

void BM_AlertFullBlock(benchmark::State& state) {
    RunTextAlerts(state, AlertFullInit, AlertFull, Shared().null_device.c_str());
    AlertFullCleanExit(0, LastAlertContext());
    ForgetOutputs();
}
BENCHMARK(BM_AlertFullBlock);

// Declares the output writing to `path`, hands it one alert and closes it.
template <typename Init, typename Output, typename CleanExit>
void RunOnce(Init init, Output output, CleanExit clean_exit, const std::string& path) {
    Setup& setup = Shared();
    std::string args = path;
    init(args.data());
    void* context = LastAlertContext();
    current_rule = &setup.rule;
    output(&setup.packet, kMessage, context, &kEvent);
    current_rule = nullptr;
    clean_exit(0, context);
    ForgetOutputs();
}

// The text one alert of the output writes, taken from a file it wrote.
template <typename Init, typename Output, typename CleanExit>
std::string OneAlertText(Init init, Output output, CleanExit clean_exit) {
    Setup& setup = Shared();
    std::string path = setup.log_dir + "/one-alert";
    RunOnce(init, output, clean_exit, path);
    std::string text;
    if (FILE* file = fopen(path.c_str(), "r")) {
        char buffer[4096];
        size_t length = 0;
        while ((length = fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, length);
        }
        fclose(file);
    }
    unlink(path.c_str());
    return text;
}

void WriteTextBaseline(benchmark::State& state, const std::string& text) {
    Setup& setup = Shared();
    for (auto _ : state) {
        fwrite(text.data(), 1, text.size(), setup.sink);
        fflush(setup.sink);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_FastLineWriteBaseline(benchmark::State& state) {
    WriteTextBaseline(state, OneAlertText(AlertFastInit, AlertFast, AlertFastCleanExit));
}
BENCHMARK(BM_FastLineWriteBaseline);

void BM_FullBlockWriteBaseline(benchmark::State& state) {
    WriteTextBaseline(state, OneAlertText(AlertFullInit, AlertFull, AlertFullCleanExit));
}
BENCHMARK(BM_FullBlockWriteBaseline);

// A datagram socket at the output's path, read empty on its own thread.
class DrainingListener {
  public:
    explicit DrainingListener(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        unlink(path.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            perror("bind");
            exit(1);
        }
        timeval timeout{0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        reader_ = std::thread([this] {
            char buffer[2048];
            while (!stop_.load()) {
                if (recv(fd_, buffer, sizeof buffer, 0) > 0) {
                    received_++;
                }
            }
        });
    }
    ~DrainingListener() {
        stop_ = true;
        reader_.join();
        close(fd_);
        unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<long> received_{0};
    std::thread reader_;
};

void BM_AlertUnixSockDatagram(benchmark::State& state) {
    Setup& setup = Shared();
    DrainingListener listener(setup.log_dir + "/" + ALERT_UNIXSOCK_NAME);
    AlertUnixSockInit(nullptr);
    for (auto _ : state) {
        AlertUnixSock(&setup.packet, kMessage, nullptr, &kEvent);
    }
    AlertUnixSockCleanExit(0, nullptr);
    ForgetOutputs();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_AlertUnixSockDatagram);

void BM_BareSendtoBaseline(benchmark::State& state) {
    Setup& setup = Shared();
    DrainingListener listener(setup.log_dir + "/" + ALERT_UNIXSOCK_NAME);
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, listener.path().c_str(), listener.path().size() + 1);
    static char datagram[sizeof(AlertUnixSockMessage)];
    for (auto _ : state) {
        sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&address),
               sizeof address);
    }
    close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BareSendtoBaseline);

}  // namespace

BENCHMARK_MAIN();
