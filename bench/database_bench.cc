// Database output benchmarks against a private MariaDB server on the
// loopback (velto/tests/database/mariadb_fixture.sh, commits not flushed to
// disk so that the figures are the output's and the server's work, not the
// disk's), 10,000 events each, beside a simple baseline in the same run:
// - the output function (`Database`) for a known signature and for a new
//   signature with a class and three references per event, at full and
//   fast detail, on a TCP packet with three options and a 200-byte payload;
// - bare prepared inserts of the same event rows over the same connection
//   (BEGIN, the event, header, option and payload rows, COMMIT), with no
//   lookups and no bookkeeping.
// Counters: events per second (items) and statements per event.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <pcap/pcap.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alert_file.h"
#include "decode.h"
#include "detect.h"
#include "engine_util.h"
#include "output-plugins/database_sql.h"
#include "output-plugins/vpo_database.h"
#include "plugbase.h"
#include "signature.h"
#include "velto_config.h"

namespace {

constexpr int kEvents = 10000;
constexpr size_t kPayloadSize = 200;

std::string server_dir;
int server_port = 0;
std::string server_password;
long statements_run = 0;

void CountStatement(DatabaseConnection*, const char*) {
    statements_run++;
}

std::string ReadLine(const std::string& path) {
    std::string line;
    if (FILE* file = fopen(path.c_str(), "r")) {
        char buffer[256] = {};
        if (fgets(buffer, sizeof buffer, file) != nullptr) {
            line = buffer;
        }
        fclose(file);
    }
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return line;
}

int RunFixture(const std::string& command) {
    std::string script = std::string(VELTO_SOURCE_DIR) + "/velto/tests/database/mariadb_fixture.sh";
    return system(("bash " + script + " " + command + " > /dev/null").c_str());
}

bool StartServer() {
    char templ[] = "/tmp/velto-database-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        return false;
    }
    server_dir = std::string(templ) + "/server";
    if (RunFixture("start " + server_dir + " -- --innodb-flush-log-at-trx-commit=0") != 0) {
        return false;
    }
    server_port = atoi(ReadLine(server_dir + "/port").c_str());
    server_password = ReadLine(server_dir + "/password");
    return server_port != 0;
}

void StopServer() {
    if (!server_dir.empty()) {
        RunFixture("stop " + server_dir);
        system(("rm -rf " + server_dir.substr(0, server_dir.rfind('/'))).c_str());
    }
}

// Ethernet, IPv4, TCP with MSS, SACK-permitted and time-stamp options, and
// the payload.
std::vector<uint8_t> TcpFrame() {
    std::vector<uint8_t> frame = {0,    0x11, 0x22, 0x33, 0x44, 0x55, 0,
                                  0x66, 0x77, 0x88, 0x99, 0xAA, 0x08, 0x00};
    constexpr size_t kTcpHeader = 36;
    uint16_t total = static_cast<uint16_t>(20 + kTcpHeader + kPayloadSize);
    const uint8_t ip[] = {0x45,
                          0,
                          static_cast<uint8_t>(total >> 8),
                          static_cast<uint8_t>(total),
                          0,
                          1,
                          0x40,
                          0,
                          64,
                          6,
                          0,
                          0,
                          192,
                          0,
                          2,
                          10,
                          198,
                          51,
                          100,
                          20};
    frame.insert(frame.end(), ip, ip + sizeof ip);
    const uint8_t tcp[] = {0x9C, 0x40, 0,    80,   1, 2, 3, 4, 0, 0, 0, 1,
                           0x90, 0x18, 0x16, 0xD0, 0, 0, 0, 0, 2, 4, 5, 0xB4,
                           4,    2,    8,    10,   1, 2, 3, 4, 5, 6, 7, 8};
    frame.insert(frame.end(), tcp, tcp + sizeof tcp);
    for (size_t i = 0; i < kPayloadSize; i++) {
        frame.push_back(static_cast<uint8_t>('A' + i % 26));
    }
    return frame;
}

