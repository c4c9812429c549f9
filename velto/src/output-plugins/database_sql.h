// The SQL layer of the `database` output: statements run over one MySQL
// client connection, every value bound to a "?" of the statement text and
// never formatted into it, so no text from a rule or a packet can change
// what a statement does (and no quoting rule of the server's SQL mode or
// character set matters).
//
// Each distinct statement text is prepared once per connection and kept;
// a connection that the client library re-established (its connection id
// changed) has lost its prepared statements, so they are dropped and
// prepared again on first use.
//
// Outside an event a failed statement is run once more at once (the client
// library reconnects a lost connection on that second try).  Inside an
// event (`in_event` set between the event's BEGIN and its COMMIT or
// ROLLBACK) nothing is retried: a second try after a lost connection or a
// deadlock would run outside the event's transaction, so the caller rolls
// the event back instead.
//
// Single-threaded, like the rest of the engine.  Costs: one round trip per
// statement once it is prepared (two the first time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

struct st_mysql;
class DatabaseStatementCache;

// One bound value: a number, a text of `length` bytes (bound as a binary
// string: stored byte for byte, whatever its encoding) or NULL.  Texts are
// not copied; they must live until the statement has run.
struct DatabaseValue {
    enum Kind : uint8_t { kNumber, kText, kNull };
    Kind kind;
    const char* text;
    size_t length;
    unsigned long long number;
};

inline DatabaseValue DatabaseNumber(unsigned long long number) {
    return {DatabaseValue::kNumber, nullptr, 0, number};
}
inline DatabaseValue DatabaseText(const char* text, size_t length) {
    return {DatabaseValue::kText, text, length, 0};
}
inline DatabaseValue DatabaseText(const char* text) {
    return {DatabaseValue::kText, text, strlen(text), 0};
}
inline DatabaseValue DatabaseNull() {
    return {DatabaseValue::kNull, nullptr, 0, 0};
}

// The most values one statement binds (the full IPv4 header row has 14).
inline constexpr size_t DATABASE_MAX_VALUES = 16;

struct DatabaseConnection {
    st_mysql* mysql;                      // nullptr until connected
    DatabaseStatementCache* statements;   // owned; nullptr until first use
    unsigned long statements_connection;  // connection id the statements belong to
    int in_event;                         // 1 inside an event's transaction
    int event_failed;                     // a statement failed since in_event was set
};

// Runs a statement: 1 done, 0 failed ("database: mysql_error: %s\nSQL=%s\n"
// reported when the library names an error).
int DatabaseExecute(DatabaseConnection* connection, const char* sql, const DatabaseValue* values,
                    size_t count);
inline int DatabaseExecute(DatabaseConnection* connection, const char* sql,
                           std::initializer_list<DatabaseValue> values = {}) {
    return DatabaseExecute(connection, sql, values.begin(), values.size());
}

// Runs a query and answers the first column of its first row; 0 for no row,
// an empty (NULL) column, a value 0 or a failed query ("database:
// mysql_error: %s\n" reported when the library names an error).  The result
// is read and released on every path, so later statements never find the
// connection busy with it.  Values above 2^32 - 1 answer 0.
uint32_t DatabaseSelectInt(DatabaseConnection* connection, const char* sql,
                           const DatabaseValue* values, size_t count);
inline uint32_t DatabaseSelectInt(DatabaseConnection* connection, const char* sql,
                                  std::initializer_list<DatabaseValue> values = {}) {
    return DatabaseSelectInt(connection, sql, values.begin(), values.size());
}

// Stores the sensor's last event id: DatabaseExecute's answer.
int DatabaseUpdateLastCid(DatabaseConnection* connection, uint32_t sensor_id, uint32_t last_cid);

// The server's id of the connection, 0 when not connected.
unsigned long DatabaseConnectionId(const DatabaseConnection* connection);
// After a failure: 1 when the connection is now another one than the one
// whose id was `before` (the client library re-established it, here if it
// was lost), else 0.  One round trip.
int DatabaseReconnected(DatabaseConnection* connection, unsigned long before);
// Closes every prepared statement (before the connection closes).
void DatabaseForgetStatements(DatabaseConnection* connection);

// Called with the text of every statement before it runs, tries included;
// nullptr (the default) for none.  Tests count statements and act between
// two statements of an event through it.
extern void (*database_statement_observer)(DatabaseConnection* connection, const char* sql);
