// Shared fixture of the database output's tests: a private MariaDB server
// (mariadb_fixture.sh beside this file) started once for the whole test
// binary on first use and stopped at its end, a fresh database with our
// schema per test, queries through the `mariadb` client, and the output's
// life cycle run in process against a configuration of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"

struct DatabaseContext;
struct VeltoConfig;

namespace database_test {

class MariaDbServer {
  public:
    explicit MariaDbServer(bool tls = true) : tls_(tls) {}
    ~MariaDbServer();
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    // Starts the server: false, with the reason, when the MariaDB packages
    // are not installed; a failed start fails the test.
    bool Start(std::string* reason);
    // Stops it by its pid (only from the process that started it).
    void Stop();

    int port() const { return port_; }
    const std::string& password() const { return password_; }
    const std::string& dir() const { return dir_.path(); }
    std::string PathOf(const std::string& name) const { return dir_.PathOf(name); }

    // A new empty database with the schema loaded and the rights granted to
    // the output's user, table by table; answers its name.
    std::string NewDatabase();
    // Runs SQL as the server's root through the mariadb client: the rows,
    // one a line, columns separated by tabs, no header.  A failing
    // statement fails the test.
    std::string Query(const std::string& database, const std::string& sql) const;
    // The same, answering the client's result whatever it is.
    velto_test::RunResult Try(const std::string& database, const std::string& sql) const;

    // "output database: FACILITY, mysql, dbname=DB host=127.0.0.1 port=P
    // user=velto password=PW sensor_name=t1" followed by `extra`.
    std::string OutputLine(const std::string& database, const std::string& extra = "",
                           const std::string& facility = "alert") const;
    // The arguments of that line (what follows "output database: ").
    std::string OutputArgs(const std::string& database, const std::string& extra = "",
                           const std::string& facility = "alert") const;

  private:
    bool tls_;
    velto_test::TempDir dir_;
    int port_ = 0;
    std::string password_;
    int owner_pid_ = 0;
    int databases_made_ = 0;
};

// The test binary's server, started on first use; nullptr (after the test
// was marked skipped with the reason) when MariaDB is not installed.
MariaDbServer* SharedServer();

#define REQUIRE_DATABASE_SERVER(server)                                           \
    MariaDbServer* server = ::database_test::SharedServer();                      \
    if (server == nullptr) {                                                      \
        GTEST_SKIP() << "MariaDB server not available: " << ServerAbsentReason(); \
    }
const std::string& ServerAbsentReason();

// The output in process: a configuration in force (and being parsed), the
// declaration's init, its post-configuration connection, and the clean exit.
class InProcessOutputs {
  public:
    InProcessOutputs();
    ~InProcessOutputs();
    // DatabaseInit with `args`: the context it made.
    DatabaseContext* Declare(const std::string& args);
    // DatabaseConnect of every declared output, in order.
    void Connect();
    // DatabaseCleanExit of every declared output that is still open.
    void CloseAll();

    VeltoConfig* config() const { return config_.get(); }

  private:
    velto_test::ScopedConfig config_{velto_test::ScopedConfig::Parsing::kYes};
    std::vector<DatabaseContext*> contexts_;
    std::vector<std::string> args_;
    bool closed_ = false;
};

// A frame decoded by the Ethernet decoder (a configuration must be in
// force: InProcessOutputs), its bytes in a buffer of their exact size so
// that AddressSanitizer sees any read past the capture; captured at
// kFrameSeconds (2010-01-01 12:00:05 UTC).
struct DecodedFrame {
    std::unique_ptr<pcap_pkthdr> header;
    std::unique_ptr<uint8_t[]> bytes;
    std::unique_ptr<Packet> packet;
};
inline constexpr int64_t kFrameSeconds = 1262347205;
DecodedFrame Decode(const velto_test::Bytes& frame);

// Writes a velto configuration with `lines` into `dir` and runs
// `velto -T -c FILE` (plus `extra` arguments).
velto_test::RunResult RunTestMode(const velto_test::TempDir& dir, const std::string& lines,
                                  const std::vector<std::string>& extra = {},
                                  const velto_test::RunOptions& options = {});

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Lines of `text` that begin with "database:".
std::vector<std::string> DatabaseLines(const std::string& text);

}  // namespace database_test
