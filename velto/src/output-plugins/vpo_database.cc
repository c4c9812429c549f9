// The `database` output (see vpo_database.h): its arguments, the connection
// at post-configuration, the sensor row, the event-id counter shared by the
// outputs of one sensor, the schema check, the settings report and the
// shutdown that stores the last event id.
#include "output-plugins/vpo_database.h"

#include <arpa/inet.h>
#include <mysql.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "capture.h"
#include "engine_util.h"
#include "messages_alloc.h"
#include "parser.h"
#include "plugbase.h"
#include "velto_config.h"

DatabaseSensor* database_sensors = nullptr;
int database_output_count = 0;

namespace {

// ---- Keys of the argument list ----

// Keys are recognised by their beginning, without regard to case; a key
// that begins like an earlier one of the table must come before it.
struct DatabaseKey {
    const char* name;
    void (*set)(DatabaseContext* context, char* value);  // value nullptr: none given
};

void SetEncoding(DatabaseContext* context, char* value);
void SetDetail(DatabaseContext* context, char* value);
void SetIgnoreBpf(DatabaseContext* context, char* value);
void SetTls(DatabaseContext* context, char* value);

constexpr DatabaseKey kDatabaseKeys[] = {
    {.name = "host", .set = [](DatabaseContext* c, char* v) { c->host = v; }},
    {.name = "port", .set = [](DatabaseContext* c, char* v) { c->port = v; }},
    {.name = "user", .set = [](DatabaseContext* c, char* v) { c->user = v; }},
    {.name = "password", .set = [](DatabaseContext* c, char* v) { c->password = v; }},
    {.name = "dbname", .set = [](DatabaseContext* c, char* v) { c->dbname = v; }},
    {.name = "sensor_name", .set = [](DatabaseContext* c, char* v) { c->sensor_name = v; }},
    {.name = "encoding", .set = SetEncoding},
    {.name = "detail", .set = SetDetail},
    {.name = "ignore_bpf", .set = SetIgnoreBpf},
    {.name = "tls_ca", .set = [](DatabaseContext* c, char* v) { c->tls_ca = v; }},
    {.name = "tls", .set = SetTls},
};

// Database types that the type word may name but this build has no
// support for.
constexpr const char* kCompiledOutTypes[] = {"postgresql", "odbc", "mssql", "oracle"};

constexpr const char* kEncodingNames[] = {"hex", "base64", "ascii"};

constexpr uint32_t kMaxPort = 65535;

// The usage text, printed line by line.
constexpr const char* kUsageLines[] = {
    "\n",
    "database: The database output plugin stores alerts or logged packets in a database.\n",
    "USAGE: output database: [log | alert], [type of database], [parameter list]\n",
    "\n",
    " [log | alert] selects the facility: the output receives the logged packets\n",
    "     (log) or the alerts (alert).\n",
    "\n",
    " [type of database]: mysql (also accepted, but not built in: postgresql,\n",
    "     odbc, oracle, mssql).\n",
    "\n",
    " [parameter list]: key=value pairs separated by spaces.  dbname and host\n",
    "     are required.\n",
    "     dbname      - the database to use\n",
    "     host        - the database server (localhost: the local socket)\n",
    "     port        - the port the server listens on\n",
    "     user        - the user to log in as\n",
    "     password    - the user's password\n",
    "     sensor_name - a name of your choice for this sensor (generated from\n",
    "                   the host name and interface when not given)\n",
    "     encoding    - how payloads are stored: hex (default), base64 or ascii\n",
    "     detail      - full (default): every header field, the options and the\n",
    "                   payload; fast: addresses, ports and protocol only\n",
    "     ignore_bpf  - yes: the capture filter does not tell sensors apart;\n",
    "                   no (default): it does\n",
    "     tls_ca      - the CA file that signed the server's certificate; the\n",
    "                   connection then uses TLS and checks the certificate and\n",
    "                   the host name\n",
    "     tls         - yes: TLS always (needs tls_ca); no: plain text, also to\n",
    "                   other hosts; default: TLS to every host but the loopback\n",
    "\n",
    " Example (the user needs the SELECT, INSERT and UPDATE rights on the tables):\n",
    "   output database: alert, mysql, dbname=velto host=127.0.0.1 user=velto password=SECRET sensor_name=sensor1\n",
    "\n",
};

// ---- Argument parsing ----

bool StartsWithNoCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// A refused argument: the message, the usage text, and the end.
[[noreturn]] void UsageFatal(const char* message) {
    ReportError("%s", message);
    DatabaseUsage();
    ReportFatal("%s", "");
}

void SetEncoding(DatabaseContext* context, char* value) {
    const char* text = value != nullptr ? value : "";
    for (int i = 0; i < static_cast<int>(std::size(kEncodingNames)); i++) {
        if (StartsWithNoCase(text, kEncodingNames[i])) {
            context->encoding = i;
            return;
        }
    }
    ReportFatal("database: unknown  (%s)\n", text);
}

void SetDetail(DatabaseContext* context, char* value) {
    const char* text = value != nullptr ? value : "";
    if (strcasecmp(text, "full") == 0) {
        context->detail = DATABASE_DETAIL_FULL;
    } else if (strcasecmp(text, "fast") == 0) {
        context->detail = DATABASE_DETAIL_FAST;
    } else {
        ReportFatal("database: unknown detail level (%s)\n", text);
    }
}

// "yes"/"1" and "no"/"0": 1, 0, or -1 for anything else.
int YesNo(const char* text) {
    if (strcasecmp(text, "yes") == 0 || strcmp(text, "1") == 0) {
        return 1;
    }
    if (strcasecmp(text, "no") == 0 || strcmp(text, "0") == 0) {
        return 0;
    }
    return -1;
}

void SetIgnoreBpf(DatabaseContext* context, char* value) {
    const char* text = value != nullptr ? value : "";
    context->ignore_bpf = YesNo(text);
    if (context->ignore_bpf < 0) {
        ReportFatal("database: unknown ignore_bpf argument (%s)\n", text);
    }
}

void SetTls(DatabaseContext* context, char* value) {
    const char* text = value != nullptr ? value : "";
    int answer = YesNo(text);
    if (answer < 0) {
        ReportFatal("database: unknown tls argument (%s)\n", text);
    }
    context->tls = answer != 0 ? DATABASE_TLS_ON : DATABASE_TLS_OFF;
}

void CheckDatabaseType(const char* type) {
    if (StartsWithNoCase(type, "mysql")) {
        return;
    }
    for (const char* name : kCompiledOutTypes) {
        if (StartsWithNoCase(type, name)) {
            ReportError("database: '%s' support is not compiled into this build of velto\n\n",
                        name);
            ReportFatal(
                "database: this build of velto cannot store events in '%s' databases.  Look for a build of velto with '%s' support, or build velto again with '%s' support.\n",
                name, name, name);
        }
    }
    ReportError(
        "database: '%s' is an unknown database type.  The supported\n          databases include: MySQL (mysql), PostgreSQL (postgresql),\n          ODBC (odbc), Oracle (oracle), and Microsoft SQL Server (mssql)\n",
        type);
    DatabaseUsage();
    ReportFatal("%s", "");
}

void SetKey(DatabaseContext* context, char* key, char* value) {
    for (const DatabaseKey& entry : kDatabaseKeys) {
        if (StartsWithNoCase(key, entry.name)) {
            entry.set(context, value);
            return;
        }
    }
    // Other keys are ignored.
}

// A port number, checked at init so that a typing error is not a silent
// connection to the default port.
void CheckPort(const char* port) {
    char* end = nullptr;
    unsigned long number = strtoul(port, &end, 10);
    if (*port < '0' || *port > '9' || *end != '\0' || number == 0 || number > kMaxPort) {
        ReportFatal("database: invalid port (%s)\n", port);
    }
}

void ParseDatabaseArgs(DatabaseContext* context, const char* args) {
    if (args == nullptr) {
        UsageFatal("database: you must supply arguments for database plugin\n");
    }
    context->args = DupStringOrDie(args);
    char* save = nullptr;
    char* facility = strtok_r(context->args, ", ", &save);
    if (facility == nullptr) {
        UsageFatal("database: Invalid format for first argment\n");
    }
    if (!StartsWithNoCase(facility, "log") && !StartsWithNoCase(facility, "alert")) {
        UsageFatal("database: The first argument needs to be the logging facility\n");
    }
    context->facility = facility;
    char* type = strtok_r(nullptr, ", ", &save);
    if (type == nullptr) {
        UsageFatal(
            "database: you must enter the database type in configuration file as the second argument\n");
    }
    CheckDatabaseType(type);
    // The first key ends at a blank or "=", later keys at "="; every value
    // at a comma or blank.  Blanks and commas before a later key belong to
    // the separator.
    for (char* key = strtok_r(nullptr, " =", &save); key != nullptr;
         key = strtok_r(nullptr, "=", &save)) {
        key += strspn(key, ", \t");
        char* value = strtok_r(nullptr, ", ", &save);
        if (*key != '\0') {
            SetKey(context, key, value);
        }
    }
    if (context->dbname == nullptr) {
        UsageFatal("database: must enter database name in configuration file\n\n");
    }
    if (context->host == nullptr) {
        UsageFatal("database: must enter host in configuration file\n\n");
    }
    if (context->port != nullptr) {
        CheckPort(context->port);
    }
}

// ---- Connection ----

// The loopback and the local socket ("localhost") need no TLS.
bool IsLocalHost(const char* host) {
    if (strcasecmp(host, "localhost") == 0) {
        return true;
    }
    in_addr v4;
    if (inet_pton(AF_INET, host, &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == IN_LOOPBACKNET;
    }
    in6_addr v6;
    return inet_pton(AF_INET6, host, &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// TLS with the certificate and host name checked, unless the host is local
// or `tls=no` asks for plain text.
void SetTlsOptions(DatabaseContext* context, MYSQL* mysql) {
    bool local = IsLocalHost(context->host);
    int tls = context->tls;
    if (tls == DATABASE_TLS_UNSET) {
        tls = (!local || context->tls_ca != nullptr) ? DATABASE_TLS_ON : DATABASE_TLS_OFF;
    }
    if (tls == DATABASE_TLS_OFF) {
        if (!local) {
            ReportError(
                "database: WARNING: tls=no: the connection to %s is not encrypted; the password and the events cross the network readable by anyone on the way\n",
                context->host);
        }
        return;
    }
    if (context->tls_ca == nullptr) {
        ReportFatal(
            "database: the connection to %s must use TLS: give the CA file that signed the server's certificate with tls_ca=FILE (or tls=no for plain text)\n",
            context->host);
    }
    my_bool on = 1;
    if (mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, context->tls_ca) != 0 ||
        mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &on) != 0 ||
        mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on) != 0) {
        ReportFatal("database: Failed to set the TLS options: %s\n", mysql_error(mysql));
    }
}

void OpenConnection(DatabaseContext* context) {
    MYSQL* mysql = mysql_init(nullptr);
    if (mysql == nullptr) {
        ReportFatal("database: Connection to database '%s' failed\n", context->dbname);
    }
    my_bool reconnect = 1;
    if (mysql_options(mysql, MYSQL_OPT_RECONNECT, &reconnect) != 0) {
        ReportFatal("database: Failed to set reconnect option: %s\n", mysql_error(mysql));
    }
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    SetTlsOptions(context, mysql);
    unsigned int port = context->port != nullptr ? static_cast<unsigned>(atoi(context->port)) : 0;
    if (mysql_real_connect(mysql, context->host, context->user, context->password, context->dbname,
                           port, nullptr, 0) == nullptr) {
        if (mysql_errno(mysql) != 0) {
            ReportFatal("database: mysql_error: %s\n", mysql_error(mysql));
        }
        ReportFatal("database: Failed to logon to database '%s'\n", context->dbname);
    }
    context->connection.mysql = mysql;
    if (context->password != nullptr) {
        explicit_bzero(context->password, strlen(context->password));
    }
}

// ---- Sensor ----

// The live capture interface; nullptr while capture files are read (the
// capture then names its placeholder) or before a capture was opened.
const char* LiveInterface() {
    if (current_config != nullptr && (current_config->run_flags & RUN_FLAG_READ_CAPTURE_FILES)) {
        return nullptr;
    }
    return capture_interface;
}

// The sensor's interface text: the capture interface, "inline" in inline
// mode, else "NULL" (the same word the generated sensor name uses).
const char* SensorInterface() {
    if (const char* interface = LiveInterface()) {
        return interface;
    }
    const VeltoConfig* config = current_config;
    if (config != nullptr && config->policies != nullptr &&
        runtime_policy_id < config->num_policies &&
        config->policies[runtime_policy_id] != nullptr &&
        config->policies[runtime_policy_id]->policy_mode == POLICY_MODE_INLINE) {
        return "inline";
    }
    return "NULL";
}

void MakeSensorName(DatabaseContext* context) {
    if (context->sensor_name != nullptr) {
        return;
    }
    const char* interface = LiveInterface();
    char* name = NodeUniqueName(interface != nullptr ? interface : "NULL");
    size_t length = strlen(name);
    if (length > 0 && name[length - 1] == '\n') {
        name[length - 1] = '\0';
    }
    context->sensor_name = name;
    context->sensor_name_owned = 1;
}

// The sensor row's id: found, or inserted and found again; 0 when neither.
uint32_t FindOrAddSensor(DatabaseContext* context) {
    const char* interface = SensorInterface();
    const char* filter = current_config != nullptr ? current_config->bpf_filter : nullptr;
    DatabaseConnection* db = &context->connection;
    DatabaseValue name = DatabaseText(context->sensor_name);
    DatabaseValue where = DatabaseText(interface);
    DatabaseValue detail = DatabaseNumber(static_cast<unsigned>(context->detail));
    DatabaseValue encoding = DatabaseNumber(static_cast<unsigned>(context->encoding));
    auto select = [&]() -> uint32_t {
        if (context->ignore_bpf) {
            return DatabaseSelectInt(
                db,
                "SELECT sid   FROM sensor  WHERE hostname = ?    AND interface = ?    AND detail = ?    AND encoding = ?",
                {name, where, detail, encoding});
        }
        if (filter != nullptr) {
            return DatabaseSelectInt(
                db,
                "SELECT sid   FROM sensor  WHERE hostname = ?    AND interface = ?    AND filter =?    AND detail = ?    AND encoding = ? ",
                {name, where, DatabaseText(filter), detail, encoding});
        }
        return DatabaseSelectInt(
            db,
            "SELECT sid   FROM sensor  WHERE hostname = ?    AND interface = ?    AND detail = ?    AND encoding = ?    AND filter IS NULL",
            {name, where, detail, encoding});
    };
    uint32_t sid = select();
    if (sid != 0) {
        return sid;
    }
    if (filter != nullptr) {
        DatabaseExecute(
            db,
            "INSERT INTO sensor (hostname, interface, filter, detail, encoding, last_cid) VALUES (?,?,?,?,?, 0)",
            {name, where, DatabaseText(filter), detail, encoding});
    } else {
        DatabaseExecute(
            db,
            "INSERT INTO sensor (hostname, interface, detail, encoding, last_cid) VALUES (?,?,?,?, 0)",
            {name, where, detail, encoding});
    }
    return select();
}

DatabaseSensor* FindSharedSensor(const DatabaseSensor* own) {
    for (DatabaseSensor* sensor = database_sensors; sensor != nullptr; sensor = sensor->next) {
        if (sensor->sid == own->sid && sensor->type == own->type && sensor->port == own->port &&
            strcasecmp(sensor->dbname, own->dbname) == 0 &&
            strcasecmp(sensor->host, own->host) == 0) {
            return sensor;
        }
    }
    return nullptr;
}

void ListSensor(DatabaseSensor* sensor) {
    DatabaseSensor** tail = &database_sensors;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = sensor;
}

void FreeSensor(DatabaseSensor* sensor) {
    free(sensor->dbname);
    free(sensor->host);
    free(sensor);
}

void DatabaseFreeSensorList() {
    while (database_sensors != nullptr) {
        DatabaseSensor* next = database_sensors->next;
        FreeSensor(database_sensors);
        database_sensors = next;
    }
}

// The next event id of a sensor new to this process: one past the highest
// stored, with last_cid rolled forward when it lags behind.
void RecoverEventId(DatabaseContext* context, DatabaseSensor* sensor) {
    DatabaseConnection* db = &context->connection;
    DatabaseValue sid = DatabaseNumber(sensor->sid);
    uint32_t last = DatabaseSelectInt(db, "SELECT last_cid   FROM sensor  WHERE sid = ?", {sid});
    uint32_t max = DatabaseSelectInt(db, "SELECT MAX(cid)   FROM event  WHERE sid = ?", {sid});
    if (last < max) {
        DatabaseUpdateLastCid(db, sensor->sid, max);
        ReportError("database: inconsistent cid information for sid=%u\n", sensor->sid);
        ReportError("          Recovering by rolling forward the cid=%u\n", max);
    }
    sensor->cid = max + 1;
}

void CheckSchema(DatabaseContext* context) {
    context->schema_version =
        static_cast<int>(DatabaseSelectInt(&context->connection, "SELECT vseq FROM `schema`"));
    if (context->schema_version == 0) {
        ReportFatal(
            "database: The underlying database has not been initialized correctly.  This\n          version of Velto requires version %d of the DB schema.  Your DB\n          doesn't appear to have any records in the 'schema' table.\n%s",
            DATABASE_SCHEMA_MINIMUM,
            "          Please re-run the creation script of your database type (for MySQL and\n          MariaDB: velto/sql/create_mysql.sql) and see the database section of\n          the README.\n");
    }
    if (context->schema_version < DATABASE_SCHEMA_MINIMUM) {
        ReportFatal(
            "database: The underlying database seems to be running an older version of\n          the DB schema (current version=%d, required minimum version= %d).\n\n%s",
            context->schema_version, DATABASE_SCHEMA_MINIMUM,
            "          An existing database with events of an earlier velto must first be\n          upgraded to the latest schema.  When its events need not be kept,\n          create a new database with the creation script instead\n          (velto/sql/create_mysql.sql).\n");
    }
}

void ReportSettings(const DatabaseContext* context) {
    ReportInfo("%s\n", "database: compiled support for (mysql)");
    ReportInfo("%s\n", "database: configured to use mysql");
    ReportInfo("database: schema version = %d\n", context->schema_version);
    if (context->host != nullptr) {
        ReportInfo("database:           host = %s\n", context->host);
    }
    if (context->port != nullptr) {
        ReportInfo("database:           port = %s\n", context->port);
    }
    if (context->user != nullptr) {
        ReportInfo("database:           user = %s\n", context->user);
    }
    if (context->dbname != nullptr) {
        ReportInfo("database:  database name = %s\n", context->dbname);
    }
    if (context->sensor_name != nullptr) {
        ReportInfo("database:    sensor name = %s\n", context->sensor_name);
    }
    ReportInfo("database:      sensor id = %u\n", context->sensor->sid);
    ReportInfo("database:  data encoding = %s\n", kEncodingNames[context->encoding]);
    ReportInfo("database:   detail level = %s\n",
               context->detail == DATABASE_DETAIL_FULL ? "full" : "fast");
    ReportInfo("database:     ignore_bpf = %s\n", context->ignore_bpf ? "yes" : "no");
    if (StartsWithNoCase(context->facility, "log")) {
        ReportInfo("database: using the \"log\" facility\n");
    } else {
        ReportInfo("database: using the \"alert\" facility\n");
    }
}

}  // namespace

