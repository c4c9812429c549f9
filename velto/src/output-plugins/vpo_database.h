// The `database` output: alerts (or logged packets) stored in a MySQL or
// MariaDB database through the MySQL client library.  One sensor row names
// this running engine; every event becomes a signature reference, an event
// row and, by the detail level, header, option and payload rows, written in
// one transaction (Database, vpo_database_event.cc).
//
// Declaration: `output database: log|alert, mysql, key=value ...` (the keys
// are listed by DatabaseUsage).  Init parses the arguments only; the
// connection, the sensor row, the event-id recovery and the schema check
// run at post-configuration, after the process settled into its jail and
// lowered its rights.  A context owns its argument copy, its connection and
// (until it finds an equal one to share) its sensor record from init to
// clean exit or restart.
//
// The database schema (velto/sql/create_mysql.sql) is created outside the
// engine; the output only checks its version.  The user needs the SELECT,
// INSERT and UPDATE rights on its tables.
#pragma once

#include <cstdint>

#include "output-plugins/database_sql.h"

struct AlertEvent;
struct Packet;

inline constexpr uint32_t DATABASE_TYPE_MYSQL = 1;
inline constexpr int DATABASE_SCHEMA_MINIMUM = 107;

inline constexpr int DATABASE_ENCODING_HEX = 0;
inline constexpr int DATABASE_ENCODING_BASE64 = 1;
inline constexpr int DATABASE_ENCODING_ASCII = 2;
inline constexpr int DATABASE_DETAIL_FAST = 0;
inline constexpr int DATABASE_DETAIL_FULL = 1;

// TLS of the connection (the `tls` key; unset: required to hosts other
// than the loopback and the local socket, not used to those).
inline constexpr int DATABASE_TLS_UNSET = -1;
inline constexpr int DATABASE_TLS_OFF = 0;
inline constexpr int DATABASE_TLS_ON = 1;

// What every database output of the process that reaches the same sensor
// shares: the sensor id and the next event id.  Outputs on the same sensor
// id, type, database, host and port share one record, so they number their
// events from one counter.
struct DatabaseSensor {
    uint32_t type;  // DATABASE_TYPE_MYSQL
    char* dbname;   // owned copies
    char* host;
    uint32_t port;  // 0: the library's default
    uint32_t sid;
    uint32_t cid;  // the next event id
    DatabaseSensor* next;
};

struct DatabaseContext {
    DatabaseSensor* sensor;  // own until listed, then the list's
    int sensor_listed;
    // Texts pointing into `args` (nullptr when not given), except
    // sensor_name, which is owned when the output made it.
    char* facility;
    char* host;
    char* port;
    char* user;
    char* password;  // zeroed once connected
    char* dbname;
    char* sensor_name;
    int sensor_name_owned;
    char* tls_ca;
    int tls;  // DATABASE_TLS_*
    int encoding;
    int detail;
    int ignore_bpf;
    int tz;  // local time-zone offset in hours, taken at init
    int schema_version;
    DatabaseConnection connection;
    char* args;  // the owned copy of the argument text
};

void DatabaseSetup();
// The output's life cycle, for the registry and for tests.
void DatabaseInit(char* args);
void DatabaseConnect(int signal, void* context);
void Database(Packet* packet, char* message, void* context, AlertEvent* event);
void DatabaseCleanExit(int signal, void* context);
void DatabaseRestart(int signal, void* context);
void DatabaseClose(DatabaseContext* context);
// Prints the usage text on standard output.
void DatabaseUsage();

// The sensor records of the process and the number of database outputs.
extern DatabaseSensor* database_sensors;
extern int database_output_count;
