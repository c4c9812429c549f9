// Live capture on the loopback interface (root only): the engine reads the
// datagrams this test sends to 127.0.0.1 and stops after the asked-for count.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/run_velto.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using velto_test::TempDir;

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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, dir.PathOf("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, dir.PathOf("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(velto_test::VeltoBinary()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        child = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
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

}  // namespace
