// The database output's arguments as a user writes them: each refusal and
// its message through `velto -T`, with the usage text after format errors.
// Every case ends before a connection is tried, so no server is needed.
#include <gtest/gtest.h>

#include <string>

#include "database/database_fixture.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace database_test {
namespace {

using velto_test::RunResult;
using velto_test::TempDir;

// ---- Arguments (no server needed: every case ends before connecting) ----

struct ArgumentCase {
    const char* declaration;  // the line after "output "
    const char* message;      // expected on standard error
    bool usage;               // the usage text on standard output
};

const ArgumentCase kArgumentCases[] = {
    {"database", "database: you must supply arguments for database plugin\n", true},
    {"database: ,", "database: Invalid format for first argment\n", true},
    {"database: syslog, mysql, dbname=ids host=db1",
     "database: The first argument needs to be the logging facility\n", true},
    {"database: alert",
     "database: you must enter the database type in configuration file as the second argument\n",
     true},
    {"database: alert, sqlite, dbname=ids host=db1",
     "database: 'sqlite' is an unknown database type.  The supported\n          databases "
     "include: MySQL (mysql), PostgreSQL (postgresql),\n          ODBC (odbc), Oracle (oracle), "
     "and Microsoft SQL Server (mssql)\n",
     true},
    {"database: alert, mysql, host=db1",
     "database: must enter database name in configuration file\n\n", true},
    {"database: log, mysql, dbname=ids user=u",
     "database: must enter host in configuration file\n\n", true},
    {"database: alert, mysql, dbname=ids host=db1 encoding=utf8",
     "ERROR: database: unknown  (utf8)\n", false},
    {"database: alert, mysql, dbname=ids host=db1 detail=medium",
     "ERROR: database: unknown detail level (medium)\n", false},
    {"database: alert, mysql, dbname=ids host=db1 ignore_bpf=maybe",
     "ERROR: database: unknown ignore_bpf argument (maybe)\n", false},
    {"database: alert, mysql, dbname=ids host=db1 tls=maybe",
     "ERROR: database: unknown tls argument (maybe)\n", false},
    {"database: alert, mysql, dbname=ids host=db1 port=33o6",
     "ERROR: database: invalid port (33o6)\n", false},
    {"database: alert, mysql, dbname=ids host=db1 port=70000",
     "ERROR: database: invalid port (70000)\n", false},
    // A host that is not the loopback needs TLS, and TLS needs the CA.
    {"database: alert, mysql, dbname=ids host=192.0.2.7 user=u password=p",
     "ERROR: database: the connection to 192.0.2.7 must use TLS: give the CA file that signed "
     "the server's certificate with tls_ca=FILE (or tls=no for plain text)\n",
     false},
    {"database: alert, mysql, dbname=ids host=127.0.0.1 tls=yes",
     "ERROR: database: the connection to 127.0.0.1 must use TLS", false},
};

TEST(DatabaseArguments, EachRefusalNamesTheFaultAndUsageFollowsTheFormatErrors) {
    for (const ArgumentCase& c : kArgumentCases) {
        TempDir dir;
        RunResult result = RunTestMode(dir, std::string("output ") + c.declaration + "\n");
        EXPECT_EQ(result.status, 1) << c.declaration << "\n" << result.err;
        EXPECT_TRUE(Contains(result.err, c.message)) << c.declaration << "\n" << result.err;
        EXPECT_EQ(Contains(result.out, "USAGE: output database: [log | alert]"), c.usage)
            << c.declaration << "\n"
            << result.out;
        if (c.usage) {
            EXPECT_TRUE(Contains(result.err, "ERROR: Fatal Error, Quitting..\n")) << result.err;
            EXPECT_TRUE(Contains(result.out, "the SELECT, INSERT and UPDATE rights")) << result.out;
            EXPECT_TRUE(Contains(result.out, "password=")) << result.out;
        }
    }
}

TEST(DatabaseArguments, TypesThatAreNotBuiltInSayHowToGetThem) {
    for (const char* type : {"postgresql", "odbc", "mssql", "oracle"}) {
        TempDir dir;
        std::string word = std::string(type) + "8";  // only the beginning counts
        RunResult result =
            RunTestMode(dir, "output database: alert, " + word + ", dbname=ids host=db1\n");
        std::string name = std::string("'") + type + "'";
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(Contains(result.err, "database: " + name +
                                             " support is not compiled into this build of "
                                             "velto\n\n"))
            << result.err;
        size_t mentions = 0;
        std::string fatal = result.err.substr(result.err.find("ERROR: "));
        for (size_t at = fatal.find(name); at != std::string::npos; at = fatal.find(name, at + 1)) {
            mentions++;
        }
        EXPECT_EQ(mentions, 3u) << fatal;
    }
}

}  // namespace
}  // namespace database_test
