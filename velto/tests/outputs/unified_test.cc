// The legacy unified outputs: the files of a real run read back by a
// Python reader written from the record layouts alone (unified_reader.py),
// and in process the segments of rebuilt stream packets (through a
// stand-in segment walk), rolling on an injected clock, masked payloads,
// write failures, the argument items and names under a chroot.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "obfuscation.h"
#include "output-plugins/vpo_unified.h"
#include "outputs/outputs_fixture.h"
#include "plugbase.h"
#include "stream_api.h"
#include "support/engine_run.h"

namespace outputs_test {
namespace {

using velto_test::EngineRunTest;
using velto_test::Ipv4Address;
using velto_test::Lines;
using velto_test::PacketBuilder;
using velto_test::RunPython;
using velto_test::RunResult;

class UnifiedRunTest : public EngineRunTest {};

TEST_F(UnifiedRunTest, ThreeFilesReadBackFromTheirLayouts) {
    std::vector<Bytes> frames = {
        PacketBuilder().Ethernet().Ipv4().Udp().Payload("dns?").Build(),
        PacketBuilder().Ethernet().Ipv4().Icmp({.type = 8, .code = 0}).Build(),
        PacketBuilder().Ethernet().Ipv4().Tcp({.destination_port = 23}).Payload("login").Build(),
        UnicastArpRequest(),
        PacketBuilder().Ethernet().Ipv4({.protocol = 47}).Payload(Bytes{0, 0, 8, 0}).Build(),
        PacketBuilder().Ethernet().Ipv4().Udp({.destination_port = 99}).Build(),
    };
    const std::string config =
        "preprocessor arpspoof: -unicast\n"
        "output log_unified: filename u.log\n"
        "output alert_unified: filename u.alert\n"
        "output unified: filename u.both\n"
        "alert udp any any -> any 53 (msg:\"dns\"; sid:1; rev:2; priority:3;)\n"
        "alert icmp any any -> any any (msg:\"ping\"; sid:2;)\n"
        "log tcp any any -> any 23 (msg:\"telnet\"; sid:3;)\n"
        "alert ip any any -> any any (msg:\"gre\"; ip_proto:47; sid:4;)\n";
    velto_test::RunOptions options = Options();
    options.set_env["TZ"] = "EST5";  // five hours west: -18000 seconds
    RunResult result = velto_test::RunVelto(RunArgs(frames, config, {"-q"}), options);
    ASSERT_EQ(result.status, 0) << result.err;

    // Event ids count the rules that fired; the log rule's event keeps the
    // reference of its (never alerted) rule, 0.
    auto time = [](int i) {
        return std::to_string(velto_test::kRunSeconds + i) + "." + std::to_string(i);
    };
    auto event = [&](const char* rule, int id, int ref, int priority, int i) {
        return std::string(rule) + " class=0 prio=" + std::to_string(priority) +
               " id=" + std::to_string(id) + " ref=" + std::to_string(ref) + " reftime=" + time(i);
    };
    auto log = [&](const std::string& event_text, int i) {
        std::string size = std::to_string(frames[i].size());
        return "LOG " + event_text + " flags=0x0 time=" + time(i) + " caplen=" + size +
               " len=" + size + " data=" + Hex(frames[i]);
    };
    auto alert = [&](const std::string& event_text, int i, const std::string& fields) {
        return "ALERT " + event_text + " time=" + time(i) + " " + fields + " flags=0x0";
    };
    const std::string dns = event("1:1:2", 1, 1, 3, 0);
    const std::string ping = event("1:2:0", 2, 2, 0, 1);
    const std::string telnet = event("1:3:0", 3, 0, 0, 2);
    const std::string arp = event("112:1:1", 4, 4, 3, 3);
    const std::string gre = event("1:4:0", 5, 5, 0, 4);
    const std::string dns_alert =
        alert(dns, 0, "src=10.0.0.1 dst=10.0.0.2 sport=1024 dport=53 proto=17");
    // ICMP type and code in the port fields; ARP: no address fields at all.
    const std::string ping_alert =
        alert(ping, 1, "src=10.0.0.1 dst=10.0.0.2 sport=8 dport=0 proto=1");
    const std::string arp_alert = alert(arp, 3, "src=0.0.0.0 dst=0.0.0.0 sport=0 dport=0 proto=0");
    const std::string gre_alert =
        alert(gre, 4, "src=10.0.0.1 dst=10.0.0.2 sport=0 dport=0 proto=47");

    EXPECT_EQ(ReadUnified("log", OnlyFile(dir_.path(), "u.log.")),
              (std::vector<std::string>{
                  "log magic=dead1080 version=1.2 tz=-18000 sigfigs=0 snaplen=65535 link=1",
                  log(dns, 0), log(ping, 1), log(telnet, 2), log(arp, 3), log(gre, 4)}));
    EXPECT_EQ(ReadUnified("alert", OnlyFile(dir_.path(), "u.alert.")),
              (std::vector<std::string>{"alert magic=dead4137 version=1.81 tz=-18000", dns_alert,
                                        ping_alert, arp_alert, gre_alert}));
    const std::string alert_header = "type=1 length=64";
    const std::string log_header = "type=2 length=56";
    EXPECT_EQ(ReadUnified("unified", OnlyFile(dir_.path(), "u.both.")),
              (std::vector<std::string>{"unified magic=2dac5ceb flags=0", alert_header, dns_alert,
                                        log_header, log(dns, 0), alert_header, ping_alert,
                                        log_header, log(ping, 1), log_header, log(telnet, 2),
                                        alert_header, arp_alert, log_header, log(arp, 3),
                                        alert_header, gre_alert, log_header, log(gre, 4)}));
}

TEST_F(UnifiedRunTest, ArgumentErrorsAndTheLoweredLimitAreReported) {
    Bytes udp = PacketBuilder().Ethernet().Ipv4().Udp().Payload("x").Build();
    RunResult result =
        Run({udp},
            "output log_unified: filename first, filename second, limit 600, colour blue\n"
            "alert udp any any -> any any (sid:1;)\n");
    ASSERT_EQ(result.status, 0) << result.err;
    std::string conf = dir_.PathOf("velto.conf");
    EXPECT_NE(result.err.find("Argument Error in " + conf + "(1): filename second\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Argument Error in " + conf + "(1): colour blue\n"),
              std::string::npos);
    EXPECT_NE(result.err.find("vpo_unified " + conf + "(1)=> Lowering limit of 600MB to 512MB\n"),
              std::string::npos);
    EXPECT_EQ(ReadUnified("log", OnlyFile(dir_.path(), "first.")).size(), 2u);
}

TEST_F(UnifiedRunTest, NamesUnderAChroot) {
    // Relative names follow the log directory into the jail; a "/" name is
    // taken as seen before the chroot; the tcpdump log, opened after it,
    // names a path inside the jail.
    std::string jail = dir_.MakeDir("jail");
    std::string logs = dir_.MakeDir("jail/log");
    Bytes udp = PacketBuilder().Ethernet().Ipv4().Udp().Payload("x").Build();
    std::string capture = dir_.PathOf("in.pcap");
    velto_test::WriteCapture(capture, {udp});
    std::string rules = "alert udp any any -> any any (sid:1;)\n";
    std::string conf = dir_.WriteFile("velto.conf",
                                      "output log_unified: filename rel.log\n"
                                      "output alert_unified: filename " +
                                          logs +
                                          "/abs.alert\n"
                                          "output log_tcpdump: /log/t.pcap\n" +
                                          rules);
    velto_test::RunOptions options = Options();
    // LeakSanitizer reads /proc at exit, which the jail does not have.
    options.set_env["ASAN_OPTIONS"] = "detect_leaks=0";
    RunResult result =
        velto_test::RunVelto({"-q", "-t", jail, "-l", logs, "-c", conf, "-r", capture}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadUnified("log", OnlyFile(logs, "rel.log.")).size(), 2u);
    EXPECT_EQ(ReadUnified("alert", OnlyFile(logs, "abs.alert.")).size(), 2u);
    OnlyFile(logs, "t.pcap.");

    conf = dir_.WriteFile("escape.conf",
                          "output unified: filename " + dir_.PathOf("outside") + "\n" + rules);
    result =
        velto_test::RunVelto({"-q", "-t", jail, "-l", logs, "-c", conf, "-r", capture}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("unified: " + dir_.PathOf("outside") +
                              " lies outside the chroot directory " + jail),
              std::string::npos)
        << result.err;
    for (const auto& [name, contents] : FilesIn(dir_.path())) {
        EXPECT_NE(name.rfind("outside", 0), 0u) << "refused before anything is opened";
    }
}

// ---- In process ----

class UnifiedTest : public FileOutputTest {
  protected:
    UnifiedData* Open(OutputInitFunc init, const std::string& args) {
        return static_cast<UnifiedData*>(Declare(init, args, init == AlertUnifiedInit));
    }
    void Close(UnifiedData* data) {
        UnifiedCleanExit(0, data);
        ForgetRegisteredOutputs();
    }
    std::vector<std::string> Read(const std::string& kind, const std::string& name) {
        return ReadUnified(kind, log_dir_ + "/" + name);
    }

