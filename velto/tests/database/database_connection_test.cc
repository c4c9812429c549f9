// The database output's connection, sensor row, event-id recovery, schema
// check and shutdown against the private server: through `velto -T` and
// `velto -c FILE -r CAPTURE` as a user runs it, and in process where two
// outputs' shared records must be compared.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/database_fixture.h"
#include "output-plugins/vpo_database.h"
#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace database_test {
namespace {

using velto_test::RunResult;
using velto_test::TempDir;

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// ---- Connection, sensor row and settings ----

TEST(DatabaseConnection, TestModeReportsTheSettingsMakesOneSensorRowAndReusesIt) {
    REQUIRE_DATABASE_SERVER(server);
    std::string db = server->NewDatabase();
    TempDir dir;
    std::string jail = dir.MakeDir("jail");
    dir.MakeDir("jail/log");
    // Run from inside a jail, as the connection is made after chroot
    // (where LeakSanitizer cannot read /proc).
    std::vector<std::string> jailed = {"-t", jail, "-l", jail + "/log"};
    RunResult first = RunTestMode(dir, server->OutputLine(db), jailed,
                                  {.set_env = {{"ASAN_OPTIONS", "detect_leaks=0"}}});
    ASSERT_EQ(first.status, 0) << first.err;
    std::string port = std::to_string(server->port());
    std::vector<std::string> expected = {
        "database: compiled support for (mysql)",
        "database: configured to use mysql",
        "database: schema version = 107",
        "database:           host = 127.0.0.1",
        "database:           port = " + port,
        "database:           user = velto",
        "database:  database name = " + db,
        "database:    sensor name = t1",
        "database:      sensor id = 1",
        "database:  data encoding = hex",
        "database:   detail level = full",
        "database:     ignore_bpf = no",
        "database: using the \"alert\" facility",
        "database: Closing connection to database \"" + db + "\"",
    };
    EXPECT_EQ(DatabaseLines(first.err), expected);
    EXPECT_FALSE(Contains(first.out + first.err, server->password()));
    EXPECT_EQ(server->Query(db,
                            "SELECT sid, hostname, interface, filter IS NULL, detail, "
                            "encoding, last_cid FROM sensor"),
              "1\tt1\tNULL\t1\t1\t0\t0\n");

    RunResult second = RunTestMode(dir, server->OutputLine(db));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(Contains(second.err, "database:      sensor id = 1\n")) << second.err;
    EXPECT_EQ(server->Query(db, "SELECT COUNT(*) FROM sensor"), "1\n");
}

// The capture filter tells sensors apart unless ignore_bpf says it must not;
// the other settings always do.
TEST(DatabaseConnection, FilterDetailAndEncodingSelectTheSensorRow) {
    REQUIRE_DATABASE_SERVER(server);
    std::string db = server->NewDatabase();
    struct Run {
        std::string extra;
        std::vector<std::string> filter;
        const char* sensor_id;
    };
    const Run runs[] = {
        {"", {}, "1"},
        {"", {"udp", "port", "53"}, "2"},
        {"", {"udp", "port", "53"}, "2"},
        {"ignore_bpf=yes", {"tcp"}, "1"},
        {"detail=fast", {}, "3"},
        {"encoding=base64 detail=fast", {}, "4"},
        {"ENCODING=ascii", {}, "5"},
    };
    for (const Run& run : runs) {
        TempDir dir;
        RunResult result = RunTestMode(dir, server->OutputLine(db, run.extra), run.filter);
        ASSERT_EQ(result.status, 0) << run.extra << result.err;
        EXPECT_TRUE(
            Contains(result.err, std::string("database:      sensor id = ") + run.sensor_id + "\n"))
            << run.extra << "\n"
            << result.err;
    }
    EXPECT_EQ(server->Query(db, "SELECT sid, filter, detail, encoding FROM sensor ORDER BY sid"),
              "1\tNULL\t1\t0\n2\tudp port 53\t1\t0\n3\tNULL\t0\t0\n4\tNULL\t0\t1\n5\tNULL\t1\t2\n");
}

// Keys and words count by their beginning, in any letter case; unknown keys
// are ignored; a name made of quotes and backslashes is stored as written.
TEST(DatabaseConnection, PrefixesCaseAndQuotesInValues) {
    REQUIRE_DATABASE_SERVER(server);
    std::string db = server->NewDatabase();
    TempDir dir;
    std::string line = "output database: logfile, MySQLx, DBNAME=" + db +
                       " hostname=127.0.0.1 portnumber=" + std::to_string(server->port()) +
                       ", username=velto passwd_ignored=x PASSWORD=" + server->password() +
                       " colour=blue sensor_name=o'b\\\"r\\\\;--\n";
    RunResult result = RunTestMode(dir, line);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "database: using the \"log\" facility\n")) << result.err;
    EXPECT_TRUE(Contains(result.err, "database: configured to use mysql\n")) << result.err;
    std::string prefix = "database:    sensor name = ";
    std::string name = result.err.substr(result.err.find(prefix) + prefix.size());
    name = name.substr(0, name.find('\n'));
    EXPECT_TRUE(Contains(name, "'") && Contains(name, "\\")) << name;
    EXPECT_EQ(server->Query(db, "SELECT HEX(hostname) FROM sensor"), Hex(name) + "\n");
}

