// The session option: its argument, the three write modes, the file a
// conversation goes to (with and without a home network), the modes of the
// directories and files it makes, and failures that are reported at most
// once a minute of packet time while the packets go on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_session.h"
#include "ruleopts/ruleopts_fixture.h"
#include "support/temp_dir.h"

namespace ruleopts_test {
namespace {

using velto_test::Ipv4Address;
using velto_test::PacketBuilder;

Bytes Tcp(const char* source, uint16_t source_port, const char* destination,
          uint16_t destination_port, const std::string& payload, uint16_t fragment = 0) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address(source),
               .destination = Ipv4Address(destination),
               .fragment = fragment})
        .Tcp({.source_port = source_port,
              .destination_port = destination_port,
              .flags = velto_test::TCP_ACK | velto_test::TCP_PSH})
        .Payload(payload)
        .Build();
}

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class SessionOption : public RuleOptionTest {
  protected:
    void SetUp() override {
        RuleOptionTest::SetUp();
        config_->log_dir = DupStringOrDie(dir.path().c_str());
    }
    void TearDown() override {
        umask(saved_umask_);
        RuleOptionTest::TearDown();
    }
    void HomeNetwork(const char* network, const char* mask) {
        config_->homenet = htonl(Ipv4Address(network));
        config_->homenet_mask = htonl(Ipv4Address(mask));
    }
    // What SessionWritePayload writes for `bytes` in `mode`.
    std::string Written(const Bytes& bytes, uint32_t mode) {
        FILE* file = tmpfile();
        SessionWritePayload(
            file,
            Decoded(Tcp("10.0.0.1", 1, "10.0.0.2", 2, std::string(bytes.begin(), bytes.end()))),
            mode);
        rewind(file);
        std::string text;
        for (int c = fgetc(file); c != EOF; c = fgetc(file)) {
            text += static_cast<char>(c);
        }
        fclose(file);
        return text;
    }
    int Eval(const Bytes& frame, uint32_t mode = SESSION_BINARY) {
        SessionOptionData data{mode};
        return SessionOptionEval(&data, Decoded(frame));
    }

    velto_test::TempDir dir;
    mode_t saved_umask_ = umask(0);  // the loosest: the modes must hold anyway
};

TEST_F(SessionOption, ArgumentsChooseTheMode) {
    struct Case {
        const char* args;
        uint32_t mode;
    } const cases[] = {
        {"printable", SESSION_PRINTABLE},     {" Binary", SESSION_BINARY}, {"ALL", SESSION_ALL},
        {"printable,foo", SESSION_PRINTABLE}, {"allowed", SESSION_ALL},  // only the start counts
    };
    for (const Case& c : cases) {
        SessionOptionData data{};
        SessionOptionParse(c.args, &data);
        EXPECT_EQ(data.mode, c.mode) << c.args;
    }
    SessionOptionData data{};
    EXPECT_EXIT(SessionOptionParse("foo", &data), ::testing::ExitedWithCode(1),
                FatalOutput(At() + ": invalid session modifier: foo\n"));
    EXPECT_EXIT(SessionOptionParse(nullptr, &data), ::testing::ExitedWithCode(1),
                FatalOutput(At() + ": invalid session modifier: \n"));
}

TEST_F(SessionOption, TheModesWriteTheBytes) {
    EXPECT_EQ(Written({0x41, 0x5C, 0x00, 0x0D}, SESSION_ALL), "A\\\\\\00\r");
    EXPECT_EQ(Written({0x7E, 0x7F, 0xFF, 0x0A, 0x1F}, SESSION_ALL), "~\\7F\\FF\n\\1F");
    EXPECT_EQ(Written({0x41, 0x00, 0x0D, 0x0A, 0x7F, 0x20, 0x5C}, SESSION_PRINTABLE), "A\r\n \\");
    const Bytes every = {0x00, 0x5C, 0xFF, 0x41, 0x0D};
    EXPECT_EQ(Written(every, SESSION_BINARY), std::string(every.begin(), every.end()));
}