    AlertEvent event_{1, 9, 1, 2, 4, 7, 7, 77, 5};
};

std::string SegmentHex(const FakeRebuiltStream& stream, size_t i) {
    return Hex(stream.Segment(i));
}

TEST_F(UnifiedTest, RebuiltStreamPacketGivesOneRecordPerSegment) {
    FakeRebuiltStream stream;
    config_->event_id_base = 0x30000;
    event_counter = 41;
    std::string flags = "flags=0x" + [&] {
        char text[16];
        snprintf(text, sizeof text, "%x", stream.packet()->flags);
        return std::string(text);
    }();
    auto record = [&](const std::string& event, size_t i) {
        std::string size = std::to_string(stream.Segment(i).size());
        return "LOG " + event + " " + flags + " time=" + std::to_string(500 + i) + "." +
               std::to_string(1 + i) + " caplen=" + size + " len=" + size +
               " data=" + SegmentHex(stream, i);
    };

    // The log file: the first record carries the event, with the first
    // segment's time for reference; the others new events of generator 2
    // with consecutive ids.
    UnifiedData* log = Open(LogUnifiedInit, "filename s.log, nostamp");
    LogUnified(stream.packet(), nullptr, log, &event_);
    Close(log);
    EXPECT_EQ(Read("log", "s.log"),
              (std::vector<std::string>{
                  "log magic=dead1080 version=1.2 tz=0 sigfigs=0 snaplen=1514 link=1",
                  record("1:9:1 class=2 prio=4 id=7 ref=7 reftime=500.1", 0),
                  record("2:1:1 class=0 prio=4 id=196650 ref=7 reftime=500.1", 1),
                  record("2:1:1 class=0 prio=4 id=196651 ref=7 reftime=500.1", 2)}));
    EXPECT_EQ(event_counter, 43);

    // The combined file: the incoming ids and reference time throughout.
    UnifiedData* both = Open(UnifiedInit, "filename s.both, nostamp");
    UnifiedAlert(stream.packet(), nullptr, both, &event_);
    UnifiedLog(stream.packet(), nullptr, both, &event_);
    Close(both);
    std::vector<std::string> lines = Read("unified", "s.both");
    ASSERT_EQ(lines.size(), 9u);
    // The alert takes the first segment's time.
    EXPECT_EQ(lines[2],
              "ALERT 1:9:1 class=2 prio=4 id=7 ref=7 reftime=77.5 time=500.1 src=10.0.0.1 "
              "dst=10.0.0.2 sport=1024 dport=80 proto=6 " +
                  flags);
    EXPECT_EQ(lines[4], record("1:9:1 class=2 prio=4 id=7 ref=7 reftime=77.5", 0));
    EXPECT_EQ(lines[6], record("2:1:1 class=0 prio=4 id=7 ref=7 reftime=77.5", 1));
    EXPECT_EQ(lines[8], record("2:1:1 class=0 prio=4 id=7 ref=7 reftime=77.5", 2));
}

TEST_F(UnifiedTest, FilesRollBeforeTheLimitWithoutReusingANameWithinASecond) {
    // 100-byte frames make 156-byte log records; the limit is set to 300.
    DecodedFrame frame =
        Decode(PacketBuilder().Ethernet().Ipv4().Udp().Payload(std::string(100 - 42, 'p')).Build());
    UnifiedData* log = Open(LogUnifiedInit, "filename r.log");
    log->limit = 300;
    for (time_t now : {1000, 1000, 1000, 1001, 1001}) {
        fake_wall_clock = now;
        LogUnified(frame.packet.get(), nullptr, log, &event_);
    }
    Close(log);
    // Three records in the first file (its second never changed), then a
    // roll and two in the next one, which has its header too.
    EXPECT_EQ(Read("log", "r.log.1000").size(), 4u);
    std::vector<std::string> next = Read("log", "r.log.1001");
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next[0].substr(0, 21), "log magic=dead1080 ve");

