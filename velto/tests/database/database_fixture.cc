// The database tests' fixture (see database_fixture.h).
#include "database/database_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "messages_alloc.h"
#include "output-plugins/vpo_database.h"
#include "plugbase.h"
#include "velto_config.h"

namespace database_test {

namespace {

constexpr int kFixtureSkip = 77;  // mariadb_fixture.sh: the packages are absent

std::string FixtureScript() {
    return std::string(VELTO_SOURCE_DIR) + "/velto/tests/database/mariadb_fixture.sh";
}

velto_test::RunResult RunFixture(const std::vector<std::string>& args) {
    std::vector<std::string> all = {FixtureScript()};
    all.insert(all.end(), args.begin(), args.end());
    return velto_test::RunProgram("/bin/bash", all);
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

MariaDbServer* shared_server = nullptr;
bool shared_server_tried = false;
std::string absent_reason;

// Stops the shared server once every test ran.
class ServerEnvironment : public ::testing::Environment {
  public:
    void TearDown() override {
        delete shared_server;
        shared_server = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const server_environment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

}  // namespace

MariaDbServer::~MariaDbServer() {
    Stop();
}

bool MariaDbServer::Start(std::string* reason) {
    std::vector<std::string> args = {"start", dir_.PathOf("server")};
    if (tls_) {
        args.push_back("--tls");
    }
    velto_test::RunResult result = RunFixture(args);
    if (result.status == kFixtureSkip) {
        *reason = Trimmed(result.err);
        return false;
    }
    owner_pid_ = getpid();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    port_ = std::stoi("0" + Trimmed(velto_test::ReadFile(PathOf("server/port"))));
    password_ = Trimmed(velto_test::ReadFile(PathOf("server/password")));
    return result.status == 0;
}

void MariaDbServer::Stop() {
    if (owner_pid_ == getpid()) {
        RunFixture({"stop", dir_.PathOf("server")});
        owner_pid_ = 0;
    }
}

std::string MariaDbServer::NewDatabase() {
    std::string name = "t" + std::to_string(++databases_made_);
    velto_test::RunResult result = RunFixture({"database", dir_.PathOf("server"), name});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    return name;
}

velto_test::RunResult MariaDbServer::Try(const std::string& database,
                                         const std::string& sql) const {
    std::vector<std::string> args = {"mariadb",
                                     "--no-defaults",
                                     "--socket=" + dir_.PathOf("server/sock"),
                                     "--user=root",
                                     "--batch",
                                     "--skip-column-names",
                                     "-e",
                                     sql};
    if (!database.empty()) {
        args.push_back(database);
    }
    return velto_test::RunProgram("/usr/bin/env", args);
}

std::string MariaDbServer::Query(const std::string& database, const std::string& sql) const {
    velto_test::RunResult result = Try(database, sql);
    EXPECT_EQ(result.status, 0) << sql << "\n" << result.err;
    return result.out;
}

std::string MariaDbServer::OutputArgs(const std::string& database, const std::string& extra,
                                      const std::string& facility) const {
    std::string args = facility + ", mysql, dbname=" + database +
                       " host=127.0.0.1 port=" + std::to_string(port_) +
                       " user=velto password=" + password_ + " sensor_name=t1";
    if (!extra.empty()) {
        args += " " + extra;
    }
    return args;
}

std::string MariaDbServer::OutputLine(const std::string& database, const std::string& extra,
                                      const std::string& facility) const {
    return "output database: " + OutputArgs(database, extra, facility) + "\n";
}

// A test that ends the process (a fatal error under test) skips the
// environment's tear-down; the server still goes.
void StopSharedServerAtExit() {
    if (shared_server != nullptr) {
        shared_server->Stop();
    }
}

MariaDbServer* SharedServer() {
    if (!shared_server_tried) {
        shared_server_tried = true;
        atexit(StopSharedServerAtExit);
        shared_server = new MariaDbServer();
        if (!shared_server->Start(&absent_reason)) {
            delete shared_server;
            shared_server = nullptr;
            if (absent_reason.empty()) {
                absent_reason = "the server did not start";
            }
        }
    }
    return shared_server;
}

const std::string& ServerAbsentReason() {
    return absent_reason;
}

InProcessOutputs::InProcessOutputs() {
    config_->run_mode = RUN_MODE_IDS;
    runtime_policy_id = 0;
}

InProcessOutputs::~InProcessOutputs() {
    CloseAll();
    FreeOutputFuncList(&alert_output_funcs);
    FreeOutputFuncList(&log_output_funcs);
    FreeFuncDataList(&plugin_clean_exit_funcs);
    FreeFuncDataList(&plugin_restart_funcs);
}

DatabaseContext* InProcessOutputs::Declare(const std::string& args) {
    args_.push_back(args);
    DatabaseInit(args_.back().data());
    // The new context is the data of the output function not seen before.
    for (OutputCallbackNode* list : {alert_output_funcs, log_output_funcs}) {
        for (OutputCallbackNode* node = list; node != nullptr; node = node->next) {
            auto* context = static_cast<DatabaseContext*>(node->data);
            bool known = false;
            for (DatabaseContext* seen : contexts_) {
                known = known || seen == context;
            }
            if (!known) {
                contexts_.push_back(context);
                return context;
            }
        }
    }
    ADD_FAILURE() << "no output was added for " << args;
    return nullptr;
}

void InProcessOutputs::Connect() {
    for (DatabaseContext* context : contexts_) {
        DatabaseConnect(0, context);
    }
}

void InProcessOutputs::CloseAll() {
    if (closed_) {
        return;
    }
    closed_ = true;
    for (DatabaseContext* context : contexts_) {
        DatabaseCleanExit(0, context);
    }
}

DecodedFrame Decode(const velto_test::Bytes& frame) {
    DecodedFrame decoded;
    decoded.header = std::make_unique<pcap_pkthdr>();
    decoded.header->ts.tv_sec = kFrameSeconds;
    decoded.header->caplen = static_cast<uint32_t>(frame.size());
    decoded.header->len = static_cast<uint32_t>(frame.size());
    decoded.bytes.reset(new uint8_t[frame.size()]);
    memcpy(decoded.bytes.get(), frame.data(), frame.size());
    decoded.packet = std::make_unique<Packet>();
    DecodeEthernetFrame(decoded.packet.get(), decoded.header.get(), decoded.bytes.get());
    return decoded;
}

velto_test::RunResult RunTestMode(const velto_test::TempDir& dir, const std::string& lines,
                                  const std::vector<std::string>& extra,
                                  const velto_test::RunOptions& options) {
    std::string conf = dir.WriteFile("velto.conf", lines);
    std::vector<std::string> args = {"-T", "-c", conf};
    args.insert(args.end(), extra.begin(), extra.end());
    return velto_test::RunVelto(args, options);
}

std::vector<std::string> DatabaseLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("database:", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace database_test