// One database output connected to the server, a decoded packet and a rule
// with a class and three references.
struct Setup {
    explicit Setup(const std::string& sensor, const char* detail) {
        config = VeltoConfigNew();
        VeltoConfigAddPolicy(config, PolicyConfigNew());
        config->run_mode = RUN_MODE_IDS;
        current_config = config;
        parse_config = config;
        std::string args =
            "alert, mysql, dbname=ids host=127.0.0.1 port=" + std::to_string(server_port) +
            " user=velto password=" + server_password + " sensor_name=" + sensor +
            " detail=" + detail;
        DatabaseInit(args.data());
        context = static_cast<DatabaseContext*>(alert_output_funcs->data);
        DatabaseConnect(0, context);
        frame = TcpFrame();
        header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
        DecodeEthernetFrame(&packet, &header, frame.data());
        rule.classification = &classification;
        rule.references = &references[0];
        for (int i = 0; i < 3; i++) {
            references[i] = {const_cast<char*>(tags[i]), &systems[i],
                             i < 2 ? &references[i + 1] : nullptr};
        }
    }
    ~Setup() {
        current_rule = nullptr;
        DatabaseCleanExit(0, context);
        FreeOutputFuncList(&alert_output_funcs);
        FreeFuncDataList(&plugin_clean_exit_funcs);
        FreeFuncDataList(&plugin_restart_funcs);
        parse_config = nullptr;
        current_config = nullptr;
        VeltoConfigFree(config);
    }

    VeltoConfig* config;
    DatabaseContext* context;
    std::vector<uint8_t> frame;
    pcap_pkthdr header{};
    Packet packet{};
    ClassificationEntry classification{const_cast<char*>("attempted-recon"),
                                       const_cast<char*>("Attempted Information Leak"), 1, 2,
                                       nullptr};
    ReferenceSystemNode systems[3] = {{const_cast<char*>("cve"), nullptr, nullptr},
                                      {const_cast<char*>("bugtraq"), nullptr, nullptr},
                                      {const_cast<char*>("url"), nullptr, nullptr}};
    const char* tags[3] = {"2099-0001", "4242", "example.com/advisory"};
    RuleReference references[3]{};
    OptTreeNode rule{};
};

void ReportStatements(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.counters["statements/event"] =
        static_cast<double>(statements_run) / static_cast<double>(state.iterations());
}

const char* Detail(const benchmark::State& state) {
    return state.range(0) != 0 ? "full" : "fast";
}

void BM_DatabaseKnownSignature(benchmark::State& state) {
    Setup setup(std::string("known_") + Detail(state), Detail(state));
    current_rule = &setup.rule;
    AlertEvent event{1, 1000, 1, 0, 2, 0, 0, 0, 0};
    char message[] = "known signature";
    Database(&setup.packet, message, setup.context, &event);  // creates it
    statements_run = 0;
    database_statement_observer = CountStatement;
    for (auto _ : state) {
        Database(&setup.packet, message, setup.context, &event);
    }
    database_statement_observer = nullptr;
    ReportStatements(state);
}

void BM_DatabaseNewSignatures(benchmark::State& state) {
    Setup setup(std::string("new_") + Detail(state), Detail(state));
    current_rule = &setup.rule;
    // Signature ids new to the database across repetitions too.
    static uint32_t next_sid = 2000;
    AlertEvent event{1, next_sid, 1, 0, 2, 0, 0, 0, 0};
    statements_run = 0;
    database_statement_observer = CountStatement;
    for (auto _ : state) {
        event.sig_id++;
        char message[64];
        snprintf(message, sizeof message, "new signature %u %s", event.sig_id, Detail(state));
        Database(&setup.packet, message, setup.context, &event);
    }
    next_sid = event.sig_id;
    database_statement_observer = nullptr;
    ReportStatements(state);
}

// The baseline: the event's rows as prepared statements run straight over
// the output's connection.
struct BareStatement {
    MYSQL_STMT* statement;
    std::vector<MYSQL_BIND> binds;
};

MYSQL_STMT* Prepare(MYSQL* mysql, const char* sql) {
    MYSQL_STMT* statement = mysql_stmt_init(mysql);
    if (mysql_stmt_prepare(statement, sql, strlen(sql)) != 0) {
        fprintf(stderr, "prepare %s: %s\n", sql, mysql_stmt_error(statement));
        exit(1);
    }
    return statement;
}

void Execute(MYSQL_STMT* statement, MYSQL_BIND* binds) {
    if ((binds != nullptr && mysql_stmt_bind_param(statement, binds) != 0) ||
        mysql_stmt_execute(statement) != 0) {
        fprintf(stderr, "execute: %s\n", mysql_stmt_error(statement));
        exit(1);
    }
}

MYSQL_BIND NumberBind(unsigned long long* value) {
    MYSQL_BIND bind{};
    bind.buffer_type = MYSQL_TYPE_LONGLONG;
    bind.buffer = value;
    bind.is_unsigned = 1;
    return bind;
}

