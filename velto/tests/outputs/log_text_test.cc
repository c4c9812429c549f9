// The text packet printer: the dumps' layout and their error lines, text
// longer than the log's buffer, option lists, and the same lines as the
// packet display for every header kind both print.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvutil/kvtext_log.h"
#include "output-plugins/log_text.h"
#include "outputs/outputs_fixture.h"
#include "packet_display.h"

namespace outputs_test {
namespace {

class LogTextTest : public OutputsTest {
  protected:
    void SetUp() override {
        OutputsTest::SetUp();
        log_ = NewBufferLog();
    }
    void TearDown() override {
        TextLogFree(log_);
        OutputsTest::TearDown();
    }

    TextLog* log_ = nullptr;
};

std::string Displayed(Packet* packet) {
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    PrintIpPacket(stream, 0, packet);
    fclose(stream);
    std::string result(text, length);
    free(text);
    return result;
}

TEST_F(LogTextTest, NetDataLinesAndTheirErrors) {
    std::string bytes = "0123456789ABCDEFghij";
    LogNetData(log_, reinterpret_cast<const uint8_t*>(bytes.data()), 20);
    EXPECT_EQ(TakeBuffered(log_),
              "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  0123456789ABCDEF\n"
              "67 68 69 6A " +
                  std::string(37, ' ') + "ghij\n\n");
    LogNetData(log_, nullptr, 0);
    EXPECT_EQ(TakeBuffered(log_), "\n");
    LogNetData(log_, nullptr, 5);
    EXPECT_EQ(TakeBuffered(log_), "Got NULL ptr in LogNetData()\n");
    config_->logging_flags |= LOGGING_FLAG_VERBOSE;
    std::string many(70000, 'x');
    LogNetData(log_, reinterpret_cast<const uint8_t*>(many.data()), 70000);
    std::string text = TakeBuffered(log_);
    EXPECT_EQ(
        text.rfind("Got bogus buffer length (70000) for LogNetData, defaulting to 16 bytes!\n", 0),
        0u)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), 16);
}

TEST_F(LogTextTest, CharDataEndsLinesWithABlank) {
    std::string bytes(70, 'a');
    bytes[3] = '\x01';
    LogCharData(log_, reinterpret_cast<const uint8_t*>(bytes.data()), 70);
    EXPECT_EQ(TakeBuffered(log_),
              "aaa." + std::string(60, 'a') + " \n" + std::string(6, 'a') + " \n ");
    LogCharData(log_, nullptr, 4);
    EXPECT_EQ(TakeBuffered(log_), "");
}

TEST_F(LogTextTest, DumpLongerThanTheBufferIsWrittenWhole) {
    // A 4096-byte log receives a 65535-byte hex dump: it is flushed in
    // pieces, nothing is cut.
    std::string path = temp_.PathOf("long.log");
    TextLog* log = TextLogNew(path.c_str(), 4096, 1u << 30);
    std::string bytes(65535, 'q');
    LogNetData(log, reinterpret_cast<const uint8_t*>(bytes.data()), 65535);
    TextLogFree(log);
    std::string text = velto_test::ReadFile(path);
    // 4096 lines of 66 characters: 4095 full ones, and 15 bytes with the
    // blank line after them.
    EXPECT_EQ(text.size(), 4096u * 66);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4096 + 1);
}

TEST_F(LogTextTest, SameLinesAsThePacketDisplay) {
    SetOutputFlags(OUTPUT_FLAG_USE_UTC | OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_SHOW_DATA_LINK);
    velto_test::TcpSpec options;
    options.flags = velto_test::TCP_SYN | velto_test::TCP_URG;
    options.urgent = 7;
    // MSS, window scale, SACK permitted, time stamps and code 30 with 5 bytes.
    options.options = {2, 4, 5, 0xb4, 3, 3, 7,  4, 2,    8,    10,   0,    0,
                       0, 1, 0, 0,    0, 2, 30, 7, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
    velto_test::Ipv4Spec ip_options;
    for (int i = 0; i < 9; i++) {
        ip_options.options.insert(ip_options.options.end(), {1});
    }
    ip_options.options.insert(ip_options.options.end(), {130, 4, 0xde, 0xad});
    velto_test::IcmpSpec unreachable;
    unreachable.type = 3;
    unreachable.code = 4;
    const Bytes frames[] = {
        TcpFrame("payload bytes"),
        velto_test::PacketBuilder().Ethernet().Ipv4().Tcp(options).Payload("x").Build(),
        velto_test::PacketBuilder().Ethernet().Ipv4(ip_options).Udp().Payload("y").Build(),
        velto_test::PacketBuilder()
            .Ethernet()
            .Ipv4()
            .Icmp(unreachable)
            .Raw(velto_test::PacketBuilder().Ipv4().Tcp().Build())
            .Build(),
        IcmpEchoFrame(),
    };
    std::string all;
    for (const Bytes& frame : frames) {
        DecodedFrame decoded = Decode(frame);
        LogIpPacket(log_, decoded.packet.get());
        std::string logged = TakeBuffered(log_);
        EXPECT_EQ(logged, Displayed(decoded.packet.get()));
        EXPECT_NE(logged.find(kSeparatorLine), std::string::npos);
        all += logged;
    }
    EXPECT_NE(all.find("** ORIGINAL DATAGRAM DUMP:\n"), std::string::npos) << all;
    EXPECT_NE(all.find("IP Options (10) => "), std::string::npos) << all;
}

TEST_F(LogTextTest, TcpOptionOfUnknownCodeShowsItsBytesInPairs) {
    velto_test::TcpSpec tcp;
    tcp.options = {30, 7, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
    DecodedFrame decoded = Decode(velto_test::PacketBuilder().Ethernet().Ipv4().Tcp(tcp).Build());
    LogTcpHeader(log_, decoded.packet.get());
    std::string text = TakeBuffered(log_);
    EXPECT_NE(text.find("TCP Options (2) => Opt 30 (5): A1A2 A3A4 A5 EOL \n"), std::string::npos)
        << text;
}

TEST_F(LogTextTest, TruncatedHeadersHaveTheirLines) {
    Packet empty{};
    LogIpHeader(log_, &empty);
    LogTcpHeader(log_, &empty);
    LogUdpHeader(log_, &empty);
    LogIcmpHeader(log_, &empty);
    EXPECT_EQ(TakeBuffered(log_),
              "IP header truncated\nTCP header truncated\nUDP header truncated\n"
              "ICMP header truncated\n");
}

}  // namespace
}  // namespace outputs_test
