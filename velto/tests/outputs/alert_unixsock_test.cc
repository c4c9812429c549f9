// alert_unixsock: the 1856-byte datagram read back by a reader written from
// its wire table (not from the engine's record), the datagrams of a real run
// at a listener bound at DIR/velto_alert (also from inside a chroot), the
// path refused when it would not fit a socket address, and the checks made
// before sending to the path.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "messages_alloc.h"
#include "obfuscation.h"
#include "output-plugins/vpo_alert_unixsock.h"
#include "outputs/outputs_fixture.h"
#include "plugbase.h"
#include "support/engine_run.h"

namespace outputs_test {
namespace {

using velto_test::Count;
using velto_test::EngineRunTest;
using velto_test::kRunSeconds;

using velto_test::Bytes;
using velto_test::PacketBuilder;

// The datagram as a listener reads it, field by field at the documented
// offsets (host byte order).
struct Received {
    std::string message;  // up to the first NUL
    bool message_terminated = false;
    uint64_t seconds = 0;
    uint64_t microseconds = 0;
    uint32_t captured_length = 0;
    uint32_t wire_length = 0;
    uint32_t ethernet_offset = 0;
    uint32_t ip_offset = 0;
    uint32_t transport_offset = 0;
    uint32_t payload_offset = 0;
    uint32_t flags = 0;
    Bytes packet;
    uint32_t event[9] = {};
    bool padding_zero = false;
};

template <typename T>
T At(const std::string& bytes, size_t offset) {
    T value;
    memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

Received Read(const std::string& bytes) {
    Received r;
    EXPECT_EQ(bytes.size(), 1856u);
    if (bytes.size() != 1856) {
        return r;
    }
    size_t end = bytes.find('\0');
    r.message = bytes.substr(0, std::min<size_t>(end, 256));
    r.message_terminated = end < 256;
    r.seconds = At<uint64_t>(bytes, 256);
    r.microseconds = At<uint64_t>(bytes, 264);
    r.captured_length = At<uint32_t>(bytes, 272);
    r.wire_length = At<uint32_t>(bytes, 276);
    r.ethernet_offset = At<uint32_t>(bytes, 280);
    r.ip_offset = At<uint32_t>(bytes, 284);
    r.transport_offset = At<uint32_t>(bytes, 288);
    r.payload_offset = At<uint32_t>(bytes, 292);
    r.flags = At<uint32_t>(bytes, 296);
    r.packet.assign(bytes.begin() + 300, bytes.begin() + 1814);
    for (int i = 0; i < 9; i++) {
        r.event[i] = At<uint32_t>(bytes, 1816 + 4 * i);
    }
    r.padding_zero = bytes.substr(1814, 2) == std::string(2, '\0') &&
                     bytes.substr(1852, 4) == std::string(4, '\0');
    return r;
}

// A datagram socket bound at `path`.
class Listener {
  public:
    explicit Listener(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << path << ": " << strerror(errno);
    }
    ~Listener() {
        close(fd_);
        unlink(path_.c_str());
    }
    // Every datagram waiting now.
    std::vector<std::string> Take() {
        std::vector<std::string> datagrams;
        std::string buffer(4096, '\0');
        for (ssize_t got; (got = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT)) >= 0;) {
            datagrams.push_back(buffer.substr(0, static_cast<size_t>(got)));
        }
        return datagrams;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

Bytes Prefix(const Bytes& frame, size_t length) {
    return Bytes(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(length));
}

class AlertUnixSockTest : public OutputsTest {
  protected:
    void TearDown() override {
        AlertUnixSockCleanExit(0, nullptr);
        OutputsTest::TearDown();
    }
    AlertEvent event_{1, 1000, 2, 7, 3, 41, 40, 1262347205, 42};
};

TEST_F(AlertUnixSockTest, DatagramFieldsOfEachPacketKind) {
    AlertUnixSockMessage datagram;
    Bytes tcp_frame = TcpFrame("hello");
    DecodedFrame tcp = Decode(tcp_frame);
    AlertUnixSockFill(&datagram, tcp.packet.get(), "Bad thing", &event_);
    std::string bytes(reinterpret_cast<const char*>(&datagram), sizeof datagram);
    Received r = Read(bytes);
    EXPECT_EQ(r.message, "Bad thing");
    EXPECT_EQ(r.seconds, static_cast<uint64_t>(kFrameSeconds));
    EXPECT_EQ(r.microseconds, static_cast<uint64_t>(kFrameMicros));
    EXPECT_EQ(r.captured_length, tcp_frame.size());
    EXPECT_EQ(r.wire_length, tcp_frame.size());
    EXPECT_EQ(r.ethernet_offset, 0u);
    EXPECT_EQ(r.ip_offset, 14u);
    EXPECT_EQ(r.transport_offset, 34u);
    EXPECT_EQ(r.payload_offset, 54u);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(Prefix(r.packet, tcp_frame.size()), tcp_frame);
    EXPECT_EQ(r.packet[tcp_frame.size()], 0);
    const uint32_t expected_event[9] = {1, 1000, 2, 7, 3, 41, 40, 1262347205, 42};
    EXPECT_EQ(memcmp(r.event, expected_event, sizeof r.event), 0);
    EXPECT_TRUE(r.padding_zero);

    // Another IP protocol: flag 0x2 and no transport offset.
    Bytes gre_frame =
        PacketBuilder().Ethernet().Ipv4({.protocol = 47}).Payload(std::string(8, 'g')).Build();
    DecodedFrame gre = Decode(gre_frame);
    std::string long_message(300, 'm');
    AlertUnixSockFill(&datagram, gre.packet.get(), long_message.c_str(), nullptr);
    r = Read(std::string(reinterpret_cast<const char*>(&datagram), sizeof datagram));
    EXPECT_EQ(r.flags, ALERT_UNIXSOCK_OTHER_PROTOCOL);
    EXPECT_EQ(r.ip_offset, 14u);
    EXPECT_EQ(r.transport_offset, 0u);
    EXPECT_EQ(r.message, std::string(255, 'm'));
    EXPECT_TRUE(r.message_terminated);
    EXPECT_EQ(r.event[1], 0u);

    // No packet: flag 0x1 and nothing of a packet.
    AlertUnixSockFill(&datagram, nullptr, "no packet", &event_);
    r = Read(std::string(reinterpret_cast<const char*>(&datagram), sizeof datagram));
    EXPECT_EQ(r.flags, ALERT_UNIXSOCK_NO_PACKET);
    EXPECT_EQ(r.seconds + r.captured_length + r.ip_offset + r.ethernet_offset, 0u);
    EXPECT_EQ(r.packet, Bytes(1514, 0));
    EXPECT_EQ(r.message, "no packet");
    EXPECT_EQ(r.event[1], 1000u);
}

TEST_F(AlertUnixSockTest, PacketBytesAreMaskedAsTheMapSays) {
    Bytes frame = UdpFrame("secret-payload");
    DecodedFrame udp = Decode(frame);
    ASSERT_EQ(obfuscation_api->addObfuscationEntry(udp.packet.get(), 0, 6, 'X'), OBF_ADDED);
    AlertUnixSockMessage datagram;
    AlertUnixSockFill(&datagram, udp.packet.get(), "masked", nullptr);
    Received r = Read(std::string(reinterpret_cast<const char*>(&datagram), sizeof datagram));
    Bytes expected = frame;
    std::fill(expected.begin() + 42, expected.begin() + 48, 'X');
    EXPECT_EQ(Prefix(r.packet, frame.size()), expected);
}

TEST_F(AlertUnixSockTest, PathTooLongForASocketAddressIsFatal) {
    std::string deep = temp_.MakeDir(std::string(100, 'd'));
    free(config_->log_dir);
    config_->log_dir = DupStringOrDie(deep.c_str());
    EXPECT_EXIT(AlertUnixSockInit(nullptr), testing::ExitedWithCode(1),
                "alert_unixsock: socket path .*ddd/velto_alert is longer than 107 bytes");
}

TEST_F(AlertUnixSockTest, SendsOnlyToASocketInADirectoryNotEveryoneWrites) {
    std::string path = log_dir_ + "/velto_alert";
    std::string real = temp_.PathOf("real_socket");
    Listener elsewhere(real);
    ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
    testing::internal::CaptureStderr();
    AlertUnixSockInit(nullptr);
    EXPECT_EQ(std::string(AlertUnixSockPath()), path);
    DecodedFrame udp = Decode(UdpFrame());
    for (int i = 0; i < 3; i++) {
        AlertUnixSock(udp.packet.get(), const_cast<char*>("through a link"), nullptr, &event_);
    }
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(elsewhere.Take().empty()) << "nothing goes through a symbolic link";
    EXPECT_EQ(
        Count(errors, "alert_unixsock: not sending alerts to " + path + ": it is a symbolic link"),
        1)
        << errors;

    // A real socket there: the next alert checks again and is sent.
    unlink(path.c_str());
    auto listener = std::make_unique<Listener>(path);
    AlertUnixSock(udp.packet.get(), const_cast<char*>("to the socket"), nullptr, &event_);
    std::vector<std::string> got = listener->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Read(got[0]).message, "to the socket");

    // The listener goes: that send fails, and the next alert checks the path
    // again.  In a directory every user can write a socket is refused.
    listener.reset();
    AlertUnixSock(udp.packet.get(), const_cast<char*>("lost"), nullptr, &event_);
    chmod(log_dir_.c_str(), 0777);
    listener = std::make_unique<Listener>(path);
    testing::internal::CaptureStderr();
    AlertUnixSock(udp.packet.get(), const_cast<char*>("one"), nullptr, &event_);
    AlertUnixSock(udp.packet.get(), const_cast<char*>("two"), nullptr, &event_);
    errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(errors, "every user can write its directory"), 1) << errors;
    EXPECT_TRUE(listener->Take().empty());
    chmod(log_dir_.c_str(), 0700);
    AlertUnixSock(udp.packet.get(), const_cast<char*>("three"), nullptr, &event_);
    got = listener->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Read(got[0]).message, "three");