void BM_BarePreparedInserts(benchmark::State& state) {
    bool full = state.range(0) != 0;
    Setup setup(std::string("bare_") + Detail(state), Detail(state));
    MYSQL* mysql = setup.context->connection.mysql;
    MYSQL_STMT* begin = Prepare(mysql, "BEGIN");
    MYSQL_STMT* commit = Prepare(mysql, "COMMIT");
    MYSQL_STMT* event =
        Prepare(mysql, "INSERT INTO event (sid,cid,signature,timestamp) VALUES (?, ?, ?, ?)");
    MYSQL_STMT* ip = Prepare(
        mysql,
        full
            ? "INSERT INTO iphdr (sid, cid, ip_src, ip_dst, ip_ver, ip_hlen, ip_tos, ip_len, ip_id, ip_flags, ip_off, ip_ttl, ip_proto, ip_csum) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
            : "INSERT INTO iphdr (sid, cid, ip_src, ip_dst, ip_proto) VALUES (?,?,?,?,?)");
    MYSQL_STMT* tcp = Prepare(
        mysql,
        full
            ? "INSERT INTO tcphdr (sid, cid, tcp_sport, tcp_dport, tcp_seq, tcp_ack, tcp_off, tcp_res, tcp_flags, tcp_win, tcp_csum, tcp_urp) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"
            : "INSERT INTO tcphdr (sid,cid,tcp_sport,tcp_dport,tcp_flags) VALUES (?,?,?,?,?)");
    MYSQL_STMT* opt = Prepare(
        mysql,
        "INSERT INTO opt (sid,cid,optid,opt_proto,opt_code,opt_len,opt_data) VALUES (?,?,?,?,?,?,?)");
    MYSQL_STMT* data = Prepare(mysql, "INSERT INTO data (sid,cid,data_payload) VALUES (?,?,?)");
    unsigned long long numbers[14] = {setup.context->sensor->sid};
    // Event ids go on across repetitions, as the rows of each stay.
    static unsigned long long next_cid = 1000000;
    unsigned long long& cid = numbers[1];
    cid = next_cid;
    for (int i = 2; i < 14; i++) {
        numbers[i] = static_cast<unsigned long long>(i);
    }
    char stamp[] = "2010-01-01 12:00:05";
    unsigned long stamp_length = sizeof stamp - 1;
    std::string hex(kPayloadSize * 2, 'A');
    unsigned long hex_length = hex.size();
    char option_text[] = "05B4";
    unsigned long option_length = 4;
    auto text = [](char* bytes, unsigned long* length) {
        MYSQL_BIND bind{};
        bind.buffer_type = MYSQL_TYPE_BLOB;
        bind.buffer = bytes;
        bind.buffer_length = *length;
        bind.length = length;
        return bind;
    };
    std::vector<MYSQL_BIND> number_binds;
    for (unsigned long long& number : numbers) {
        number_binds.push_back(NumberBind(&number));
    }
    MYSQL_BIND event_binds[4] = {number_binds[0], number_binds[1], number_binds[2],
                                 text(stamp, &stamp_length)};
    MYSQL_BIND option_binds[7] = {number_binds[0],
                                  number_binds[1],
                                  number_binds[2],
                                  number_binds[3],
                                  number_binds[4],
                                  number_binds[5],
                                  text(option_text, &option_length)};
    MYSQL_BIND data_binds[3] = {number_binds[0], number_binds[1], text(hex.data(), &hex_length)};
    long statements = 0;
    for (auto _ : state) {
        cid++;
        Execute(begin, nullptr);
        Execute(event, event_binds);
        Execute(tcp, number_binds.data());
        if (full) {
            for (int i = 0; i < 3; i++) {
                numbers[2] = static_cast<unsigned long long>(i);
                Execute(opt, option_binds);
            }
        }
        Execute(ip, number_binds.data());
        if (full) {
            Execute(data, data_binds);
        }
        Execute(commit, nullptr);
        statements += full ? 9 : 5;
    }
    next_cid = cid;
    for (MYSQL_STMT* statement : {begin, commit, event, ip, tcp, opt, data}) {
        mysql_stmt_close(statement);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["statements/event"] =
        static_cast<double>(statements) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_DatabaseKnownSignature)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(kEvents)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DatabaseNewSignatures)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(kEvents)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePreparedInserts)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(kEvents)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Also when a failed statement ends the program.
    atexit(StopServer);
    if (!StartServer()) {
        fprintf(stderr, "database_bench: no MariaDB server could be started; nothing measured\n");
        return 0;
    }
    InitGlobalTables();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FreeProtocolNames();
    return 0;
}
