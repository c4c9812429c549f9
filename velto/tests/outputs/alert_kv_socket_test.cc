// The per-signature action socket: the [GID:]SID argument, the 32-byte
// request, and real runs against a listener the test binds in the abstract
// namespace: requests only for the chosen rules, a listener that goes away
// after the engine connected, none at all, and one that starts while the
// engine reads its capture (streamed through a FIFO, so the test knows how
// far the engine got).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output-plugins/vpo_alert_kv_socket.h"
#include "outputs/outputs_fixture.h"
#include "support/engine_run.h"

namespace outputs_test {
namespace {

using velto_test::Count;
using velto_test::EngineRunTest;
using velto_test::kRunSeconds;

using velto_test::Bytes;
using velto_test::PacketBuilder;

TEST(AlertKVSocketArgument, GeneratorAndSignatureIds) {
    struct Case {
        const char* text;
        int result;
        uint32_t generator;
        uint32_t signature;
    };
    const Case cases[] = {
        {"1000", 0, 1, 1000},
        {"3:1000", 0, 3, 1000},
        {"0:0", 0, 0, 0},
        {"4294967295", 0, 1, 4294967295u},
        {"4294967296:1", 1, 0, 0},         // above 32 bits: not cut to another rule's id
        {"1234567890123456789", 1, 0, 0},  // 19 digits, too large
        {"12345678901234567890", 1, 0, 0},
        {"1:12345678901234567890", 1, 0, 0},
        {"1000abc", 1, 0, 0},
        {"1:1000x", 1, 0, 0},
        {" 1000", 1, 0, 0},
        {"-5", 1, 0, 0},
        {":1000", 1, 0, 0},
        {"3:", 1, 0, 0},
        {"", 1, 0, 0},
        {"1:2:3", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t signature = 0;
        uint32_t generator = 0;
        EXPECT_EQ(AlertKVSocketParseSid(c.text, &signature, &generator), c.result);
        if (c.result == 0) {
            EXPECT_EQ(generator, c.generator);
            EXPECT_EQ(signature, c.signature);
        }
    }
    uint64_t value = 9;
    EXPECT_EQ(AlertKVSocketParseNumber("", &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(AlertKVSocketParseNumber("0123", &value), 0);
    EXPECT_EQ(value, 123u);
    EXPECT_EQ(AlertKVSocketParseNumber("12 ", &value), -1);
}

class AlertKVSocketRequestTest : public OutputsTest {};

TEST_F(AlertKVSocketRequestTest, PortsOnlyForTcpAndUdp) {
    AlertEvent event{3, 1000, 1, 0, 3, 77, 0, 0, 0};
    AlertKVSocketRequest request;
    DecodedFrame udp = Decode(UdpFrame());
    AlertKVSocketFill(&request, udp.packet.get(), &event);
    EXPECT_EQ(request.event_id, 77u);
    EXPECT_EQ(request.seconds, static_cast<uint32_t>(kFrameSeconds));
    EXPECT_EQ(request.generator_id, 3u);
    EXPECT_EQ(request.signature_id, 1000u);
    EXPECT_EQ(request.source, 0x0a000001u);
    EXPECT_EQ(request.destination, 0x0a000002u);
    EXPECT_EQ(request.source_port, 1024);
    EXPECT_EQ(request.destination_port, 53);
    EXPECT_EQ(request.protocol, 17);
    DecodedFrame icmp = Decode(IcmpEchoFrame());
    AlertKVSocketFill(&request, icmp.packet.get(), &event);
    EXPECT_EQ(request.source_port + request.destination_port, 0);
    EXPECT_EQ(request.protocol, 1);
}

// ---- The built engine ----

// A datagram socket bound in the abstract namespace under "\0NAME",
// zero-padded to the whole 108-byte path, with the full address length.
class AbstractListener {
  public:
    explicit AbstractListener(const std::string& name) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path + 1, name.data(), name.size());
        static_assert(sizeof address == 110);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << strerror(errno);
    }
    ~AbstractListener() { close(fd_); }
    std::vector<AlertKVSocketRequest> Take() {
        std::vector<AlertKVSocketRequest> requests;
        char buffer[256];
        for (ssize_t got; (got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) {
            EXPECT_EQ(got, 32);
            AlertKVSocketRequest request{};
            memcpy(&request, buffer, sizeof request);
            requests.push_back(request);
        }
        return requests;
    }

  private:
    int fd_ = -1;
};

class AlertKVSocketRunTest : public EngineRunTest {
  protected:
    // A name no other test run uses at the same time.
    std::string Name() const {
        return "velto-kv-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    std::string Config(const std::string& attachments) const {
        return "output alert_kv_socket: " + Name() + "\n" + attachments +
               "alert udp any any -> any any (msg:\"udp\"; sid:1000;)\n"
               "alert icmp any any -> any any (msg:\"icmp\"; gid:3; sid:1000;)\n"
               "alert tcp any any -> any any (msg:\"tcp\"; sid:2000;)\n";
    }

    // Starts the engine over a FIFO as its capture; standard output and
    // error go to a file.  The capture of the frames is written through
    // libpcap beside it, to be streamed in with Feed.
    pid_t StartOverFifo(const std::vector<Bytes>& frames, const std::string& config) {
        std::vector<std::string> args = RunArgs(frames, config);
        std::string fifo = dir_.PathOf("stream.pcap");
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
        args[3] = fifo;  // -r
        captured_ = velto_test::ReadFile(dir_.PathOf("input.pcap"));
        frame_sizes_.clear();
        for (const Bytes& frame : frames) {
            frame_sizes_.push_back(frame.size());
        }
        output_ = dir_.PathOf("velto.out");
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(output_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            setenv("TZ", "UTC", 1);
            std::vector<char*> argv = {const_cast<char*>(velto_test::VeltoBinary())};
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // Opening the FIFO waits for the engine to open it: it has read its
        // configuration by then.
        fifo_ = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(fifo_, 0);
        WriteAll(captured_.substr(0, kCaptureHeaderSize));
        fed_ = kCaptureHeaderSize;
        return pid;
    }
    // Streams the next frame of the capture into the FIFO.
    void FeedFrame(size_t index) {
        size_t length = kRecordHeaderSize + frame_sizes_[index];
        WriteAll(captured_.substr(fed_, length));
        fed_ += length;
    }
    int Finish(pid_t pid) {
        close(fifo_);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Output() const { return velto_test::ReadFile(output_); }
    // Waits (at most 20 s) until the engine's output holds `needle` `count` times.
    bool WaitForOutput(const std::string& needle, int count) const {
        for (int i = 0; i < 2000; i++) {
            if (Count(Output(), needle) >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static constexpr size_t kCaptureHeaderSize = 24;
    static constexpr size_t kRecordHeaderSize = 16;

  private:
    void WriteAll(const std::string& bytes) {
        EXPECT_EQ(write(fifo_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    std::string captured_;
    std::vector<size_t> frame_sizes_;
    std::string output_;
    int fifo_ = -1;
    size_t fed_ = 0;
};

Bytes UdpPorts(uint16_t source_port, uint16_t destination_port) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = velto_test::Ipv4Address("192.168.5.1"),
               .destination = velto_test::Ipv4Address("192.168.5.2")})
        .Udp({.source_port = source_port, .destination_port = destination_port})
        .Payload("u")
        .Build();
}

constexpr char kNotSent[] = "ERROR: AlertKVSocket: Alert not sent\n";
constexpr char kCannotConnect[] = "WARNING: AlertKVSocket: Unable to connect to socket: ";

TEST_F(AlertKVSocketRunTest, RequestsOnlyForTheChosenRules) {
    AbstractListener listener(Name());
    std::vector<Bytes> frames = {
        UdpPorts(5353, 53),
        PacketBuilder().Ethernet().Ipv4().Icmp().Build(),
        PacketBuilder().Ethernet().Ipv4().Tcp().Build(),
    };
    velto_test::RunResult result = Run(frames, Config("output alert_kv_socket_sid: 1000\n"
                                                      "output alert_kv_socket_sid: 3:1000\n"
                                                      "output alert_kv_socket_sid: 4242\n"
                                                      "output alert_kv_socket_sid: 0\n"));
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<AlertKVSocketRequest> requests = listener.Take();
    ASSERT_EQ(requests.size(), 2u) << result.err;
    EXPECT_EQ(requests[0].generator_id, 1u);
    EXPECT_EQ(requests[0].signature_id, 1000u);
    EXPECT_EQ(requests[0].seconds, static_cast<uint32_t>(kRunSeconds));
    EXPECT_EQ(requests[0].source, 0xC0A80501u);
    EXPECT_EQ(requests[0].destination, 0xC0A80502u);
    EXPECT_EQ(requests[0].source_port, 5353);
    EXPECT_EQ(requests[0].destination_port, 53);
    EXPECT_EQ(requests[0].protocol, 17);
    EXPECT_EQ(requests[1].generator_id, 3u);
    EXPECT_EQ(requests[1].signature_id, 1000u);
    EXPECT_EQ(requests[1].seconds, static_cast<uint32_t>(kRunSeconds + 1));
    EXPECT_EQ(requests[1].source_port + requests[1].destination_port, 0);
    EXPECT_EQ(requests[1].protocol, 1);
    // Each request carries its own event's id (the rule's own outputs run
    // before the global dispatch).
    EXPECT_EQ(requests[0].event_id, 1u);
    EXPECT_EQ(requests[1].event_id, 2u);
    EXPECT_EQ(Count(result.err, "Unable to find OptTreeNode for SID 4242\n"), 1) << result.err;
    EXPECT_EQ(Count(result.err, "No entry found.  KVSocket output not enabled for sid 4242.\n"), 1);
    EXPECT_EQ(Count(result.err, "Unable to find OptTreeNode"), 1) << "sid 0 is never looked up";
    EXPECT_EQ(Count(result.err, "AlertKVSocket: "), 0) << result.err;
}

TEST_F(AlertKVSocketRunTest, ListenerGoneAfterTheConnectCostsTheEventAfterOneReconnection) {
    auto listener = std::make_unique<AbstractListener>(Name());
    pid_t engine = StartOverFifo({UdpPorts(1, 2)}, Config("output alert_kv_socket_sid: 1000\n"));
    listener.reset();
    FeedFrame(0);
    ASSERT_EQ(Finish(engine), 0) << Output();
    std::string out = Output();
    EXPECT_EQ(Count(out, "WARNING: AlertKVSocket: connection refused, will attempt to reconnect\n"),
              1)
        << out;
    EXPECT_EQ(Count(out, kCannotConnect), 1) << out;
    EXPECT_EQ(Count(out, kNotSent), 1) << out;
    EXPECT_LT(out.find("connection refused"), out.find(kCannotConnect));
    EXPECT_LT(out.find(kCannotConnect), out.find(kNotSent));
}

TEST_F(AlertKVSocketRunTest, WithoutListenerEachEventTriesOneConnection) {
    velto_test::RunResult result = Run({UdpPorts(1, 2), UdpPorts(3, 4), UdpPorts(5, 6)},
                                       Config("output alert_kv_socket_sid: 1000\n"));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Count(result.err, std::string(kCannotConnect) + "Connection refused\n"), 4)
        << "one at start-up, one per event\n"
        << result.err;
    EXPECT_EQ(Count(result.err, kNotSent), 3) << result.err;
}

TEST_F(AlertKVSocketRunTest, ListenerStartedLaterGetsTheNextRequests) {
    pid_t engine = StartOverFifo({UdpPorts(1, 2), UdpPorts(3, 4), UdpPorts(5, 6)},
                                 Config("output alert_kv_socket_sid: 1000\n"));
    FeedFrame(0);
    ASSERT_TRUE(WaitForOutput(kNotSent, 1)) << Output();
    AbstractListener listener(Name());
    FeedFrame(1);
    FeedFrame(2);
    ASSERT_EQ(Finish(engine), 0) << Output();
    std::vector<AlertKVSocketRequest> requests = listener.Take();
    ASSERT_EQ(requests.size(), 2u) << Output();
    EXPECT_EQ(requests[0].source_port, 3);
    EXPECT_EQ(requests[1].source_port, 5);
    EXPECT_EQ(Count(Output(), kNotSent), 1);
}

TEST_F(AlertKVSocketRunTest, ConfigurationErrorsAreFatal) {
    struct Case {
        std::string config;
        std::string message;
    };
    std::string name = Name();
    const Case cases[] = {
        {"output alert_kv_socket_sid: 1000\n",
         "AlertKVSocket must be configured before attaching it to a sid"},
        {"output alert_kv_socket: " + name + "\noutput alert_kv_socket_sid: 12345678901234567890\n",
         "Invalid argument '12345678901234567890' to alert_kv_socket_sid"},
        {"output alert_kv_socket: " + name + "\noutput alert_kv_socket_sid: 1000abc\n",
         "Invalid argument '1000abc' to alert_kv_socket_sid"},
        {"output alert_kv_socket: " + name + "\noutput alert_kv_socket_sid: 4294967297\n",
         "Invalid argument '4294967297' to alert_kv_socket_sid"},
        {"output alert_kv_socket: " + name + "\noutput alert_kv_socket_sid: 3:\n",
         "Invalid argument '3:' to alert_kv_socket_sid"},
        {"output alert_kv_socket\n", "AlertKVSocket: must specify a socket name"},
        {"output alert_kv_socket: " + std::string(108, 'n') + "\n",
         "AlertKVSocket: socket name must be less than 107 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        velto_test::RunResult result = Run({UdpPorts(1, 2)}, c.config, {"-q"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace outputs_test
