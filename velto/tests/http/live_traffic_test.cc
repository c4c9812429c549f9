// HTTP inspection on real traffic (root only, like the live-capture test):
// Python's http.server on 127.0.0.1 at a free port, curl's GET with query
// and cookie, HEAD and POST with a body, and two pipelined GETs from a plain
// socket (http_traffic.py), recorded from the loopback through libpcap
// filtered on that port.  The engine, with that port configured and
// checksums ignored (loopback frames carry unfinished ones), alerts once
// for each rule on a buffer of those requests, and tshark finds the same
// requests in the recording.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_fixture.h"
#include "support/engine_run.h"
#include "support/run_velto.h"

namespace {

using http_test::HttpRunTest;
using http_test::kHttpGlobal;
using http_test::kHttpServer;

constexpr int kSnapLength = 65535;
// With immediate delivery every frame takes a whole snap length of the
// kernel's ring: libpcap's default of 2 MB holds about 30 of them, fewer
// than one curl exchange sends before the thread next looks.
constexpr int kRingBytes = 64 << 20;
constexpr int kReadTimeoutMs = 20;
constexpr auto kDrainTime = std::chrono::milliseconds(300);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// A TCP port nothing listens on now.
uint16_t FreeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Records the loopback's TCP frames of one port into a capture file while
// it lives.
class LoopbackRecorder {
  public:
    LoopbackRecorder(const std::string& path, uint16_t port) {
        char error[PCAP_ERRBUF_SIZE] = "";
        pcap_ = pcap_create("lo", error);
        if (pcap_ == nullptr || pcap_set_snaplen(pcap_, kSnapLength) != 0 ||
            pcap_set_buffer_size(pcap_, kRingBytes) != 0 ||
            pcap_set_timeout(pcap_, kReadTimeoutMs) != 0 ||
            pcap_set_immediate_mode(pcap_, 1) != 0 || pcap_activate(pcap_) != 0) {
            return;
        }
        bpf_program filter = {};
        std::string expression = "tcp port " + std::to_string(port);
        if (pcap_compile(pcap_, &filter, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0 ||
            pcap_setfilter(pcap_, &filter) != 0) {
            return;
        }
        pcap_freecode(&filter);
        dumper_ = pcap_dump_open(pcap_, path.c_str());
        if (dumper_ != nullptr && pcap_setnonblock(pcap_, 1, error) == 0) {
            thread_ = std::thread([this] {
                while (!stop_) {
                    if (pcap_dispatch(pcap_, -1, pcap_dump, reinterpret_cast<u_char*>(dumper_)) ==
                        0) {
                        std::this_thread::sleep_for(kPollInterval);
                    }
                }
            });
        }
    }
    ~LoopbackRecorder() { Stop(); }
    bool recording() const { return thread_.joinable(); }
    // Frames the kernel could not hand over, known after Stop.
    unsigned dropped() const { return dropped_; }
    void Stop() {
        if (thread_.joinable()) {
            std::this_thread::sleep_for(kDrainTime);
            stop_ = true;
            thread_.join();
            // On a loaded machine the thread may not have run since the last
            // frames came: they wait in the ring, so empty it.
            while (pcap_dispatch(pcap_, -1, pcap_dump, reinterpret_cast<u_char*>(dumper_)) > 0) {
            }
            pcap_stat stats = {};
            if (pcap_stats(pcap_, &stats) == 0) {
                dropped_ = stats.ps_drop;
            }
        }
        if (dumper_ != nullptr) {
            pcap_dump_close(dumper_);
            dumper_ = nullptr;
        }
        if (pcap_ != nullptr) {
            pcap_close(pcap_);
            pcap_ = nullptr;
        }
    }

  private:
    pcap_t* pcap_ = nullptr;
    pcap_dumper_t* dumper_ = nullptr;
    std::atomic<bool> stop_{false};
    unsigned dropped_ = 0;
    std::thread thread_;
};

// The rule alerts, without packet numbers (the decoder's loopback-address
// events are left out).
std::vector<std::string> RuleAlerts(const std::vector<std::string>& alerts) {
    std::vector<std::string> out;
    for (const std::string& alert : alerts) {
        std::string event = alert.substr(alert.find(' ') + 1);
        if (event.rfind("1:", 0) == 0) {
            out.push_back(event);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(HttpRunTest, RealTrafficFromCurlAndAPipelinedPair) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "live capture needs root";
    }
    uint16_t port = FreeTcpPort();
    std::string capture = dir_.PathOf("live.pcap");
    LoopbackRecorder recorder(capture, port);
    ASSERT_TRUE(recorder.recording());
    velto_test::RunResult traffic = velto_test::RunProgram(
        "/usr/bin/env",
        {"python3", std::string(VELTO_TEST_AREA_DIR) + "/http_traffic.py", std::to_string(port)});
    recorder.Stop();
    ASSERT_EQ(traffic.status, 0) << traffic.err;
    ASSERT_EQ(recorder.dropped(), 0u) << "the recording is incomplete";

    auto rule = [](int sid, const std::string& options) {
        return "alert tcp any any -> any any (msg:\"r" + std::to_string(sid) + "\"; " + options +
               " sid:" + std::to_string(sid) + ";)\n";
    };
    // Room in the log for every event of a packet (each also raises the
    // decoder's loopback-address event).
    std::string config =
        "config detection: max_queue_events 16\n"
        "config event_queue: max_queue 16, log 16\n" +
        kHttpGlobal + "\n" + kHttpServer + "default ports { " + std::to_string(port) +
        " } enable_cookie\n" + rule(1, "content:\"/index.html\"; http_uri;") +
        rule(2, "content:\"q=1\"; http_raw_uri;") + rule(3, "content:\"sid=42\"; http_cookie;") +
        rule(4, "content:\"HEAD\"; http_method;") +
        rule(5, "content:\"name=value\"; http_client_body;") +
        rule(6, "content:\"/one\"; http_uri;") + rule(7, "content:\"/two\"; http_uri;") +
        rule(8, "content:\"curl\"; http_header;");
    std::string conf = dir_.WriteFile(
        "live.conf", http_test::kRunStreamLines + "output alert_test: stdout, msg\n" + config);
    velto_test::RunOptions options;
    options.set_env["TZ"] = "UTC";
    velto_test::RunResult result =
        velto_test::RunVelto({"-k", "none", "-c", conf, "-r", capture, "-l", dir_.path()}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    // curl's User-Agent is found in the GET's and the POST's headers; the
    // headers of a HEAD are not parsed.
    EXPECT_EQ(RuleAlerts(Alerts(result)),
              (std::vector<std::string>{"1:1 r1", "1:2 r2", "1:3 r3", "1:4 r4", "1:5 r5", "1:6 r6",
                                        "1:7 r7", "1:8 r8", "1:8 r8"}));

    velto_test::RunResult tshark = velto_test::RunProgram(
        "/usr/bin/env",
        {"HOME=" + dir_.path(), "XDG_CONFIG_HOME=" + dir_.path(), "tshark", "-n", "-r", capture,
         "-d", "tcp.port==" + std::to_string(port) + ",http", "-Y", "http.request", "-T", "fields",
         "-e", "http.request.method", "-e", "http.request.uri", "-e", "http.cookie"});
    ASSERT_EQ(tshark.status, 0) << tshark.err;
    std::vector<std::string> requests = velto_test::Lines(tshark.out);
    std::sort(requests.begin(), requests.end());
    // tshark gives the fields of both pipelined requests on one line.
    EXPECT_EQ(requests,
              (std::vector<std::string>{"GET\t/index.html?q=1\tsid=42", "GET,GET\t/one,/two\t",
                                        "HEAD\t/head\t", "POST\t/form\t"}));
}

}  // namespace
