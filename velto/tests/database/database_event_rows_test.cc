// The database output's function in process against the private server,
// where the test must see each statement or act between two of them: the
// statements a signature costs, lookups of absent fields, events without
// packet, failures that must leave no row behind (a revoked right, a
// killed connection, a reference tag too long to store), the ICMP fields
// of short messages and masked payloads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "alert_file.h"
#include "database/database_fixture.h"
#include "detect.h"
#include "obfuscation.h"
#include "output-plugins/database_sql.h"
#include "output-plugins/vpo_database.h"
#include "signature.h"
#include "support/packet_builder.h"

namespace database_test {
namespace {

using velto_test::Bytes;
using velto_test::PacketBuilder;

// The table a statement reads or writes ("BEGIN", "COMMIT" and "ROLLBACK"
// stand for themselves).
std::string TableOf(const std::string& sql) {
    for (const char* word : {"FROM ", "INTO ", "UPDATE "}) {
        size_t at = sql.find(word);
        if (at != std::string::npos) {
            at += strlen(word);
            return sql.substr(at, sql.find_first_of(" (", at) - at);
        }
    }
    return sql;
}

std::vector<std::string> statements_seen;
MariaDbServer* kill_server = nullptr;
int kills_left = 0;

void Kill(MariaDbServer* server, unsigned long id) {
    server->Query("", "KILL " + std::to_string(id));
    for (int i = 0; i < 200; i++) {
        if (server->Query("", "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                                  std::to_string(id)) == "0\n") {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "connection " << id << " was not closed";
}

// Notes every statement; kills the connection under the iphdr insert while
// kills are left.
void ObserveStatement(DatabaseConnection* connection, const char* sql) {
    statements_seen.emplace_back(sql);
    if (kills_left > 0 && TableOf(sql) == "iphdr") {
        kills_left--;
        Kill(kill_server, DatabaseConnectionId(connection));
    }
}

// A rule with a classification and two references, for current_rule.
struct TestRule {
    ClassificationEntry classification{const_cast<char*>("bad-unknown"),
                                       const_cast<char*>("Potentially Bad Traffic"), 1, 2, nullptr};
    ReferenceSystemNode cve{const_cast<char*>("cve"), const_cast<char*>("http://cve.example/"),
                            nullptr};
    ReferenceSystemNode bugtraq{const_cast<char*>("bugtraq"), nullptr, nullptr};
    RuleReference second{const_cast<char*>("1234"), &bugtraq, nullptr};
    RuleReference first{const_cast<char*>("2000-0001"), &cve, &second};
    OptTreeNode rule{};
    TestRule() {
        rule.classification = &classification;
        rule.references = &first;
    }
};

class DatabaseEventRowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = SharedServer();
        if (server_ == nullptr) {
            GTEST_SKIP() << "MariaDB server not available: " << ServerAbsentReason();
        }
        db_ = server_->NewDatabase();
        outputs_ = std::make_unique<InProcessOutputs>();
        statements_seen.clear();
        kill_server = server_;
        kills_left = 0;
        database_statement_observer = ObserveStatement;
    }
    void TearDown() override {
        database_statement_observer = nullptr;
        current_rule = nullptr;
        obfuscation_api->resetObfuscationEntries();
        outputs_.reset();
    }

    DatabaseContext* Connect(const std::string& extra = "") {
        context_ = outputs_->Declare(server_->OutputArgs(db_, extra));
        outputs_->Connect();
        statements_seen.clear();
        return context_;
    }

    // One event through the output function; the statements it ran, by
    // table.
    std::map<std::string, int> Alert(Packet* packet, const char* message, AlertEvent event) {
        statements_seen.clear();
        Database(packet, const_cast<char*>(message), context_, &event);
        std::map<std::string, int> counts;
        for (const std::string& sql : statements_seen) {
            counts[TableOf(sql)]++;
        }
        return counts;
    }

    std::string Query(const std::string& sql) { return server_->Query(db_, sql); }

    // Rows of every table that an event writes, for one event id.
    std::string RowsOf(uint32_t cid) {
        std::string id = std::to_string(cid);
        std::string counts;
        for (const char* table : {"event", "iphdr", "tcphdr", "udphdr", "icmphdr", "opt", "data"}) {
            counts += Query(std::string("SELECT COUNT(*) FROM ") + table + " WHERE cid = " + id)
                          .substr(0, 1);
        }
        return counts;
    }

    MariaDbServer* server_ = nullptr;
    std::string db_;
    std::unique_ptr<InProcessOutputs> outputs_;
    DatabaseContext* context_ = nullptr;
};

Bytes TcpFrame(const std::string& payload = "GET /attack") {
    return PacketBuilder()
        .Ethernet()
        .Ipv4()
        .Tcp({.flags = velto_test::TCP_ACK | velto_test::TCP_PSH,
              .options = {0x02, 0x04, 0x05, 0xB4}})
        .Payload(payload)
        .Build();
}

constexpr AlertEvent kEvent{1, 1000, 3, 0, 2, 0, 0, 0, 0};

// A known signature costs one lookup; a new one looks its class, itself and
// each reference up, creates what is missing once and reuses it after.
TEST_F(DatabaseEventRowsTest, StatementsPerSignatureMatchTheLookupsAndInsertsNeeded) {
    Connect();
    TestRule rule;
    current_rule = &rule.rule;
    using Counts = std::map<std::string, int>;
    // Everything new: the class and the signature take a lookup, an insert
    // and a second lookup each; so do each reference's system and tag, then
    // the signature's reference row.
    EXPECT_EQ(Alert(nullptr, "new rule", kEvent), (Counts{{"BEGIN", 1},
                                                          {"signature", 3},
                                                          {"sig_class", 3},
                                                          {"reference_system", 6},
                                                          {"reference", 6},
                                                          {"sig_reference", 2},
                                                          {"event", 1},
                                                          {"COMMIT", 1}}));
    EXPECT_EQ(Alert(nullptr, "new rule", kEvent),
              (Counts{{"BEGIN", 1}, {"signature", 1}, {"event", 1}, {"COMMIT", 1}}));
    // Another signature with the same class and references finds them.
    EXPECT_EQ(Alert(nullptr, "another rule", kEvent), (Counts{{"BEGIN", 1},
                                                              {"signature", 3},
                                                              {"sig_class", 1},
                                                              {"reference_system", 2},
                                                              {"reference", 2},
                                                              {"sig_reference", 2},
                                                              {"event", 1},
                                                              {"COMMIT", 1}}));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM sig_class"), "1\n");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM reference_system"), "2\n");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM reference"), "2\n");
    EXPECT_EQ(Query("SELECT sig_id, ref_seq, ref_id FROM sig_reference ORDER BY sig_id, ref_seq"),
              "1\t1\t1\n1\t2\t2\n2\t1\t1\n2\t2\t2\n");
    EXPECT_EQ(Query("SELECT cid, signature FROM event ORDER BY cid"), "1\t1\n2\t1\n3\t2\n");
}

// Fields an event lacks are looked up with IS NULL and stored as NULL; an
// alert without packet writes the signature and an event row stamped now.
TEST_F(DatabaseEventRowsTest, AbsentFieldsAreNullAndAnEventWithoutPacketIsStampedNow) {
    setenv("TZ", "UTC", 1);
    tzset();
    Connect();
    Alert(nullptr, "generator only", AlertEvent{1, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::string lookup =
        "SELECT sig_id   FROM signature  WHERE sig_name = ?    AND sig_rev IS NULL    AND sig_sid "
        "IS NULL    AND sig_gid = ? ";
    int lookups = 0;
    for (const std::string& sql : statements_seen) {
        lookups += sql == lookup;
    }
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(Query("SELECT sig_name, CONCAT_WS(',', sig_class_id, sig_priority, sig_rev, "
                    "sig_sid), sig_gid FROM signature"),
              "generator only\t\t1\n");
    EXPECT_EQ(Query("SELECT ABS(TIMESTAMPDIFF(SECOND, timestamp, UTC_TIMESTAMP())) < 120 FROM "
                    "event"),
              "1\n");
    EXPECT_EQ(RowsOf(1), "1000000");
    unsetenv("TZ");
    tzset();
}

// A failing header insert rolls the whole event back, its new signature
// included; its id is a gap and the next event takes the one after.
TEST_F(DatabaseEventRowsTest, AFailedRowRollsTheWholeEventBackAndItsIdIsAGap) {
    Connect();
    TestRule rule;
    current_rule = &rule.rule;
    DecodedFrame frame = Decode(TcpFrame());
    server_->Query(db_, "REVOKE INSERT ON TABLE iphdr FROM 'velto'@'127.0.0.1'");
    testing::internal::CaptureStderr();
    std::map<std::string, int> counts = Alert(frame.packet.get(), "web attack", kEvent);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(counts["ROLLBACK"], 1);
    EXPECT_EQ(counts["COMMIT"], 0);
    EXPECT_NE(err.find("INSERT command denied"), std::string::npos) << err;
    EXPECT_NE(err.find("database: event 1 of sensor 1 was rolled back and is not stored\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(RowsOf(1), "0000000");
    EXPECT_EQ(Query("SELECT (SELECT COUNT(*) FROM signature) + (SELECT COUNT(*) FROM sig_class) + "
                    "(SELECT COUNT(*) FROM reference) + (SELECT COUNT(*) FROM sig_reference)"),
              "0\n");
    server_->Query(db_, "GRANT INSERT ON TABLE iphdr TO 'velto'@'127.0.0.1'");
    Alert(frame.packet.get(), "web attack", kEvent);
    EXPECT_EQ(Query("SELECT cid FROM event"), "2\n");
    EXPECT_EQ(RowsOf(2), "1110011");
    EXPECT_EQ(context_->sensor->cid, 3u);
}

// A connection killed between two statements of an event: the event is
// rolled back and, on the connection the library re-established, written
// once more from BEGIN; killed again, it is left out whole.  Either way no
// event is half-written and later events are stored.
TEST_F(DatabaseEventRowsTest, AKilledConnectionLeavesNoHalfEventAndLaterEventsAreStored) {
    struct Case {
        int kills;
        const char* first_rows;  // RowsOf(1) afterwards
        const char* signatures;
    };
    const Case cases[] = {{1, "1110011", "1\n"}, {2, "0000000", "0\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kills);
        db_ = server_->NewDatabase();
        outputs_.reset();  // the old configuration goes before the new one is in force
        outputs_ = std::make_unique<InProcessOutputs>();
        Connect();
        TestRule rule;
        current_rule = &rule.rule;
        DecodedFrame frame = Decode(TcpFrame());
        kills_left = c.kills;
        std::map<std::string, int> counts = Alert(frame.packet.get(), "web attack", kEvent);
        EXPECT_EQ(kills_left, 0);
        EXPECT_EQ(counts["BEGIN"], 2);  // the event and its one replay
        EXPECT_EQ(RowsOf(1), c.first_rows);
        EXPECT_EQ(Query("SELECT COUNT(*) FROM signature"), c.signatures);
        Alert(frame.packet.get(), "web attack", kEvent);
        EXPECT_EQ(RowsOf(2), "1110011");
        EXPECT_EQ(Query("SELECT COUNT(*) FROM signature"), "1\n");
        current_rule = nullptr;
    }
}

// A reference tag of 100 characters or more cannot be stored: the event
// is rolled back (its signature rows with it) and keeps its id for the
// next event, which is stored alone.
TEST_F(DatabaseEventRowsTest, AnUnstorableReferenceTagRollsBackWithoutTakingAnId) {
    Connect();
    TestRule rule;
    std::string tag(100, 't');
    rule.second.id = tag.data();
    current_rule = &rule.rule;
    testing::internal::CaptureStderr();
    std::map<std::string, int> counts = Alert(nullptr, "long tag", kEvent);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Database: Unable to construct query - output error or truncation\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(counts["ROLLBACK"], 1);
    EXPECT_EQ(context_->sensor->cid, 1u);
    current_rule = nullptr;
    Alert(nullptr, "plain", kEvent);
    EXPECT_EQ(Query("SELECT e.cid, s.sig_name FROM event e JOIN signature s ON s.sig_id = "
                    "e.signature"),
              "1\tplain\n");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM signature"), "1\n");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM sig_class"), "0\n");
}

// The ICMP identifier and sequence exist only in messages of 8 bytes or
// more; a 4-byte message (the frame in a buffer of its exact size) stores
// NULL for both.
TEST_F(DatabaseEventRowsTest, ShortIcmpMessagesStoreNoIdentifierOrSequence) {
    Connect();
    Bytes message = {1, 0, 0, 0};  // an unassigned type, checksum below
    uint16_t sum = velto_test::InternetChecksum(message.data(), message.size());
    message[2] = static_cast<uint8_t>(sum >> 8);
    message[3] = static_cast<uint8_t>(sum);
    DecodedFrame frame =
        Decode(PacketBuilder().Ethernet().Ipv4({.protocol = 1}).Raw(message).Build());
    ASSERT_NE(frame.packet->icmp_header, nullptr);
    Alert(frame.packet.get(), "short icmp", kEvent);
    EXPECT_EQ(Query("SELECT icmp_type, icmp_code, icmp_csum, icmp_id, icmp_seq FROM icmphdr"),
              "1\t0\t" + std::to_string(sum) + "\tNULL\tNULL\n");
}

// Payload bytes the obfuscation map marks are stored masked; a payload too
// long to mask is left out, the rest of the event stored.
TEST_F(DatabaseEventRowsTest, MaskedPayloadsAreStoredMaskedOrNotAtAll) {
    Connect();
    DecodedFrame frame = Decode(TcpFrame("secret data"));
    ASSERT_EQ(obfuscation_api->addObfuscationEntry(frame.packet.get(), 0, 6, 'X'), OBF_ADDED);
    Alert(frame.packet.get(), "masked", kEvent);
    EXPECT_EQ(Query("SELECT UNHEX(data_payload) FROM data WHERE cid = 1"), "XXXXXX data\n");
    obfuscation_api->resetObfuscationEntries();

    DecodedFrame large = Decode(TcpFrame(std::string(65491, 'a')));
    ASSERT_EQ(large.packet->payload_size, 65491);
    ASSERT_EQ(obfuscation_api->addObfuscationEntry(large.packet.get(), 0, 6, 'X'), OBF_ADDED);
    Alert(large.packet.get(), "masked", kEvent);
    EXPECT_EQ(RowsOf(2), "1110010");
}

}  // namespace
}  // namespace database_test