    // A plain file in its place.
    listener.reset();
    AlertUnixSock(udp.packet.get(), const_cast<char*>("lost"), nullptr, &event_);
    temp_.WriteFile("log/velto_alert", "not a socket");
    testing::internal::CaptureStderr();
    AlertUnixSock(udp.packet.get(), const_cast<char*>("lost"), nullptr, &event_);
    errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("it is not a socket"), std::string::npos) << errors;
}

TEST_F(AlertUnixSockTest, MissingPathIsReportedAtInit) {
    testing::internal::CaptureStderr();
    AlertUnixSockInit(nullptr);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(log_dir_ + "/velto_alert file doesn't exist or isn't writable!"),
              std::string::npos)
        << errors;
}

// ---- The built engine ----

class AlertUnixSockRunTest : public EngineRunTest {};

TEST_F(AlertUnixSockRunTest, OneDatagramPerAlertReachesTheListener) {
    Listener listener(dir_.PathOf("velto_alert"));
    Bytes tcp = PacketBuilder().Ethernet().Ipv4().Tcp().Payload("GET /").Build();
    Bytes gre = PacketBuilder().Ethernet().Ipv4({.protocol = 47}).Payload("tunnel").Build();
    Bytes jumbo = PacketBuilder().Ethernet().Ipv4().Udp().Payload(std::string(1958, 'j')).Build();
    ASSERT_EQ(jumbo.size(), 2000u);
    std::string message(300, 'M');
    std::string config =
        "output alert_unixsock\n"
        "alert ip any any -> any any (msg:\"" +
        message + "\"; sid:1000; rev:3;)\n";
    velto_test::RunResult result = Run({tcp, gre, jumbo}, config, {"-q"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> datagrams = listener.Take();
    ASSERT_EQ(datagrams.size(), 3u);
    std::vector<Received> got;
    for (const std::string& d : datagrams) {
        got.push_back(Read(d));
    }
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].message, std::string(255, 'M'));
        EXPECT_TRUE(got[i].message_terminated);
        EXPECT_EQ(got[i].seconds, static_cast<uint64_t>(kRunSeconds) + i);
        EXPECT_EQ(got[i].microseconds, i);
        EXPECT_EQ(got[i].ip_offset, 14u);
        EXPECT_EQ(got[i].event[0], 1u);
        EXPECT_EQ(got[i].event[1], 1000u);
        EXPECT_EQ(got[i].event[2], 3u);
        EXPECT_EQ(got[i].event[7], static_cast<uint32_t>(kRunSeconds + i));
    }
    EXPECT_EQ(got[0].flags, 0u);
    EXPECT_EQ(got[0].transport_offset, 34u);
    EXPECT_EQ(got[0].payload_offset, 54u);
    EXPECT_EQ(Prefix(got[0].packet, tcp.size()), tcp);
    EXPECT_EQ(got[1].flags, ALERT_UNIXSOCK_OTHER_PROTOCOL);
    EXPECT_EQ(got[1].transport_offset, 0u);
    EXPECT_EQ(got[1].payload_offset, 34u);
    EXPECT_EQ(got[2].captured_length, 2000u);
    EXPECT_EQ(got[2].wire_length, 2000u);
    EXPECT_EQ(got[2].packet, Prefix(jumbo, 1514));
    EXPECT_NE(got[1].event[5], got[0].event[5]) << "each alert its own event id";
}

