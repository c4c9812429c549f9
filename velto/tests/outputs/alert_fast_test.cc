// alert_fast: the alert line and the packet dump, to a file and to standard
// output, the argument errors, and rolling by size on an injected clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>

#include "capture.h"
#include "detect.h"
#include "kvutil/kvtext_log.h"
#include "output-plugins/text_alert_log.h"
#include "output-plugins/vpo_alert_fast.h"
#include "outputs/outputs_fixture.h"

namespace outputs_test {
namespace {

constexpr char kMessage[] = "Test message";

time_t fake_now = 1000;
time_t FakeClock(time_t* out) {
    if (out != nullptr) {
        *out = fake_now;
    }
    return fake_now;
}

class AlertFastTest : public OutputsTest {
  protected:
    void SetUp() override {
        OutputsTest::SetUp();
        current_rule = TestRule();
        event_ = AlertEvent{1, 1000, 1, 0, 3, 1, 1, 0, 0};
    }
    void TearDown() override {
        capture_interface = nullptr;
        OutputsTest::TearDown();
    }

    // Declares the output with `args`, hands it one alert and returns what
    // its file holds after the clean exit.
    std::string AlertOnce(const char* args, Packet* packet, const char* message) {
        std::string text = args;
        AlertFastInit(text.data());
        void* context = LastAlertContext();
        AlertFast(packet, const_cast<char*>(message), context, &event_);
        AlertFastCleanExit(0, context);
        return velto_test::ReadFile(temp_.PathOf("fast.log"));
    }

    AlertEvent event_{};
};

TEST_F(AlertFastTest, LineNamesEventMessageClassificationAndAddresses) {
    DecodedFrame frame = Decode(TcpFrame("hello"));
    std::string file = temp_.PathOf("fast.log");
    EXPECT_EQ(AlertOnce(file.c_str(), frame.packet.get(), kMessage),
              std::string(kStamp) +
                  " [**] [1:1000:1] Test message [**] [Classification: Misc activity] "
                  "[Priority: 3] {TCP} 10.0.0.1:1024 -> 10.0.0.2:80\n");
}

TEST_F(AlertFastTest, LineVariantsOfTimeAddressesAndRule) {
    constexpr uint32_t kObfuscateUtc = OUTPUT_FLAG_OBFUSCATE | OUTPUT_FLAG_USE_UTC;
    const std::string rule_part =
        " [**] [1:1000:1] Test message [**] [Classification: Misc activity] [Priority: 3] ";
    struct Case {
        const char* name;
        uint32_t flags;
        int zone_seconds;
        uint32_t obfuscation_net;  // host order
        Bytes frame;
        std::string line;
    };
    Bytes fragment = velto_test::PacketBuilder()
                         .Ethernet()
                         .Ipv4({.fragment = 0x2000})  // MF, offset 0
                         .Tcp({})
                         .Build();
    const Case cases[] = {
        {"-y", OUTPUT_FLAG_USE_UTC | OUTPUT_FLAG_INCLUDE_YEAR, 0, 0, TcpFrame(),
         "01/01/10-12:00:05.000042 " + rule_part + "{TCP} 10.0.0.1:1024 -> 10.0.0.2:80\n"},
        // Local time eleven hours west of UTC is the day before.
        {"local", OUTPUT_FLAG_INCLUDE_YEAR, -13 * 3600, 0, TcpFrame(),
         "12/31/09-23:00:05.000042 " + rule_part + "{TCP} 10.0.0.1:1024 -> 10.0.0.2:80\n"},
        {"-O", kObfuscateUtc, 0, 0, UdpFrame(),
         std::string(kStamp) + rule_part + "{UDP} xxx.xxx.xxx.xxx:1024 -> xxx.xxx.xxx.xxx:53\n"},
        {"-O -B", kObfuscateUtc, 0, 0xC0A80000, TcpFrame(),
         std::string(kStamp) + rule_part + "{TCP} 192.168.0.1:1024 -> 192.168.0.2:80\n"},
        {"icmp", OUTPUT_FLAG_USE_UTC, 0, 0, IcmpEchoFrame(),
         std::string(kStamp) + rule_part + "{ICMP} 10.0.0.1 -> 10.0.0.2\n"},
        {"fragment", OUTPUT_FLAG_USE_UTC, 0, 0, fragment,
         std::string(kStamp) + rule_part + "{TCP} 10.0.0.1 -> 10.0.0.2\n"},
    };
    std::string file = temp_.PathOf("fast.log");
    for (const Case& c : cases) {
        SetOutputFlags(c.flags);
        config_->local_time_zone_seconds = c.zone_seconds;
        config_->obfuscation_net = htonl(c.obfuscation_net);
        config_->obfuscation_mask = htonl(c.obfuscation_net != 0 ? 0x0000FFFF : 0);
        DecodedFrame frame = Decode(c.frame);
        EXPECT_EQ(AlertOnce(file.c_str(), frame.packet.get(), kMessage), c.line) << c.name;
        unlink(file.c_str());
    }
}

TEST_F(AlertFastTest, PacketWordAddsTheDumpAndItsLabel) {
    SetOutputFlags(OUTPUT_FLAG_USE_UTC | OUTPUT_FLAG_APP_DATA);
    DecodedFrame frame = Decode(UdpFrame("abc"));
    frame.packet->flags |= PKT_REBUILT_STREAM | PKT_INLINE_DROP;
    std::string args = temp_.PathOf("fast.log") + " PACKET 1M";
    std::string text = AlertOnce(args.c_str(), frame.packet.get(), kMessage);
    std::string line = std::string(kStamp) +
                       " [Drop] [**] [1:1000:1] Test message [**] [Classification: Misc "
                       "activity] [Priority: 3] {UDP} 10.0.0.1:1024 -> 10.0.0.2:53";
    std::string dump = std::string("\nStream reassembled packet\n") + kStamp +
                       "10.0.0.1:1024 -> 10.0.0.2:53\n"
                       "UDP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:31\nLen: 3\n"
                       "61 62 63" +
                       std::string(41, ' ') + "abc\n\n" + kSeparatorLine + "\n";
    EXPECT_EQ(text, line + dump);
}

TEST_F(AlertFastTest, StandardOutputWithPacketUsesTheLargeBuffer) {
    DecodedFrame frame = Decode(IcmpEchoFrame());
    char args[] = "stdout packet 1M";
    AlertFastInit(args);
    void* context = LastAlertContext();
    testing::internal::CaptureStdout();
    AlertFast(frame.packet.get(), const_cast<char*>(kMessage), context, &event_);
    std::string text = testing::internal::GetCapturedStdout();
    struct Context {
        TextAlertLog* log;
        int packet;
    };
    EXPECT_EQ(static_cast<Context*>(context)->log->log->maxBuf, TEXT_ALERT_PACKET_BUFFER_SIZE);
    AlertFastCleanExit(0, context);
    EXPECT_NE(text.find("{ICMP} 10.0.0.1 -> 10.0.0.2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type:8  Code:0  ID:1   Seq:1  ECHO\n"), std::string::npos) << text;
    EXPECT_NE(text.find(kSeparatorLine), std::string::npos) << text;
}

TEST_F(AlertFastTest, WithoutPacketTheCurrentTimeAndInterfaceNull) {
    SetOutputFlags(OUTPUT_FLAG_USE_UTC | OUTPUT_FLAG_ALERT_INTERFACE);
    std::string text = AlertOnce(temp_.PathOf("fast.log").c_str(), nullptr, kMessage);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d\d/\d\d-\d\d:\d\d:\d\d\.\d{6}  \[\*\*\] \[1:1000:1\]  <NULL> )"
                         R"(Test message \[\*\*\] \n)")))
        << text;
    capture_interface = "eth7";
    text = AlertOnce(temp_.PathOf("fast.log").c_str(), nullptr, kMessage);
    EXPECT_NE(text.find(" <eth7> Test message"), std::string::npos) << text;
}

