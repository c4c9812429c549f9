// The database output's event rows as a user reads them back: captures
// written by the test run through `velto -q -c FILE -r CAPTURE -l DIR`,
// the tables joined on (sid, cid) through the mariadb client and compared
// with the values the test put in its frames (tshark's checksums as a
// second opinion), for each detail level and payload encoding.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "database/database_fixture.h"
#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace database_test {
namespace {

using velto_test::Bytes;
using velto_test::Ipv4Address;
using velto_test::PacketBuilder;
using velto_test::RunResult;
using velto_test::TempDir;

constexpr uint16_t kFragmentMore = 0x2000;
constexpr uint16_t kFragmentOffset = 185;  // in 8-byte units
const Bytes kRouterAlert = {0x94, 0x04, 0x00, 0x00};
const Bytes kTcpOptions = {0x02, 0x04, 0x05, 0xB4,                     // MSS 1460
                           0x04, 0x02,                                 // SACK permitted
                           0x08, 0x0A, 1,    2,    3, 4, 5, 6, 7, 8};  // time stamps

const char kRules[] =
    "config classification: web-application-attack,Web Application Attack,1\n"
    "alert tcp any any -> any 80 (msg:\"web attack\"; content:\"attack\"; "
    "classtype:web-application-attack; reference:cve,2099-0001; reference:url,example.com/a; "
    "sid:1001; rev:2;)\n"
    "alert udp any any -> any 53 (msg:\"dns query\"; sid:1002;)\n"
    "alert icmp any any -> any any (msg:\"echo\"; itype:8; sid:1003;)\n"
    "alert ip any any -> any any (msg:\"fragment\"; fragbits:M; sid:1004;)\n";

Bytes TcpFrame() {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address("192.0.2.10"),
               .destination = Ipv4Address("198.51.100.20"),
               .tos = 0x10,
               .id = 0x1234,
               .ttl = 55})
        .Tcp({.source_port = 40000,
              .destination_port = 80,
              .sequence = 0x01020304,
              .acknowledgement = 0x0A0B0C0D,
              .flags = velto_test::TCP_ACK | velto_test::TCP_PSH,
              .window = 5840,
              .options = kTcpOptions})
        .Payload("GET /attack HTTP/1.0")
        .Build();
}

Bytes UdpFrame() {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address("192.0.2.11"), .destination = Ipv4Address("198.51.100.53")})
        .Udp({.source_port = 5353, .destination_port = 53})
        .Payload("query")
        .Build();
}

Bytes IcmpFrame() {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address("192.0.2.12"), .destination = Ipv4Address("198.51.100.1")})
        .Icmp({.type = 8, .code = 0, .id = 0x4242, .sequence = 7})
        .Payload("ping!")
        .Build();
}

Bytes FragmentFrame() {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address("192.0.2.13"),
               .destination = Ipv4Address("198.51.100.2"),
               .id = 0x9999,
               .fragment = kFragmentMore | kFragmentOffset,
               .protocol = 6,
               .options = kRouterAlert})
        .Payload("fragment data")
        .Build();
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

class DatabaseEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = SharedServer();
        if (server_ == nullptr) {
            GTEST_SKIP() << "MariaDB server not available: " << ServerAbsentReason();
        }
    }

    // Writes the frames (frame i one second after frame i - 1) and the
    // configuration, runs the engine over them into a new database.
    RunResult Run(const std::vector<Bytes>& frames, const std::string& extra,
                  const std::string& rules = kRules) {
        db_ = server_->NewDatabase();
        capture_ = dir_.PathOf("input.pcap");
        {
            velto_test::CaptureWriter writer(capture_);
            for (size_t i = 0; i < frames.size(); ++i) {
                writer.Write(frames[i], 1000 + static_cast<int64_t>(i));
            }
        }
        std::string conf = dir_.WriteFile("velto.conf", server_->OutputLine(db_, extra) + rules);
        return velto_test::RunVelto({"-q", "-c", conf, "-r", capture_, "-l", dir_.path()},
                                    {.set_env = {{"TZ", "UTC"}}});
    }

    std::string Query(const std::string& sql) { return server_->Query(db_, sql); }

    // The checksums tshark reads in each frame (IP, TCP, UDP, ICMP), as
    // decimal numbers ("" where the frame has no such header).
    std::vector<std::vector<std::string>> TsharkChecksums() {
        RunResult result = velto_test::RunProgram(
            "/usr/bin/env", {"HOME=" + dir_.path(), "XDG_CONFIG_HOME=" + dir_.path(), "tshark",
                             "-n", "-r", capture_, "-T", "fields", "-e", "ip.checksum", "-e",
                             "tcp.checksum", "-e", "udp.checksum", "-e", "icmp.checksum"});
        std::vector<std::vector<std::string>> frames;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream columns(line);
            for (std::string field; std::getline(columns, field, '\t');) {
                fields.push_back(field.empty() ? ""
                                               : std::to_string(std::stoul(field, nullptr, 0)));
            }
            fields.resize(4);
            frames.push_back(fields);
        }
        return frames;
    }

    MariaDbServer* server_ = nullptr;
    TempDir dir_;
    std::string db_;
    std::string capture_;
};

TEST_F(DatabaseEventsTest, FullDetailRowsHoldWhatTheFramesCarried) {
    RunResult result =
        Run({TcpFrame(), UdpFrame(), IcmpFrame(), FragmentFrame()}, "detail=full encoding=hex");
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::vector<std::string>> sums = TsharkChecksums();
    ASSERT_EQ(sums.size(), 4u);
    EXPECT_EQ(Query("SELECT e.cid, s.sig_name, s.sig_sid, s.sig_rev, e.timestamp FROM event e "
                    "JOIN signature s ON s.sig_id = e.signature ORDER BY e.cid"),
              "1\tweb attack\t1001\t2\t1970-01-01 00:16:40\n"
              "2\tdns query\t1002\tNULL\t1970-01-01 00:16:41\n"
              "3\techo\t1003\tNULL\t1970-01-01 00:16:42\n"
              "4\tfragment\t1004\tNULL\t1970-01-01 00:16:43\n");
    EXPECT_EQ(Query("SELECT i.cid, INET_NTOA(i.ip_src), INET_NTOA(i.ip_dst), ip_ver, ip_hlen, "
                    "ip_tos, ip_len, ip_id, ip_flags, ip_off, ip_ttl, ip_proto, ip_csum FROM event "
                    "e JOIN iphdr i ON i.sid = e.sid AND i.cid = e.cid ORDER BY i.cid"),
              "1\t192.0.2.10\t198.51.100.20\t4\t5\t16\t76\t4660\t0\t0\t55\t6\t" + sums[0][0] +
                  "\n"
                  "2\t192.0.2.11\t198.51.100.53\t4\t5\t0\t33\t1\t0\t0\t64\t17\t" +
                  sums[1][0] +
                  "\n"
                  "3\t192.0.2.12\t198.51.100.1\t4\t5\t0\t33\t1\t0\t0\t64\t1\t" +
                  sums[2][0] +
                  "\n"
                  "4\t192.0.2.13\t198.51.100.2\t4\t6\t0\t37\t39321\t1\t185\t64\t6\t" +
                  sums[3][0] + "\n");
    EXPECT_EQ(Query("SELECT cid, tcp_sport, tcp_dport, tcp_seq, tcp_ack, tcp_off, tcp_res, "
                    "tcp_flags, tcp_win, tcp_csum, tcp_urp FROM tcphdr"),
              "1\t40000\t80\t16909060\t168496141\t9\t0\t24\t5840\t" + sums[0][1] + "\t0\n");
    EXPECT_EQ(Query("SELECT cid, udp_sport, udp_dport, udp_len, udp_csum FROM udphdr"),
              "2\t5353\t53\t13\t" + sums[1][2] + "\n");
    EXPECT_EQ(Query("SELECT cid, icmp_type, icmp_code, icmp_csum, icmp_id, icmp_seq FROM icmphdr"),
              "3\t8\t0\t" + sums[2][3] + "\t16962\t7\n");
    EXPECT_EQ(Query("SELECT cid, optid, opt_proto, opt_code, opt_len, opt_data FROM opt ORDER BY "
                    "cid, opt_proto, optid"),
              "1\t0\t6\t2\t2\t05B4\n"
              "1\t1\t6\t4\t0\t\n"
              "1\t2\t6\t8\t8\t0102030405060708\n"
              "4\t0\t0\t148\t2\t0000\n");
    EXPECT_EQ(Query("SELECT cid, data_payload FROM data ORDER BY cid"),
              "1\t" + Hex("GET /attack HTTP/1.0") + "\n2\t" + Hex("query") + "\n3\t" +
                  Hex("ping!") + "\n4\t" + Hex("fragment data") + "\n");
    // The fragment has no transport row; every row belongs to an event.
    EXPECT_EQ(Query("SELECT (SELECT COUNT(*) FROM tcphdr WHERE cid = 4) + (SELECT COUNT(*) FROM "
                    "udphdr WHERE cid = 4) + (SELECT COUNT(*) FROM icmphdr WHERE cid = 4)"),
              "0\n");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM iphdr i LEFT JOIN event e ON e.sid = i.sid AND e.cid = "
                    "i.cid WHERE e.cid IS NULL"),
              "0\n");
    // The rule's class and references, each stored once.
    EXPECT_EQ(Query("SELECT c.sig_class_name, s.sig_priority, s.sig_gid FROM signature s JOIN "
                    "sig_class c ON c.sig_class_id = s.sig_class_id"),
              "web-application-attack\t1\t1\n");
    EXPECT_EQ(Query("SELECT r.ref_seq, y.ref_system_name, f.ref_tag FROM sig_reference r JOIN "
                    "reference f ON f.ref_id = r.ref_id JOIN reference_system y ON "
                    "y.ref_system_id = f.ref_system_id ORDER BY r.ref_seq"),
              "1\turl\texample.com/a\n2\tcve\t2099-0001\n");
    EXPECT_EQ(Query("SELECT last_cid FROM sensor"), "4\n");
}