// The datagrams carry the event ids, and a tagged packet takes its id from
// the counter of the rule events: the alert after it skips one id.
TEST_F(AlertUnixSockRunTest, ATaggedPacketTakesAnIdFromTheRuleEventsCounter) {
    Listener listener(dir_.PathOf("velto_alert"));
    auto tcp = [](const char* payload) {
        return PacketBuilder()
            .Ethernet()
            .Ipv4({.source = velto_test::Ipv4Address("10.0.0.1")})
            .Tcp()
            .Payload(payload)
            .Build();
    };
    Bytes other = PacketBuilder()
                      .Ethernet()
                      .Ipv4({.source = velto_test::Ipv4Address("10.9.9.9"),
                             .destination = velto_test::Ipv4Address("10.8.8.8")})
                      .Udp()
                      .Build();
    std::string config =
        "output alert_unixsock\n"
        "alert tcp any any -> any 80 (msg:\"start\"; content:\"start\"; tag: host, 1, packets, "
        "src; sid:1;)\n"
        "alert udp any any -> any 53 (msg:\"other\"; sid:2;)\n";
    // The alert, a tagged packet of the same host, an alert elsewhere.
    velto_test::RunResult result =
        Run({tcp("start"), tcp("more"), other}, config, {"-q", "-k", "none", "-G", "1"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> datagrams = listener.Take();
    ASSERT_EQ(datagrams.size(), 2u);
    Received first = Read(datagrams[0]);
    Received second = Read(datagrams[1]);
    EXPECT_EQ(first.event[1], 1u);
    EXPECT_EQ(second.event[1], 2u);
    EXPECT_EQ(first.event[5], 0x10001u);
    EXPECT_EQ(second.event[5], 0x10003u) << "0x10002 went to the tagged packet";
}

TEST_F(AlertUnixSockRunTest, FromInsideAChrootDatagramsGoToTheSamePath) {
    std::string jail = dir_.MakeDir("jail");
    std::string log = dir_.MakeDir("jail/log");
    Listener listener(log + "/velto_alert");
    Bytes udp = PacketBuilder().Ethernet().Ipv4().Udp().Payload("jailed").Build();
    std::vector<std::string> args = RunArgs(
        {udp}, "output alert_unixsock\nalert udp any any -> any any (msg:\"jailed\"; sid:7;)\n",
        {"-t", jail});
    args.back() = log;  // -l inside the jail
    velto_test::RunOptions options = Options();
    // LeakSanitizer reads /proc at exit, which the jail does not have.
    options.set_env["ASAN_OPTIONS"] = "detect_leaks=0";
    velto_test::RunResult result = velto_test::RunVelto(args, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("doesn't exist or isn't writable"), std::string::npos) << result.err;
    std::vector<std::string> datagrams = listener.Take();
    ASSERT_EQ(datagrams.size(), 1u) << result.err;
    EXPECT_EQ(Read(datagrams[0]).message, "jailed");
}

TEST_F(AlertUnixSockRunTest, LogDirectoryTooDeepEndsStartUp) {
    std::string deep = dir_.MakeDir(std::string(100, 'd'));
    std::vector<std::string> args = RunArgs({PacketBuilder().Ethernet().Ipv4().Udp().Build()},
                                            "output alert_unixsock\n", {"-q"});
    args.back() = deep;
    velto_test::RunResult result = velto_test::RunVelto(args, Options());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("socket path " + deep + "/velto_alert is longer than 107 bytes"),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace outputs_test