TEST_F(SessionOption, AConversationGoesToOneFileNamedByItsRemoteSideAndPorts) {
    HomeNetwork("10.0.0.0", "255.0.0.0");
    EXPECT_EQ(Eval(Tcp("10.1.1.1", 1025, "192.0.2.7", 23, "login: ")), 1);
    EXPECT_EQ(Eval(Tcp("192.0.2.7", 23, "10.1.1.1", 1025, "root\r\n")), 1);
    const std::string file = dir.PathOf("192.0.2.7/SESSION:1025-23");
    EXPECT_EQ(velto_test::ReadFile(file), "login: root\r\n");
    EXPECT_EQ(ModeOf(dir.PathOf("192.0.2.7")), 0700u);
    EXPECT_EQ(ModeOf(file), 0600u);
    // Both sides inside (or outside) the home network: the higher port names it.
    EXPECT_EQ(Eval(Tcp("10.1.1.1", 40000, "10.2.2.2", 22, "x")), 1);
    EXPECT_EQ(velto_test::ReadFile(dir.PathOf("10.1.1.1/SESSION:40000-22")), "x");

    HomeNetwork("0.0.0.0", "0.0.0.0");
    EXPECT_EQ(Eval(Tcp("192.0.2.7", 23, "198.51.100.9", 40000, "banner")), 1);
    EXPECT_EQ(velto_test::ReadFile(dir.PathOf("198.51.100.9/SESSION:40000-23")), "banner");
    EXPECT_EQ(Eval(Tcp("192.0.2.8", 7, "198.51.100.9", 7, "echo")), 1);  // equal ports: the source
    EXPECT_EQ(velto_test::ReadFile(dir.PathOf("192.0.2.8/SESSION:7-7")), "echo");
}

TEST_F(SessionOption, AnEmptyAcknowledgementMakesTheFileAndAnEmptyFragmentNothing) {
    EXPECT_EQ(Eval(Tcp("192.0.2.7", 23, "198.51.100.9", 40000, "")), 1);
    const std::string file = dir.PathOf("198.51.100.9/SESSION:40000-23");
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
    // A fragment (more fragments) writes nothing, with or without payload.
    constexpr uint16_t kMoreFragments = 0x2000;
    EXPECT_EQ(Eval(Tcp("192.0.2.9", 23, "198.51.100.9", 40001, "", kMoreFragments)), 1);
    EXPECT_EQ(Eval(Tcp("192.0.2.9", 23, "198.51.100.9", 40001, "frag", kMoreFragments)), 1);
    EXPECT_EQ(ModeOf(dir.PathOf("198.51.100.9/SESSION:40001-23")), 0u);
}

TEST_F(SessionOption, FailuresAreReportedOnceAMinuteAndThePacketsGoOn) {
    // The log directory is a plain file: no directory can be made in it.
    const std::string plain = dir.WriteFile("not-a-directory", "");
    free(config_->log_dir);
    config_->log_dir = DupStringOrDie(plain.c_str());
    const Bytes frame = Tcp("192.0.2.7", 23, "198.51.100.9", 40000, "data");
    const std::string message =
        "Problem creating directory " + plain + "/198.51.100.9: Not a directory\n";
    const int64_t seconds[] = {1000000, 1000030, 1000059, 1000060, 1000061};
    std::string reported;
    for (int64_t second : seconds) {
        RecordPacketTime(second);
        testing::internal::CaptureStderr();
        const int result = Eval(frame);
        reported += testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 1);
    }
    EXPECT_EQ(reported, message + message);  // at 1000000 and 1000060
    // A file that cannot be opened: the name is taken by a directory.
    free(config_->log_dir);
    config_->log_dir = DupStringOrDie(dir.path().c_str());
    dir.MakeDir("198.51.100.9/SESSION:40000-23");
    RecordPacketTime(2000000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Eval(frame), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "OpenSessionFile() => fopen(" + dir.path() +
                  "/198.51.100.9/SESSION:40000-23) session file: Is a directory\n");
    RecordPacketTime(0);
}

class SessionOptionInit : public OptionInitTest {};

TEST_F(SessionOptionInit, OneRecordPerRuleInItsSlotNeverShared) {
    RuleOptionEntry* entry = FindRuleOption("session");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->option_type, RULE_OPTION_CLASS_SESSION);
    Add(rule_, "session", "printable");
    Add(other_, "session", "printable");
    EXPECT_NE(*RuleOptionSlot(rule_, PLUGIN_SESSION), nullptr);
    EXPECT_EQ(Last(rule_)->option_data, *RuleOptionSlot(rule_, PLUGIN_SESSION));
    EXPECT_NE(Last(rule_)->option_data, Last(other_)->option_data);
    EXPECT_EQ(Last(rule_)->type, RULE_OPTION_TYPE_SESSION);
    EXPECT_EQ(Last(rule_)->relative, 0);
    EXPECT_EXIT(Add(rule_, "session", "binary"), ::testing::ExitedWithCode(1),
                FatalOutput(At() + ": Multiple session options in rule\n"));
}

}  // namespace
}  // namespace ruleopts_test
