// The database output's SQL layer against the private server, in process:
// results are always released, a lost connection is tried again at once
// outside an event and never inside one, and values stay values.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "database/database_fixture.h"
#include "output-plugins/database_sql.h"
#include "output-plugins/vpo_database.h"

namespace database_test {
namespace {

std::vector<std::string> statements_seen;

void RecordStatement(DatabaseConnection*, const char* sql) {
    statements_seen.emplace_back(sql);
}

class DatabaseSqlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = SharedServer();
        if (server_ == nullptr) {
            GTEST_SKIP() << "MariaDB server not available: " << ServerAbsentReason();
        }
        db_ = server_->NewDatabase();
        context_ = outputs_.Declare(server_->OutputArgs(db_));
        outputs_.Connect();
        connection_ = &context_->connection;
        statements_seen.clear();
        database_statement_observer = RecordStatement;
    }
    void TearDown() override { database_statement_observer = nullptr; }

    MariaDbServer* server_ = nullptr;
    std::string db_;
    InProcessOutputs outputs_;
    DatabaseContext* context_ = nullptr;
    DatabaseConnection* connection_ = nullptr;
};

TEST_F(DatabaseSqlTest, SelectIntReleasesEveryResultSoLaterStatementsRun) {
    server_->Query(db_,
                   "INSERT INTO sensor (hostname, interface, detail, encoding) VALUES "
                   "('a', 'x', 1, 0), ('b', 'x', 1, 0), ('c', 'x', 1, 0)");
    // Non-zero answers with rows left unread, a zero answer, no row, a
    // failing query: each leaves the connection ready.
    EXPECT_EQ(DatabaseSelectInt(connection_,
                                "SELECT sid FROM sensor WHERE interface = ? ORDER BY sid DESC",
                                {DatabaseText("x")}),
              4u);
    EXPECT_EQ(DatabaseSelectInt(connection_, "SELECT last_cid FROM sensor ORDER BY sid"), 0u);
    EXPECT_EQ(DatabaseSelectInt(connection_, "SELECT sid FROM sensor WHERE sid = ?",
                                {DatabaseNumber(99)}),
              0u);
    EXPECT_EQ(DatabaseSelectInt(connection_, "SELECT sid FROM no_such_table"), 0u);
    EXPECT_EQ(DatabaseUpdateLastCid(connection_, 2, 77), 1);
    EXPECT_EQ(DatabaseSelectInt(connection_, "SELECT last_cid FROM sensor WHERE sid = ?",
                                {DatabaseNumber(2)}),
              77u);
}

TEST_F(DatabaseSqlTest, TextsAreBoundAsValuesWhateverTheyHold) {
    const std::string texts[] = {
        "it's",
        "back\\slash",
        "'; DROP TABLE sensor; --",
        std::string("nul\0byte", 8),
        "\xC3\x28 not UTF-8",
        "\x1A\r\n\t",
    };
    for (const std::string& text : texts) {
        ASSERT_EQ(DatabaseExecute(connection_,
                                  "INSERT INTO sensor (hostname, interface, detail, encoding) "
                                  "VALUES (?, ?, 1, 0)",
                                  {DatabaseText(text.data(), text.size()), DatabaseText("x")}),
                  1)
            << text;
        uint32_t sid = DatabaseSelectInt(connection_, "SELECT sid FROM sensor WHERE hostname = ?",
                                         {DatabaseText(text.data(), text.size())});
        EXPECT_NE(sid, 0u) << text;
        EXPECT_EQ(server_->Query(db_, "SELECT LENGTH(hostname) FROM sensor WHERE sid = " +
                                          std::to_string(sid)),
                  std::to_string(text.size()) + "\n");
    }
    EXPECT_EQ(server_->Query(db_, "SELECT COUNT(*) FROM sensor"), "7\n");
}

// KILL from another session, and wait until the server has let go of the
// connection, so that the next statement surely finds it gone.
void Kill(MariaDbServer* server, unsigned long id) {
    server->Query("", "KILL " + std::to_string(id));
    for (int i = 0; i < 200; i++) {
        std::string left =
            server->Query("", "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                                  std::to_string(id));
        if (left == "0\n") {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "connection " << id << " was not closed";
}

TEST_F(DatabaseSqlTest, OutsideAnEventALostConnectionIsTriedAgainOnANewOne) {
    // A statement prepared on the first connection, used again on the next.
    ASSERT_EQ(DatabaseUpdateLastCid(connection_, 1, 5), 1);
    unsigned long before = DatabaseConnectionId(connection_);
    Kill(server_, before);
    statements_seen.clear();
    EXPECT_EQ(DatabaseUpdateLastCid(connection_, 1, 6), 1);
    EXPECT_NE(DatabaseConnectionId(connection_), before);
    EXPECT_EQ(statements_seen.size(), 2u);
    EXPECT_EQ(DatabaseSelectInt(connection_, "SELECT last_cid FROM sensor WHERE sid = ?",
                                {DatabaseNumber(1)}),
              6u);
}

// Inside an event's transaction the library does not re-establish a lost
// connection on its own either: the statement fails, once.
TEST_F(DatabaseSqlTest, InsideAnEventAFailureIsNotTriedAgain) {
    connection_->in_event = 1;
    ASSERT_EQ(DatabaseExecute(connection_, "BEGIN"), 1);
    ASSERT_EQ(DatabaseUpdateLastCid(connection_, 1, 5), 1);
    Kill(server_, DatabaseConnectionId(connection_));
    statements_seen.clear();
    EXPECT_EQ(DatabaseUpdateLastCid(connection_, 1, 6), 0);
    EXPECT_EQ(statements_seen.size(), 1u);
    // Nor is a plain statement error, on a connection that is up again.
    ASSERT_EQ(DatabaseExecute(connection_, "BEGIN"), 1);
    statements_seen.clear();
    EXPECT_EQ(DatabaseExecute(connection_, "INSERT INTO sensor (sid) VALUES (1)"), 0);
    EXPECT_EQ(statements_seen.size(), 1u);
    EXPECT_EQ(DatabaseExecute(connection_, "ROLLBACK"), 1);
    connection_->in_event = 0;
    // The killed event's update never reached the table.
    EXPECT_EQ(server_->Query(db_, "SELECT last_cid FROM sensor"), "0\n");
}

}  // namespace
}  // namespace database_test