TEST_F(AlertFastTest, NoArgumentWritesTheAlertFileOfTheLogDirectory) {
    DecodedFrame frame = Decode(TcpFrame());
    AlertFastInit(nullptr);
    void* context = LastAlertContext();
    AlertFast(frame.packet.get(), const_cast<char*>(kMessage), context, &event_);
    AlertFastCleanExit(0, context);
    EXPECT_NE(velto_test::ReadFile(log_dir_ + "/alert").find("Test message"), std::string::npos);
}

TEST_F(AlertFastTest, ArgumentErrorsAreFatalAndNameTheText) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"fast.log 10M extra", "alert_fast: error in .*\\(0\\): extra"},
        {"fast.log packet 10M extra", "alert_fast: error in .*: extra"},
        {"fast.log nodigits", "alert_fast error in .*: nodigits"},
        {"fast.log -5M", "alert_fast error in .*: -5M"},
        {"fast.log 99999999999999999999999", "alert_fast error in .*: 9+"},
        {"fast.log 4G", "alert_fast error in .*: 4G"},
        {"../fast.log", "file definition contains"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        EXPECT_EXIT(AlertFastInit(args.data()), testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(AlertFastTest, LimitsTakeTheirSuffixes) {
    struct Case {
        const char* text;
        unsigned int limit;
    };
    for (const Case& c : {Case{"2048", 2048}, Case{"3k", 3u << 10}, Case{"5M", 5u << 20},
                          Case{"3g", 3u << 30}, Case{"7Mb", 7u << 20}}) {
        unsigned int limit = 0;
        EXPECT_TRUE(ParseTextLogLimit(c.text, &limit)) << c.text;
        EXPECT_EQ(limit, c.limit) << c.text;
    }
}

// A file name as long as a name may be: renaming it to "<name>.<seconds>"
// fails (ENAMETOOLONG), whatever the privileges.
const std::string kLongestName(255, 'f');

// Every alert line of the files in the log directory, once each.
std::multiset<std::string> AlertLines(const std::string& directory) {
    std::multiset<std::string> lines;
    for (const auto& [name, contents] : FilesIn(directory)) {
        size_t start = 0;
        for (size_t end; (end = contents.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.insert(contents.substr(start, end - start));
        }
    }
    return lines;
}

TEST_F(AlertFastTest, RollingBySizeLosesAndRepeatsNoLine) {
    alert_file_clock = FakeClock;
    fake_now = 1000;
    std::string args = log_dir_ + "/fast 4K";
    AlertFastInit(args.data());
    void* context = LastAlertContext();
    DecodedFrame frame = Decode(TcpFrame());
    constexpr int kAlerts = 300;
    for (int i = 0; i < kAlerts; i++) {
        std::string message = "alert number " + std::to_string(i);
        AlertFast(frame.packet.get(), message.data(), context, &event_);
        if (i == 200) {
            fake_now++;
        }
    }
    AlertFastCleanExit(0, context);
    auto files = FilesIn(log_dir_);
    EXPECT_GT(files.size(), 3u);
    for (const auto& [name, contents] : files) {
        // A file rolls before an alert would take it past the limit, however
        // many rolls one second sees.
        EXPECT_LE(contents.size(), 4096u) << name;
    }
    EXPECT_EQ(files[1].first, "fast.1000");
    EXPECT_EQ(files[2].first, "fast.1000.000001");
    EXPECT_EQ(files.back().first.substr(0, 9), "fast.1001");
    std::multiset<std::string> lines = AlertLines(log_dir_);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kAlerts));
    for (int i = 0; i < kAlerts; i++) {
        std::string needle = "alert number " + std::to_string(i) + " [**]";
        int found = 0;
        for (const std::string& line : lines) {
            found += line.find(needle) != std::string::npos;
        }
        EXPECT_EQ(found, 1) << needle;
    }
}

TEST_F(AlertFastTest, ADeviceIsNeverRolled) {
    // A null device of the test's own stands for /dev/null.
    std::string path = log_dir_ + "/null";
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here";
    }
    alert_file_clock = FakeClock;
    fake_now = 3000;
    std::string args = path + " 4K";
    AlertFastInit(args.data());
    void* context = LastAlertContext();
    DecodedFrame frame = Decode(TcpFrame());
    for (int i = 0; i < 100; i++) {
        fake_now++;
        AlertFast(frame.packet.get(), const_cast<char*>(kMessage), context, &event_);
    }
    AlertFastCleanExit(0, context);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    auto files = FilesIn(log_dir_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first, "null");
}