void DatabaseSetup() {
    RegisterOutputKeyword("database", OUTPUT_TYPE_FLAG_ALERT, DatabaseInit);
}

void DatabaseInit(char* args) {
    auto* context = static_cast<DatabaseContext*>(ZeroAlloc(sizeof(DatabaseContext)));
    context->encoding = DATABASE_ENCODING_HEX;
    context->detail = DATABASE_DETAIL_FULL;
    context->tls = DATABASE_TLS_UNSET;
    context->tz = LocalTimeZoneHours();
    ParseDatabaseArgs(context, args);
    uint32_t type =
        StartsWithNoCase(context->facility, "log") ? OUTPUT_TYPE_FLAG_LOG : OUTPUT_TYPE_FLAG_ALERT;
    AddOutputFunc(Database, type, context);
    AddPluginCleanExitFunc(DatabaseCleanExit, context);
    AddPluginRestartFunc(DatabaseRestart, context);
    AddOutputPostConfigFunc(DatabaseConnect, context);
    database_output_count++;
}

void DatabaseConnect(int, void* data) {
    auto* context = static_cast<DatabaseContext*>(data);
    if (context == nullptr) {
        ReportFatal("database:  data uninitialized\n");
    }
    MakeSensorName(context);
    OpenConnection(context);
    auto* sensor = static_cast<DatabaseSensor*>(ZeroAlloc(sizeof(DatabaseSensor)));
    sensor->type = DATABASE_TYPE_MYSQL;
    sensor->dbname = DupStringOrDie(context->dbname);
    sensor->host = DupStringOrDie(context->host);
    sensor->port = context->port != nullptr ? static_cast<uint32_t>(atoi(context->port)) : 0;
    context->sensor = sensor;
    sensor->sid = FindOrAddSensor(context);
    if (sensor->sid == 0) {
        ReportError("database: Problem obtaining SENSOR ID (sid) from %s->sensor\n",
                    context->dbname);
        ReportFatal(
            "%s\n%s\n",
            "When velto starts, it looks up its sensor id (sid) in the sensor table with a SELECT.  When there is none it adds its sensor with an INSERT, and a second SELECT reads the new id.",
            "That failed: most likely the database user lacks the INSERT or the SELECT right on the sensor table, or the sensor table does not exist (load velto/sql/create_mysql.sql and see the database section of the README).");
    }
    if (DatabaseSensor* shared = FindSharedSensor(sensor)) {
        FreeSensor(sensor);
        context->sensor = shared;
    } else {
        ListSensor(sensor);
        RecoverEventId(context, sensor);
    }
    context->sensor_listed = 1;
    CheckSchema(context);
    ReportSettings(context);
}

void DatabaseClose(DatabaseContext* context) {
    if (context->connection.mysql == nullptr) {
        return;
    }
    ReportInfo("database: Closing connection to database \"%s\"\n", context->dbname);
    DatabaseForgetStatements(&context->connection);
    mysql_close(context->connection.mysql);
    context->connection.mysql = nullptr;
}

void DatabaseCleanExit(int, void* data) {
    auto* context = static_cast<DatabaseContext*>(data);
    if (context->connection.mysql != nullptr && context->sensor != nullptr) {
        DatabaseUpdateLastCid(&context->connection, context->sensor->sid, context->sensor->cid - 1);
    }
    DatabaseClose(context);
    if (context->sensor != nullptr && !context->sensor_listed) {
        FreeSensor(context->sensor);
    }
    if (context->sensor_name_owned) {
        free(context->sensor_name);
    }
    free(context->args);
    free(context);
    if (--database_output_count <= 0) {
        database_output_count = 0;
        DatabaseFreeSensorList();
    }
}

void DatabaseRestart(int signal, void* data) {
    DatabaseCleanExit(signal, data);
}

void DatabaseUsage() {
    for (const char* line : kUsageLines) {
        fputs(line, stdout);
    }
    fflush(stdout);
}