// Start-up stops at a schema or login the output cannot work with, saying
// which.
TEST(DatabaseConnection, SchemaLoginAndRightsProblemsAreFatalWithTheirReason) {
    REQUIRE_DATABASE_SERVER(server);
    struct Case {
        const char* setup;  // SQL run as root on the fresh database first
        const char* extra;  // more output keys
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"UPDATE `schema` SET vseq = 106",
         "",
         {"ERROR: database: The underlying database seems to be running an older version of\n"
          "          the DB schema (current version=106, required minimum version= 107).\n\n"}},
        {"DELETE FROM `schema`",
         "",
         {"ERROR: database: The underlying database has not been initialized correctly.  This\n"
          "          version of Velto requires version 107 of the DB schema.  Your DB\n"
          "          doesn't appear to have any records in the 'schema' table.\n"}},
        {"DROP TABLE `schema`",
         "",
         {"database: mysql_error: ", "doesn't exist\n",
          "doesn't appear to have any records in the 'schema' table.\n"}},
        {"SELECT 1",
         "password=wrong",
         {"ERROR: database: mysql_error: Access denied for user 'velto'@'127.0.0.1' (using "
          "password: YES)\n"}},
        {"REVOKE INSERT ON TABLE sensor FROM 'velto'@'127.0.0.1'",
         "",
         {"database: mysql_error: INSERT command denied",
          "database: Problem obtaining SENSOR ID (sid) from ", "->sensor\n",
          "a second SELECT reads the new id.\n"}},
    };
    for (const Case& c : cases) {
        std::string db = server->NewDatabase();
        server->Query(db, c.setup);
        TempDir dir;
        // A later password key replaces the right one.
        RunResult result = RunTestMode(dir, server->OutputLine(db, c.extra));
        EXPECT_EQ(result.status, 1) << c.setup << "\n" << result.err;
        for (const std::string& message : c.messages) {
            EXPECT_TRUE(Contains(result.err, message)) << c.setup << "\n" << result.err;
        }
    }
}

