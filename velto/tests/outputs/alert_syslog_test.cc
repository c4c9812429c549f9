// alert_syslog: the argument's facility, priority and options through the
// seam over openlog and syslog, the alert line of each packet kind, and a
// real run whose lines reach a datagram socket bound over /dev/log in a
// private mount namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "detect.h"
#include "output-plugins/vpo_alert_syslog.h"
#include "outputs/outputs_fixture.h"
#include "parse_report.h"
#include "parser.h"
#include "signature.h"
#include "support/engine_run.h"

namespace outputs_test {
namespace {

using velto_test::EngineRunTest;

using velto_test::Bytes;
using velto_test::PacketBuilder;

struct Recorded {
    std::string identity;
    int options = -1;
    int facility = -1;
    std::vector<std::pair<int, std::string>> lines;
};
Recorded recorded;

const AlertSyslogCalls kRecorder = {
    .open =
        [](const char* identity, int options, int facility) {
            recorded.identity = identity;
            recorded.options = options;
            recorded.facility = facility;
        },
    .write = [](int priority, const char* text) { recorded.lines.emplace_back(priority, text); },
};

class AlertSyslogTest : public OutputsTest {
  protected:
    void SetUp() override {
        OutputsTest::SetUp();
        recorded = {};
        SetAlertSyslogCalls(&kRecorder);
    }
    void TearDown() override {
        SetAlertSyslogCalls(nullptr);
        current_rule = nullptr;
        capture_interface = nullptr;
        parse_config = nullptr;
        OutputsTest::TearDown();
    }

    // Declares the output and hands it one alert; the line it wrote.
    std::string AlertLine(Packet* packet, const char* message, AlertEvent* event) {
        char args[] = "LOG_LOCAL3";
        AlertSyslogInit(args);
        void* context = LastAlertContext();
        AlertSyslog(packet, const_cast<char*>(message), context, event);
        AlertSyslogCleanExit(0, context);
        EXPECT_EQ(recorded.lines.size(), 1u);
        return recorded.lines.empty() ? "" : recorded.lines.back().second;
    }