    // Without time stamps a roll reopens and empties the one file.
    UnifiedData* alert = Open(AlertUnifiedInit, "filename r.alert, nostamp");
    alert->limit = 100;
    for (uint32_t id : {1, 2, 3}) {
        event_.event_id = id;
        AlertUnified(frame.packet.get(), nullptr, alert, &event_);
    }
    Close(alert);
    std::vector<std::string> left = Read("alert", "r.alert");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_NE(left[1].find(" id=3 "), std::string::npos) << left[1];
}

TEST_F(UnifiedTest, MaskedPayloadsInLogRecords) {
    FakeRebuiltStream stream;
    DecodedFrame plain = Decode(TcpFrame("secret"));
    obfuscation_api->addObfuscationEntry(plain.packet.get(), 0, 2, '.');
    obfuscation_api->addObfuscationEntry(stream.packet(), 3, 2, '#');
    UnifiedData* both = Open(UnifiedInit, "filename m.both, nostamp");
    UnifiedLog(plain.packet.get(), nullptr, both, &event_);
    UnifiedLog(stream.packet(), nullptr, both, &event_);
    // A packet the map cannot walk (no payload) is reported, not written.
    DecodedFrame empty = Decode(TcpFrame(""));
    obfuscation_api->addObfuscationEntry(empty.packet.get(), 0, 2, '.');
    testing::internal::CaptureStderr();
    UnifiedLog(empty.packet.get(), nullptr, both, &event_);
    std::string err = testing::internal::GetCapturedStderr();
    Close(both);
    EXPECT_NE(err.find("unified: the payload of a logged packet could not be masked; it is not "
                       "written\n"),
              std::string::npos)
        << err;
    std::vector<std::string> lines = Read("unified", "m.both");
    ASSERT_EQ(lines.size(), 9u);
    auto payload = [](const std::string& line) { return line.substr(line.size() - 8); };
    EXPECT_NE(lines[2].find(Hex(Bytes{'.', '.', 'c', 'r', 'e', 't'})), std::string::npos)
        << lines[2];
    EXPECT_EQ(payload(lines[4]), Hex(Bytes{'a', 'a', 'a', '#'}));
    EXPECT_EQ(payload(lines[6]), Hex(Bytes{'#', 'b', 'b', 'b'}));
    EXPECT_EQ(payload(lines[8]), Hex(Bytes{'c', 'c', 'c', 'c'}));
}

TEST_F(UnifiedTest, FailedWritesAreFatal) {
    DecodedFrame frame = Decode(UdpFrame(std::string(900, 'x')));
    struct Case {
        const char* name;
        OutputInitFunc init;
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"alert header", AlertUnifiedInit, "filename /dev/full, nostamp",
         "UnifiedAlertInit\\(\\): No space left on device"},
        {"log header", LogUnifiedInit, "filename /dev/full, nostamp",
         "UnifiedLogInitFinalize\\(\\): No space left on device"},
        {"combined header", UnifiedInit, "filename /dev/full, nostamp",
         "VpoUnified: InitOutputFile\\(\\): No space left on device"},
        {"log record", LogUnifiedInit, "filename small.log",
         "VpoUnified: write failed: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto write_one = [&] {
            // Files of this process end at 200 bytes: a header fits, a
            // record does not.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {.rlim_cur = 200, .rlim_max = 200};
            setrlimit(RLIMIT_FSIZE, &limit);
            UnifiedData* data = Open(c.init, c.args);
            LogUnified(frame.packet.get(), nullptr, data, &event_);
        };
        EXPECT_EXIT(write_one(), testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(UnifiedTest, ArgumentItems) {
    struct Case {
        const char* args;
        const char* name;
        uint32_t limit_mib;
        int nostamp;
        const char* report;  // "" for none
    };
    const Case cases[] = {
        {"", "velto-unified.log", 128, 0, ""},
        {"filename a, limit 5, nostamp", "a", 5, 1, ""},
        {"limit 0", "velto-unified.log", 128, 0, ""},
        {"limit -3", "velto-unified.log", 128, 0, ""},
        {"limit 600", "velto-unified.log", 512, 0, "(0)=> Lowering limit of 600MB to 512MB\n"},
        {"filename a, filename b", "a", 128, 0, "Argument Error in (0): filename b\n"},
        {"limit 1, limit 2", "velto-unified.log", 1, 0, "Argument Error in (0): limit 2\n"},
        {"filename", "velto-unified.log", 128, 0, "Argument Error in (0): filename\n"},
        {"  nostamp ,colour", "velto-unified.log", 128, 1, "Argument Error in (0): colour\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        testing::internal::CaptureStderr();
        UnifiedData* data = UnifiedParseArgs(c.args, "velto-unified.log");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(data->filename, c.name);
        EXPECT_EQ(data->limit, c.limit_mib << 20);
        EXPECT_EQ(data->nostamp, c.nostamp);
        if (c.report[0] == '\0') {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.report), std::string::npos) << err;
        }
        free(data->filename);
        free(data);
    }
}

TEST_F(UnifiedTest, AbsoluteNameIsTakenIntoTheJailAfterTheChroot) {
    std::string jail = temp_.MakeDir("jail");
    temp_.MakeDir("jail/sub");
    config_->chroot_dir = strdup(jail.c_str());
    UnifiedData* data = Open(AlertUnifiedInit, "filename " + jail + "/sub/u.alert");
    EXPECT_STREQ(data->filename, "/sub/u.alert");
    EXPECT_EQ(Read("alert", "../jail/sub/u.alert.1000").size(), 1u);
    Close(data);
}

}  // namespace
}  // namespace outputs_test
