// alert_CSV: lines of a real run read back with Python's csv module and
// checked against the frames the test wrote (and against tshark's reading
// of the same capture), the fields that stay empty, rolling by size on an
// injected clock, and the argument errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kvutil/kvtext_log.h"
#include "output-plugins/text_alert_log.h"
#include "output-plugins/vpo_alert_csv.h"
#include "outputs/outputs_fixture.h"
#include "support/engine_run.h"

namespace outputs_test {
namespace {

using velto_test::EngineRunTest;
using velto_test::Lines;
using velto_test::RunPython;

using velto_test::Bytes;
using velto_test::PacketBuilder;

const std::vector<std::string> kDefaultNames = {
    "timestamp", "sig_generator", "sig_id",   "sig_rev",   "msg",    "proto",  "src",
    "srcport",   "dst",           "dstport",  "ethsrc",    "ethdst", "ethlen", "tcpflags",
    "tcpseq",    "tcpack",        "tcplen",   "tcpwindow", "ttl",    "tos",    "id",
    "dgmlen",    "iplen",         "icmptype", "icmpcode",  "icmpid", "icmpseq"};

using Row = std::map<std::string, std::string>;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The rows of a CSV file as Python's csv module reads them (backslash as
// escape, quotes never doubled), each field named after the default list.
std::vector<Row> ReadCsv(const std::string& path, const std::vector<std::string>& names) {
    const char* script =
        "import csv, sys\n"
        "with open(sys.argv[1], newline='') as f:\n"
        "    for row in csv.reader(f, escapechar='\\\\', doublequote=False, strict=True):\n"
        "        print('\\x1f'.join(row))\n";
    velto_test::RunResult result = RunPython(script, {path});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<Row> rows;
    for (const std::string& line : Lines(result.out)) {
        std::vector<std::string> fields = Split(line, '\x1f');
        EXPECT_EQ(fields.size(), names.size()) << line;
        Row row;
        for (size_t i = 0; i < fields.size() && i < names.size(); i++) {
            row[names[i]] = fields[i];
        }
        rows.push_back(row);
    }
    return rows;
}

// tshark's reading of the capture under the CSV field names it shares.
std::vector<Row> ReadWithTshark(const std::string& capture) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> fields = {
        {"src", {"ip.src"}},
        {"dst", {"ip.dst"}},
        {"srcport", {"tcp.srcport", "udp.srcport"}},
        {"dstport", {"tcp.dstport", "udp.dstport"}},
        {"ethsrc", {"eth.src"}},
        {"ethdst", {"eth.dst"}},
        {"ethlen", {"frame.len"}},
        {"tcpseq", {"tcp.seq_raw"}},
        {"tcpack", {"tcp.ack_raw"}},
        {"tcplen", {"tcp.hdr_len"}},
        {"tcpwindow", {"tcp.window_size_value"}},
        {"ttl", {"ip.ttl"}},
        {"tos", {"ip.dsfield"}},
        {"id", {"ip.id"}},
        {"dgmlen", {"ip.len"}},
        {"iplen", {"ip.hdr_len"}},
        {"icmptype", {"icmp.type"}},
        {"icmpcode", {"icmp.code"}},
        {"icmpid", {"icmp.ident"}},
        {"icmpseq", {"icmp.seq"}},
    };
    std::vector<std::string> args = {"-r", capture, "-T", "fields", "-E", "occurrence=f"};
    std::vector<std::string> names;
    for (const auto& [name, tshark_fields] : fields) {
        for (const std::string& field : tshark_fields) {
            args.insert(args.end(), {"-e", field});
            names.push_back(name);
        }
    }
    velto_test::RunResult result = velto_test::RunProgram("/usr/bin/tshark", args);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<Row> rows;
    for (const std::string& line : Lines(result.out)) {
        std::vector<std::string> values = Split(line, '\t');
        Row row;
        for (size_t i = 0; i < values.size() && i < names.size(); i++) {
            if (!values[i].empty() || row.count(names[i]) == 0) {
                row[names[i]] = values[i];
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// One spelling for a value both tools write: numbers (decimal or 0x) as
// decimal, hardware addresses as lower-case two-digit bytes.
std::string Normal(const std::string& value) {
    if (value.empty() || value.find('.') != std::string::npos) {
        return value;
    }
    if (value.find(':') != std::string::npos) {
        std::string out;
        for (const std::string& part : Split(value, ':')) {
            char byte[4];
            snprintf(byte, sizeof byte, "%02lx", strtoul(part.c_str(), nullptr, 16));
            out += (out.empty() ? "" : ":") + std::string(byte);
        }
        return out;
    }
    return std::to_string(strtoull(value.c_str(), nullptr, 0));
}

class AlertCsvRunTest : public EngineRunTest {};

TEST_F(AlertCsvRunTest, LinesParseIntoTheFieldsOfTheFrames) {
    velto_test::TcpSpec tcp{.source_port = 40000,
                            .destination_port = 80,
                            .sequence = 0x11223344,
                            .acknowledgement = 0xAABBCCDD,
                            .flags = velto_test::TCP_ACK | velto_test::TCP_PSH,
                            .window = 0x1234};
    std::vector<Bytes> frames = {
        PacketBuilder()
            .Ethernet({.destination = {0x02, 0, 0, 0, 0, 0x0B}, .source = {0x02, 0, 0, 0, 0, 0x0A}})
            .Ipv4({.source = velto_test::Ipv4Address("192.168.1.10"),
                   .destination = velto_test::Ipv4Address("192.168.1.20"),
                   .tos = 0x10,
                   .id = 4242,
                   .ttl = 99})
            .Tcp(tcp)
            .Payload("GET /etc/passwd")
            .Build(),
        PacketBuilder()
            .Ethernet()
            .Ipv4({.id = 7})
            .Udp({.source_port = 5353, .destination_port = 53})
            .Payload("dns?")
            .Build(),
        PacketBuilder().Ethernet().Ipv4({.ttl = 3}).Icmp({.id = 0x0102, .sequence = 9}).Build(),
    };
    std::string config =
        "output alert_CSV: stdout default\n"
        "alert tcp any any -> any 80 (msg:\"say \\\"hi\\\", back\\\\slash\"; sid:1001; rev:2;)\n"
        "alert udp any any -> any 53 (msg:\"udp, to dns\"; sid:1002;)\n"
        "alert icmp any any -> any any (msg:\"ping\"; sid:1003;)\n";
    velto_test::RunResult result = Run(frames, config, {"-q"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string csv = dir_.WriteFile("out.csv", result.out);
    std::vector<Row> rows = ReadCsv(csv, kDefaultNames);
    ASSERT_EQ(rows.size(), 3u) << result.out;

    Row tcp_row = {
        {"timestamp", "01/01-12:00:00.000000 "},
        {"sig_generator", "1"},
        {"sig_id", "1001"},
        {"sig_rev", "2"},
        {"msg", "say \"hi\", back\\slash"},
        {"proto", "TCP"},
        {"src", "192.168.1.10"},
        {"srcport", "40000"},
        {"dst", "192.168.1.20"},
        {"dstport", "80"},
        {"ethsrc", "2:0:0:0:0:A"},
        {"ethdst", "2:0:0:0:0:B"},
        {"ethlen", "0x45"},
        {"tcpflags", "***AP***"},
        {"tcpseq", "0x11223344"},
        {"tcpack", "0xAABBCCDD"},
        {"tcplen", "20"},
        {"tcpwindow", "0x1234"},
        {"ttl", "99"},
        {"tos", "16"},
        {"id", "4242"},
        {"dgmlen", "55"},
        {"iplen", "20"},
        {"icmptype", ""},
        {"icmpcode", ""},
        {"icmpid", ""},
        {"icmpseq", ""},
    };
    EXPECT_EQ(rows[0], tcp_row);
    EXPECT_EQ(rows[1]["msg"], "udp, to dns");
    EXPECT_EQ(rows[1]["proto"], "UDP");
    EXPECT_EQ(rows[1]["srcport"], "5353");
    EXPECT_EQ(rows[1]["tcpflags"] + rows[1]["tcpseq"] + rows[1]["icmptype"], "");
    EXPECT_EQ(rows[1]["timestamp"], "01/01-12:00:01.000001 ");
    // ICMP: empty ports and TCP fields, filled ICMP fields.
    for (const char* empty :
         {"srcport", "dstport", "tcpflags", "tcpseq", "tcpack", "tcplen", "tcpwindow"}) {
        EXPECT_EQ(rows[2][empty], "") << empty;
    }
    EXPECT_EQ(rows[2]["proto"], "ICMP");
    EXPECT_EQ(rows[2]["icmptype"], "8");
    EXPECT_EQ(rows[2]["icmpcode"], "0");
    EXPECT_EQ(rows[2]["icmpid"], "258");
    EXPECT_EQ(rows[2]["icmpseq"], "9");

    // Second opinion: every field tshark also reads agrees.
    std::vector<Row> tshark = ReadWithTshark(dir_.PathOf("input.pcap"));
    ASSERT_EQ(tshark.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(tshark[i].size(), 20u);
        for (const auto& [name, value] : tshark[i]) {
            EXPECT_EQ(Normal(rows[i][name]), Normal(value)) << "row " << i << " field " << name;
        }
    }
}

TEST_F(AlertCsvRunTest, FileArgumentAloneUsesTheDefaultFieldsInTheLogDirectory) {
    Bytes udp = PacketBuilder().Ethernet().Ipv4().Udp().Payload("x").Build();
    velto_test::RunResult result = Run(
        {udp}, "output alert_CSV: alerts.csv\nalert udp any any -> any any (msg:\"m\"; sid:5;)\n",
        {"-q"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<Row> rows = ReadCsv(dir_.PathOf("alerts.csv"), kDefaultNames);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["sig_id"], "5");
    EXPECT_EQ(rows[0]["proto"], "UDP");
}

// ---- In process ----

time_t fake_now = 1000;
time_t FakeClock(time_t* out) {
    if (out != nullptr) {
        *out = fake_now;
    }
    return fake_now;
}

class AlertCsvTest : public OutputsTest {
  protected:
    void TearDown() override {
        alert_file_clock = time;
        OutputsTest::TearDown();
    }

    // Lines written to standard output for one alert under `args`.
    std::string Line(const std::string& args, Packet* packet, const char* message,
                     AlertEvent* event) {
        std::string text = args;
        AlertCSVInit(text.data());
        void* context = LastAlertContext();
        testing::internal::CaptureStdout();
        AlertCSV(packet, const_cast<char*>(message), context, event);
        std::string out = testing::internal::GetCapturedStdout();
        AlertCSVCleanExit(0, context);
        ForgetRegisteredOutputs();
        return out;
    }

    AlertEvent event_{1, 7, 1, 0, 3, 1, 1, 0, 0};
};

TEST_F(AlertCsvTest, FieldsThatApplyAndFieldsLeftEmpty) {
    DecodedFrame tcp = Decode(TcpFrame());
    Bytes short_icmp_frame = PacketBuilder()
                                 .Ethernet()
                                 .Ipv4({.protocol = 1})
                                 .Payload(Bytes{30, 4, 0, 0})  // 4 ICMP bytes only
                                 .Build();
    DecodedFrame short_icmp = Decode(short_icmp_frame);
    ASSERT_NE(short_icmp.packet->icmp_header, nullptr);
    struct Case {
        const char* args;
        Packet* packet;
        const char* message;
        AlertEvent* event;
        const char* line;
    };
    const Case cases[] = {
        {"stdout msg,sig_id", tcp.packet.get(), "say \"hi\" \\o/", &event_,
         "\"say \\\"hi\\\" \\\\o/\",7\n"},
        {"stdout trheader,ethtype,udplength,proto", tcp.packet.get(), "m", &event_,
         ",0x800,,TCP\n"},
        {"stdout sig_id,msg,nosuchfield,SIG_REV", tcp.packet.get(), nullptr, nullptr, ",,,\n"},
        {"stdout icmptype,icmpcode,icmpid,icmpseq", short_icmp.packet.get(), "m", &event_,
         "30,4,,\n"},
        {"stdout msg", nullptr, "no packet", &event_, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Line(c.args, c.packet, c.message, c.event), c.line);
    }
    DecodedFrame udp = Decode(UdpFrame("abc"));
    EXPECT_EQ(Line("stdout udplength,srcport,dstport", udp.packet.get(), "m", &event_),
              "11,1024,53\n");
}

TEST_F(AlertCsvTest, FileRollsAtItsLimitAndStandardOutputNever) {
    alert_file_clock = FakeClock;
    fake_now = 1000;
    std::string path = log_dir_ + "/alert.csv";
    std::string args = path + " default 1K";
    AlertCSVInit(args.data());
    auto* context = static_cast<AlertCsvContext*>(LastAlertContext());
    EXPECT_EQ(context->log->limit, 4096u) << "the limit is raised to the buffer";
    DecodedFrame tcp = Decode(TcpFrame());
    constexpr int kAlerts = 60;
    for (int i = 0; i < kAlerts; i++) {
        std::string message = "alert " + std::to_string(i);
        AlertCSV(tcp.packet.get(), message.data(), context, &event_);
    }
    AlertCSVCleanExit(0, context);
    ForgetRegisteredOutputs();
    // Every roll of the one second gets a name of its own; in name order the
    // files hold the lines in order, none past the limit.
    auto files = FilesIn(log_dir_);
    ASSERT_GE(files.size(), 3u);
    EXPECT_EQ(files[0].first, "alert.csv");
    EXPECT_EQ(files[1].first, "alert.csv.1000");
    EXPECT_EQ(files[2].first, "alert.csv.1000.000001");
    std::string all;
    for (size_t i = 1; i < files.size(); i++) {
        EXPECT_LE(files[i].second.size(), 4096u) << files[i].first;
        all += files[i].second;
    }
    all += files[0].second;
    std::vector<std::string> lines = Lines(all);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kAlerts));
    for (int i = 0; i < kAlerts; i++) {
        EXPECT_NE(lines[i].find("\"alert " + std::to_string(i) + "\""), std::string::npos)
            << lines[i];
    }

    char stdout_args[] = "stdout default 1K";
    AlertCSVInit(stdout_args);
    context = static_cast<AlertCsvContext*>(LastAlertContext());
    testing::internal::CaptureStdout();
    for (int i = 0; i < kAlerts; i++) {
        fake_now++;
        AlertCSV(tcp.packet.get(), const_cast<char*>("to stdout"), context, &event_);
    }
    std::string out = testing::internal::GetCapturedStdout();
    AlertCSVCleanExit(0, context);
    EXPECT_EQ(Lines(out).size(), static_cast<size_t>(kAlerts));
    EXPECT_EQ(FilesIn(log_dir_).size(), files.size());
}

TEST_F(AlertCsvTest, WithoutArgumentsAlertCsvInTheLogDirectory) {
    AlertCSVInit(nullptr);
    void* context = LastAlertContext();
    DecodedFrame udp = Decode(UdpFrame());
    AlertCSV(udp.packet.get(), const_cast<char*>("m"), context, &event_);
    AlertCSVCleanExit(0, context);
    std::vector<std::string> fields =
        Split(Lines(velto_test::ReadFile(log_dir_ + "/alert.csv"))[0], ',');
    EXPECT_EQ(fields.size(), kDefaultNames.size());
}

TEST_F(AlertCsvTest, ArgumentErrorsAreFatal) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"alerts.csv default nodigits", "alert_csv error in .*\\(0\\): nodigits"},
        {"alerts.csv default -5", "alert_csv error in .*: -5"},
        {"alerts.csv default 99999999999999999999999", "alert_csv error in .*: 9+"},
        {"alerts.csv default 4G", "alert_csv error in .*: 4G"},
        {"alerts.csv default 1K extra", "alert_csv: error in .*\\(0\\): extra"},
        {"alerts.csv default 1K extra words", "alert_csv: error in .*: extra words"},
        {"../alerts.csv", "file definition contains"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        EXPECT_EXIT(AlertCSVInit(args.data()), testing::ExitedWithCode(1), c.message);
    }
}

}  // namespace
}  // namespace outputs_test