    AlertEvent event_{1, 1000, 2, 0, 3, 1, 1, 0, 0};
};

TEST_F(AlertSyslogTest, ArgumentGivesFacilityLevelAndOptions) {
    parse_config = config_;
    parse_policy_id = 0;
    DefineVariableByName(config_, "SYSLOG_FACILITY", "log_local5");
    struct Case {
        const char* args;
        int facility;
        int level;
        int options;
        bool warns;
    };
    const Case cases[] = {
        {"LOG_LOCAL3|LOG_ALERT", LOG_LOCAL3, 153, 0, false},
        {nullptr, LOG_AUTH, LOG_INFO, 0, false},
        {"log_local3 log_alert", LOG_LOCAL3, 153, 0, false},
        {"LOG_PID|LOG_PERROR LOG_DAEMON|LOG_DEBUG", LOG_DAEMON, LOG_DAEMON | LOG_DEBUG,
         LOG_PID | LOG_PERROR, false},
        {"LOG_ERR|LOG_CRIT|LOG_USER|LOG_AUTHPRIV", LOG_AUTHPRIV, LOG_AUTHPRIV | LOG_CRIT, 0, false},
        {"$SYSLOG_FACILITY|LOG_NOTICE", LOG_LOCAL5, LOG_LOCAL5 | LOG_NOTICE, 0, false},
        {"LOG_LOCAL9|LOG_ERR", LOG_AUTH, LOG_AUTH | LOG_ERR, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "(none)");
        recorded = {};
        std::string text = c.args != nullptr ? c.args : "";
        testing::internal::CaptureStderr();
        AlertSyslogInit(c.args != nullptr ? text.data() : nullptr);
        std::string errors = testing::internal::GetCapturedStderr();
        auto* context = static_cast<AlertSyslogContext*>(LastAlertContext());
        EXPECT_EQ(recorded.identity, "velto");
        EXPECT_EQ(recorded.facility, c.facility);
        EXPECT_EQ(recorded.options, c.options);
        EXPECT_EQ(context->level, c.level);
        EXPECT_EQ(
            errors.find("Unrecognized syslog facility/priority: LOG_LOCAL9") != std::string::npos,
            c.warns)
            << errors;
        AlertSyslogCleanExit(0, context);
        ForgetRegisteredOutputs();
    }
    config_->run_flags |= RUN_FLAG_DAEMON;
    AlertSyslogContext* daemon = AlertSyslogParseArgs("LOG_CONS");
    EXPECT_EQ(daemon->options, LOG_CONS | LOG_PID);
    AlertSyslogCleanExit(0, daemon);
    FreeVariableList(config_->policies[0]->variables);
    config_->policies[0]->variables = nullptr;
}

TEST_F(AlertSyslogTest, UndefinedVariableIsFatal) {
    EXPECT_EXIT(AlertSyslogParseArgs("LOG_ALERT|$NO_SUCH_VARIABLE"), testing::ExitedWithCode(1),
                "=> Undefined variable \\$NO_SUCH_VARIABLE");
}

TEST_F(AlertSyslogTest, LineOfEachPacketKind) {
    ClassificationEntry classification{const_cast<char*>("misc"),
                                       const_cast<char*>("Misc activity"), 1, 3, nullptr};
    OptTreeNode classified{};
    classified.classification = &classification;
    classified.priority = 3;
    OptTreeNode priority_zero{};
    Bytes fragment = PacketBuilder()
                         .Ethernet()
                         .Ipv4({.fragment = 0x2000})
                         .Udp()
                         .Payload(std::string(8, 'f'))
                         .Build();
    Bytes arp = PacketBuilder().Ethernet({.type = 0x0806}).Raw(Bytes(28, 0)).Build();
    struct Case {
        const char* name;
        Bytes frame;
        const OptTreeNode* rule;
        uint32_t flags;
        const char* message;
        bool with_event;
        const char* line;
    };
    const Case cases[] = {
        {"tcp", TcpFrame(), &classified, 0, "Bad thing", true,
         "[1:1000:2] Bad thing [Classification: Misc activity] [Priority: 3] {TCP} "
         "10.0.0.1:1024 -> 10.0.0.2:80"},
        {"udp", UdpFrame(), &priority_zero, 0, "Bad thing", true,
         "[1:1000:2] Bad thing {UDP} 10.0.0.1:1024 -> 10.0.0.2:53"},
        {"icmp", IcmpEchoFrame(), nullptr, 0, "Bad thing", false,
         "Bad thing {ICMP} 10.0.0.1 -> 10.0.0.2"},
        {"fragment", fragment, nullptr, 0, nullptr, true,
         "[1:1000:2] ALERT {UDP} 10.0.0.1 -> 10.0.0.2"},
        {"interface", UdpFrame(), nullptr, OUTPUT_FLAG_ALERT_INTERFACE, "Bad thing", true,
         "[1:1000:2] Bad thing <NULL> {UDP} 10.0.0.1:1024 -> 10.0.0.2:53"},
        {"obfuscated", UdpFrame(), nullptr, OUTPUT_FLAG_OBFUSCATE, "Bad thing", true,
         "[1:1000:2] Bad thing {UDP} xxx.xxx.xxx.xxx:1024 -> xxx.xxx.xxx.xxx:53"},
        {"arp", arp, &classified, 0, "Bad thing", true, "Bad thing"},
        {"arp without message", arp, nullptr, 0, nullptr, true, "ALERT!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded = {};
        ForgetRegisteredOutputs();
        SetOutputFlags(OUTPUT_FLAG_USE_UTC | c.flags);
        current_rule = const_cast<OptTreeNode*>(c.rule);
        DecodedFrame frame = Decode(c.frame);
        EXPECT_EQ(AlertLine(frame.packet.get(), c.message, c.with_event ? &event_ : nullptr),
                  c.line);
        EXPECT_EQ(recorded.lines[0].first, LOG_LOCAL3 | LOG_INFO);
    }
    recorded = {};
    ForgetRegisteredOutputs();
    capture_interface = "eth3";
    SetOutputFlags(OUTPUT_FLAG_USE_UTC | OUTPUT_FLAG_ALERT_INTERFACE);
    EXPECT_EQ(AlertLine(nullptr, "no packet", &event_), "no packet");
}

TEST_F(AlertSyslogTest, LongLineIsCutAt1024Bytes) {
    std::string message(2000, 'm');
    DecodedFrame frame = Decode(TcpFrame());
    std::string line = AlertLine(frame.packet.get(), message.c_str(), &event_);
    EXPECT_EQ(line.size(), 1023u);
    EXPECT_EQ(line.substr(0, 12), "[1:1000:2] m");
}

// ---- The built engine, its lines caught at /dev/log ----

// Runs `child` in a new process with a private mount namespace in which
// `devices` (a directory of the test's) is bound over /dev, holding bind
// mounts of the real /dev/null, /dev/zero, /dev/random and /dev/urandom.
// Returns the child's exit status, or -1 with `why` set when this process
// may not have such a namespace.
template <typename Child>
int RunInMountNamespace(const std::string& devices, Child child, std::string* why) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *why = std::string("pipe2: ") + strerror(errno);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        auto fail = [&](const char* step) {
            std::string text = std::string(step) + ": " + strerror(errno);
            ssize_t ignored = write(report[1], text.data(), text.size());
            (void)ignored;
            _exit(125);
        };
        if (unshare(CLONE_NEWNS) != 0) {
            fail("unshare(CLONE_NEWNS)");
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail("making / private");
        }
        for (const char* name : {"null", "zero", "random", "urandom"}) {
            std::string target = devices + "/" + name;
            int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0600);
            close(fd);
            if (mount(("/dev/" + std::string(name)).c_str(), target.c_str(), nullptr, MS_BIND,
                      nullptr) != 0) {
                fail("binding a device file");
            }
        }
        if (mount(devices.c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            fail("binding the test's /dev");
        }
        close(report[1]);
        child();
        _exit(126);
    }
    close(report[1]);
    char text[256] = {};
    ssize_t got = read(report[0], text, sizeof text - 1);
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got > 0) {
        *why = text;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class AlertSyslogRunTest : public EngineRunTest {};

TEST_F(AlertSyslogRunTest, LinesReachTheSystemLogSocket) {
    std::string devices = dir_.MakeDir("dev");
    int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = devices + "/log";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << strerror(errno);

    Bytes arp_truncated = PacketBuilder().Ethernet({.type = 0x0806}).Raw(Bytes(9, 1)).Build();
    std::vector<Bytes> frames = {
        PacketBuilder().Ethernet().Ipv4().Tcp({.destination_port = 80}).Payload("GET /").Build(),
        PacketBuilder().Ethernet().Ipv4().Udp({.destination_port = 53}).Payload("q").Build(),
        PacketBuilder().Ethernet().Ipv4().Icmp().Payload("ping").Build(),
        arp_truncated,
    };
    std::string config =
        "output alert_syslog: LOG_LOCAL3|LOG_ALERT\n"
        "config classification: misc-activity,Misc activity,3\n"
        "alert tcp any any -> any 80 (msg:\"tcp to web\"; classtype:misc-activity; sid:1001; "
        "rev:4;)\n"
        "alert udp any any -> any 53 (msg:\"udp to dns\"; priority:0; sid:1002;)\n"
        "alert icmp any any -> any any (msg:\"ping\"; priority:2; sid:1003;)\n";
    std::vector<std::string> args = RunArgs(frames, config, {"-q", "-I"});
    args.insert(args.begin(), velto_test::VeltoBinary());
    std::string out = dir_.PathOf("velto.out");
    std::string why;
    int status = RunInMountNamespace(
        devices,
        [&] {
            int fd = open(out.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            setenv("TZ", "UTC", 1);
            execv(argv[0], argv.data());
        },
        &why);
    if (status == -1) {
        close(listener);
        GTEST_SKIP() << "no private mount namespace to bind /dev/log in: " << why;
    }
    ASSERT_EQ(status, 0) << velto_test::ReadFile(out);
    std::vector<std::string> messages;
    char buffer[2048];
    for (ssize_t got; (got = recv(listener, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        std::string line(buffer, static_cast<size_t>(got));
        ASSERT_EQ(line.substr(0, 5), "<153>") << line;
        size_t text = line.find("velto: ");
        ASSERT_NE(text, std::string::npos) << line;
        messages.push_back(line.substr(text + 7));
    }
    close(listener);
    std::vector<std::string> expected = {
        "[1:1001:4] tcp to web [Classification: Misc activity] [Priority: 3] <[reading from a "
        "file]> "
        "{TCP} 10.0.0.1:1024 -> 10.0.0.2:80",
        "[1:1002:0] udp to dns <[reading from a file]> {UDP} 10.0.0.1:1024 -> 10.0.0.2:53",
        "[1:1003:0] ping [Priority: 2] <[reading from a file]> {ICMP} 10.0.0.1 -> 10.0.0.2",
        "(velto_decoder) WARNING: Truncated ARP!",
    };
    EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace outputs_test