TEST_F(DatabaseEventsTest, FastDetailKeepsOnlyTheShortHeaderRows) {
    RunResult result = Run({TcpFrame(), UdpFrame(), IcmpFrame(), FragmentFrame()}, "detail=fast");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Query("SELECT cid, INET_NTOA(ip_src), INET_NTOA(ip_dst), ip_proto, "
                    "CONCAT_WS(',', ip_ver, ip_hlen, ip_tos, ip_len, ip_id, ip_flags, ip_off, "
                    "ip_ttl, ip_csum) FROM iphdr ORDER BY cid"),
              "1\t192.0.2.10\t198.51.100.20\t6\t\n2\t192.0.2.11\t198.51.100.53\t17\t\n"
              "3\t192.0.2.12\t198.51.100.1\t1\t\n4\t192.0.2.13\t198.51.100.2\t6\t\n");
    EXPECT_EQ(Query("SELECT cid, tcp_sport, tcp_dport, tcp_flags, CONCAT_WS(',', tcp_seq, "
                    "tcp_ack, tcp_off, tcp_res, tcp_win, tcp_csum, tcp_urp) FROM tcphdr"),
              "1\t40000\t80\t24\t\n");
    EXPECT_EQ(Query("SELECT cid, udp_sport, udp_dport, CONCAT_WS(',', udp_len, udp_csum) FROM "
                    "udphdr"),
              "2\t5353\t53\t\n");
    EXPECT_EQ(Query("SELECT cid, icmp_type, icmp_code, CONCAT_WS(',', icmp_csum, icmp_id, "
                    "icmp_seq) FROM icmphdr"),
              "3\t8\t0\t\n");
    EXPECT_EQ(Query("SELECT (SELECT COUNT(*) FROM opt) + (SELECT COUNT(*) FROM data)"), "0\n");
}