TEST_F(AlertFastTest, FailedRenameWithLoweredPrivilegesKeepsAppending) {
    alert_file_clock = FakeClock;
    fake_now = 2000;
    config_->user_id = 4321;  // as after a privilege drop
    // A name with room for no suffix: every rename aside fails.
    std::string path = log_dir_ + "/" + kLongestName;
    std::string args = path + " 4K";
    AlertFastInit(args.data());
    void* context = LastAlertContext();
    DecodedFrame frame = Decode(TcpFrame());
    testing::internal::CaptureStderr();
    for (int i = 0; i < 100; i++) {
        std::string message = "alert number " + std::to_string(i);
        AlertFast(frame.packet.get(), message.data(), context, &event_);
        if (i % 10 == 9) {
            fake_now++;
        }
    }
    std::string errors = testing::internal::GetCapturedStderr();
    AlertFastCleanExit(0, context);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("RollAlertFile() => rename(" + path + ", " + path + ".200"),
              std::string::npos)
        << errors;
    std::string text = velto_test::ReadFile(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100);
}

TEST_F(AlertFastTest, FailedRenameWithFullPrivilegesIsFatal) {
    alert_file_clock = FakeClock;
    fake_now = 3000;
    std::string path = log_dir_ + "/" + kLongestName;
    std::string args = path + " 4K";
    DecodedFrame frame = Decode(TcpFrame());
    fake_now = 2999;  // opened a second before the roll is due
    EXPECT_EXIT(
        {
            AlertFastInit(args.data());
            void* context = LastAlertContext();
            std::string message(200, 'm');
            for (int i = 0; i < 30; i++) {
                AlertFast(frame.packet.get(), message.data(), context, &event_);
                fake_now = 3000;
            }
        },
        testing::ExitedWithCode(1), "RollAlertFile\\(\\) => rename");
}

TEST_F(AlertFastTest, ChrootRollsUnderTheNameInsideTheJail) {
    std::string root = temp_.path();
    TextAlertLog* inside = TextAlertLogNew((log_dir_ + "/alert").c_str(), 4096, 4096);
    TextAlertLogPrepareChroot(inside, root.c_str());
    TextAlertLogEnterChroot(inside);
    EXPECT_STREQ(inside->log->path, "/log/alert");
    EXPECT_EQ(inside->rolling_stopped, 0);
    TextAlertLogFree(inside);

    std::string jail = temp_.MakeDir("jail");
    TextAlertLog* outside = TextAlertLogNew((log_dir_ + "/alert").c_str(), 4096, 4096);
    TextAlertLogPrepareChroot(outside, jail.c_str());
    testing::internal::CaptureStderr();
    TextAlertLogEnterChroot(outside);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("lies outside the chroot directory"), std::string::npos) << errors;
    EXPECT_EQ(outside->rolling_stopped, 1);
    TextAlertLogFree(outside);
}

}  // namespace
}  // namespace outputs_test