// The next event id continues after the highest stored for the sensor, and
// a last_cid that lags behind is rolled forward at start; the exit stores
// the counter's last id.
TEST(DatabaseConnection, EventIdsRecoverFromTheEventTableAndTheExitStoresTheLast) {
    REQUIRE_DATABASE_SERVER(server);
    std::string db = server->NewDatabase();
    server->Query(db,
                  "INSERT INTO sensor (hostname, interface, detail, encoding, last_cid) VALUES "
                  "('t1', 'NULL', 1, 0, 400);"
                  "INSERT INTO event (sid, cid, signature, timestamp) VALUES "
                  "(1, 17, 0, NOW()), (1, 500, 0, NOW()), (2, 900, 0, NOW())");
    TempDir dir;
    std::string capture = dir.PathOf("one.pcap");
    {
        velto_test::CaptureWriter writer(capture);
        writer.Write(velto_test::PacketBuilder()
                         .Ethernet()
                         .Ipv4()
                         .Tcp({.flags = velto_test::TCP_ACK | velto_test::TCP_PSH})
                         .Payload("attack")
                         .Build());
    }
    std::string conf = dir.WriteFile(
        "velto.conf", server->OutputLine(db) +
                          "alert tcp any any -> any any (msg:\"attack word\"; content:\"attack\"; "
                          "sid:1000001;)\n");
    RunResult result = velto_test::RunVelto({"-c", conf, "-r", capture, "-l", dir.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Contains(result.err,
                         "database: inconsistent cid information for sid=1\n"
                         "          Recovering by rolling forward the cid=500\n"))
        << result.err;
    EXPECT_TRUE(Contains(result.err, "database: Closing connection to database \"" + db + "\"\n"))
        << result.err;
    EXPECT_EQ(server->Query(db, "SELECT last_cid FROM sensor WHERE sid = 1"), "501\n");
    // The alert's event continues the sensor's ids.
    EXPECT_EQ(server->Query(db,
                            "SELECT e.cid, s.sig_name FROM event e JOIN signature s ON "
                            "s.sig_id = e.signature WHERE e.sid = 1 AND e.cid > 500"),
              "501\tattack word\n");
}

// Outputs that reach one sensor share its record and counter: a log and an
// alert output on one database do; equal sensor ids on two servers of one
// host do not, and each counter continues after its own server's events.
TEST(DatabaseConnection, OutputsShareASensorRecordOnlyOnTheSameServerAndDatabase) {
    REQUIRE_DATABASE_SERVER(server);
    std::string db = server->NewDatabase();
    {
        InProcessOutputs outputs;
        DatabaseContext* log = outputs.Declare(server->OutputArgs(db, "", "log"));
        DatabaseContext* alert = outputs.Declare(server->OutputArgs(db, "", "alert"));
        outputs.Connect();
        EXPECT_EQ(log->sensor, alert->sensor);
        EXPECT_EQ(database_sensors, log->sensor);
        EXPECT_EQ(database_sensors->next, nullptr);
        EXPECT_EQ(database_output_count, 2);
        EXPECT_EQ(server->Query(db, "SELECT COUNT(*) FROM sensor"), "1\n");
    }
    EXPECT_EQ(database_sensors, nullptr);
    EXPECT_EQ(database_output_count, 0);

    MariaDbServer other(false);
    std::string reason;
    ASSERT_TRUE(other.Start(&reason)) << reason;
    // Sensor 1 in the database "ids" of each server (the fixture makes it
    // on start and no other test uses it).
    std::string seed =
        "INSERT INTO sensor (hostname, interface, detail, encoding) VALUES ('t1', 'NULL', 1, 0);";
    std::string same = "ids";
    server->Query(same, seed + "INSERT INTO event VALUES (1, 10, 0, NOW())");
    other.Query(same, seed + "INSERT INTO event VALUES (1, 20, 0, NOW())");
    InProcessOutputs outputs;
    DatabaseContext* first = outputs.Declare(server->OutputArgs(same));
    DatabaseContext* second = outputs.Declare(other.OutputArgs(same));
    outputs.Connect();
    ASSERT_EQ(first->sensor->sid, 1u);
    ASSERT_EQ(second->sensor->sid, 1u);
    EXPECT_NE(first->sensor, second->sensor);
    EXPECT_EQ(first->sensor->cid, 11u);
    EXPECT_EQ(second->sensor->cid, 21u);
}

// The password lives in the output's own copy until the connection is made
// and is zeroed then.
TEST(DatabaseConnection, PasswordIsZeroedOnceConnected) {
    REQUIRE_DATABASE_SERVER(server);
    std::string db = server->NewDatabase();
    InProcessOutputs outputs;
    DatabaseContext* context = outputs.Declare(server->OutputArgs(db));
    ASSERT_EQ(std::string(context->password), server->password());
    outputs.Connect();
    EXPECT_EQ(std::string(context->password, server->password().size()),
              std::string(server->password().size(), '\0'));
    EXPECT_NE(context->connection.mysql, nullptr);
}

// Other hosts than the loopback need TLS with the server's certificate and
// name checked against the CA the output was given.
TEST(DatabaseConnection, TlsChecksTheCertificateAndTheServerName) {
    REQUIRE_DATABASE_SERVER(server);
    std::string db = server->NewDatabase();
    // An account that the server only lets in over TLS.
    server->Query(db, "CREATE USER 'tls_only'@'127.0.0.1' IDENTIFIED BY '" + server->password() +
                          "' REQUIRE SSL; GRANT SELECT, INSERT, UPDATE ON " + db +
                          ".* TO 'tls_only'@'127.0.0.1'");
    std::string ca = server->PathOf("server/ca.pem");
    std::string other_ca = server->PathOf("server/other-ca.pem");
    struct Case {
        std::string extra;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"user=tls_only tls_ca=" + ca, 0, "database:      sensor id = 1\n"},
        {"user=tls_only", 1, "database: mysql_error: Access denied for user 'tls_only'"},
        {"user=tls_only tls_ca=" + other_ca, 1, "database: mysql_error: TLS/SSL error"},
        {"user=tls_only tls_ca=" + ca + " host=127.0.0.2", 1,
         "database: mysql_error: TLS/SSL error: Validation of SSL server certificate failed"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult result = RunTestMode(dir, server->OutputLine(db, c.extra));
        EXPECT_EQ(result.status, c.status) << c.extra << "\n" << result.err;
        EXPECT_TRUE(Contains(result.err, c.message)) << c.extra << "\n" << result.err;
    }
}

}  // namespace
}  // namespace database_test
