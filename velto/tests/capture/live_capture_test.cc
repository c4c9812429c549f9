// Live capture on the loopback interface (root only): the engine reads the
// datagrams this test sends to 127.0.0.1 and stops after the asked-for count,
// and on the quiet loopback of a network namespace of its own it still acts
// on its signals at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::TempDir;
using velto_test::WaitForExit;
using velto_test::WaitForText;

constexpr auto kSendInterval = std::chrono::milliseconds(20);
constexpr auto kGiveUpAfter = std::chrono::seconds(20);

// A port of our own: bind an ephemeral UDP socket and keep it, so nothing
// else on the machine sends to it while the test runs.
int BindEphemeralUdp(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// Starts velto with standard output and error in files of `dir`.
pid_t SpawnVelto(const std::vector<std::string>& args, const TempDir& dir) {
    return velto_test::SpawnVelto(args, dir.PathOf("out"), dir.PathOf("err"));
}

TEST(LiveCaptureTest, ReadsTheAskedNumberOfPacketsFromLoopbackAndStops) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "live capture needs root";
    }
    TempDir dir;
    uint16_t port = 0;
    int sink = BindEphemeralUdp(&port);
    ASSERT_GE(sink, 0);
    pid_t child =
        SpawnVelto({"-v", "-i", "lo", "-n", "10", "udp", "port", std::to_string(port)}, dir);
    ASSERT_GT(child, 0);
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    int status = -1;
    auto deadline = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        sendto(sender, "probe", 5, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
        std::this_thread::sleep_for(kSendInterval);
    }
    close(sender);
    close(sink);
    std::string err = velto_test::ReadFile(dir.PathOf("err"));
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_NE(err.find("Initializing Network Interface lo\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Decoding Ethernet on interface lo\n"), std::string::npos) << err;
    EXPECT_NE(err.find("   Analyzed:           10 "), std::string::npos) << err;
    EXPECT_NE(err.find("      UDP: 10 "), std::string::npos) << err;
}

// Exit status of a child that could not make its network namespace.
constexpr int kNoNamespace = 77;
constexpr auto kActWithin = std::chrono::seconds(2);

// Starts velto in a new network namespace whose only interface, the
// loopback, is up and carries no traffic at all; output in files of `dir`.
pid_t SpawnVeltoInQuietNamespace(const std::vector<std::string>& args, const TempDir& dir) {
    std::string out = dir.PathOf("out");
    std::string err = dir.PathOf("err");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(velto_test::VeltoBinary()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child != 0) {
        return child;
    }
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (unshare(CLONE_NEWNET) != 0) {
        _exit(kNoNamespace);
    }
    ifreq request = {};
    strncpy(request.ifr_name, "lo", sizeof request.ifr_name - 1);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        _exit(kNoNamespace);
    }
    request.ifr_flags |= IFF_UP;
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
        _exit(kNoNamespace);
    }
    close(fd);
    execv(argv[0], argv.data());
    _exit(127);
}

TEST(LiveCaptureTest, ActsOnSignalsAtOnceWhileNoPacketArrives) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "live capture in a network namespace needs root";
    }
    TempDir dir;
    std::string conf = dir.WriteFile("velto.conf", "alert tcp any any -> any 80 (sid:1;)\n");
    pid_t child = SpawnVeltoInQuietNamespace({"-c", conf, "-i", "lo", "-l", dir.path()}, dir);
    ASSERT_GT(child, 0);
    std::string err_path = dir.PathOf("err");
    if (!WaitForText(err_path, "Not Using PCAP_FRAMES\n", kGiveUpAfter)) {
        int status = WaitForExit(child, std::chrono::seconds(0));
        if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) {
            GTEST_SKIP() << "no network namespace could be made here";
        }
        FAIL() << "velto did not start:\n" << velto_test::ReadFile(err_path);
    }
    // Let the loop settle into its first wait for packets.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(child, SIGUSR1);
    EXPECT_TRUE(WaitForText(err_path, "*** Caught Usr-Signal\n", kActWithin));
    EXPECT_TRUE(WaitForText(err_path, "Packet Wire Totals:\n", kActWithin));
    kill(child, SIGTERM);
    int status = WaitForExit(child, kActWithin);
    std::string err = velto_test::ReadFile(err_path);
    ASSERT_NE(status, -1) << "still running two seconds after SIGTERM:\n" << err;
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_NE(err.find("*** Caught Term-Signal\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Velto exiting\n"), std::string::npos) << err;
    EXPECT_NE(err.find("   Received:            0\n"), std::string::npos) << err;
}

}  // namespace