// base64 (RFC 4648's vectors, 72-character lines), ascii (HTML escapes,
// dots for the unprintable), and a payload that the escapes make five
// times longer: every event is stored whole.
TEST_F(DatabaseEventsTest, PayloadEncodingsGiveTheirTexts) {
    const std::string rules = "alert tcp any any -> any any (msg:\"tcp\"; sid:2001;)\n";
    std::string sixty;
    for (int i = 0; i < 60; i++) {
        sixty += static_cast<char>(i);
    }
    struct Case {
        const char* encoding;
        std::vector<std::string> payloads;
        std::string expected;  // "cid<TAB>text" lines, newlines shown as '|'
    };
    const Case cases[] = {
        {"base64",
         {"f", "fo", "foo", "foob", "fooba", "foobar", sixty},
         "1\tZg==\n2\tZm8=\n3\tZm9v\n4\tZm9vYg==\n5\tZm9vYmE=\n6\tZm9vYmFy\n"
         "7\tAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1|"
         "Njc4OTo7\n"},
        {"ascii",
         {std::string("a<b&c>\x01\x7F\xC3 z", 11), std::string(3000, '&')},
         "1\ta&lt;b&amp;c&gt;... z\n2\t" + std::string(60, '-') + "\n"},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> frames;
        for (const std::string& payload : c.payloads) {
            frames.push_back(PacketBuilder().Ethernet().Ipv4().Tcp().Payload(payload).Build());
        }
        RunResult result = Run(frames, std::string("encoding=") + c.encoding, rules);
        ASSERT_EQ(result.status, 0) << c.encoding << result.err;
        std::string shown = Query(
            "SELECT cid, IF(LENGTH(data_payload) > 1000, IF(data_payload = REPEAT('&amp;', "
            "3000), REPEAT('-', 60), 'wrong'), REPLACE(data_payload, '\\n', '|')) FROM data ORDER "
            "BY cid");
        EXPECT_EQ(shown, c.expected) << c.encoding;
        EXPECT_EQ(Query("SELECT COUNT(*) FROM event"), std::to_string(c.payloads.size()) + "\n");
    }
}

// A log and an alert output on one database number their events from one
// counter under one sensor row: an alert is also logged, so each packet
// gives two events.
TEST_F(DatabaseEventsTest, LogAndAlertOutputsShareTheSensorAndItsCounter) {
    db_ = server_->NewDatabase();
    capture_ = dir_.PathOf("input.pcap");
    {
        velto_test::CaptureWriter writer(capture_);
        writer.Write(TcpFrame(), 1000);
        writer.Write(TcpFrame(), 1001);
    }
    std::string conf = dir_.WriteFile(
        "velto.conf",
        server_->OutputLine(db_, "", "log") + server_->OutputLine(db_) +
            "alert tcp any any -> any 80 (msg:\"alerted\"; content:\"attack\"; "
            "sid:3001;)\n"
            "log tcp any any -> any 80 (msg:\"logged\"; content:\"GET\"; sid:3002;)\n");
    RunResult result = velto_test::RunVelto({"-q", "-c", conf, "-r", capture_, "-l", dir_.path()},
                                            {.set_env = {{"TZ", "UTC"}}});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Query("SELECT e.sid, e.cid, s.sig_name FROM event e JOIN signature s ON s.sig_id = "
                    "e.signature ORDER BY e.cid"),
              "1\t1\talerted\n1\t2\talerted\n1\t3\talerted\n1\t4\talerted\n");
    EXPECT_EQ(Query("SELECT sid, last_cid FROM sensor"), "1\t4\n");
}

}  // namespace
}  // namespace database_test
