// The database output's SQL layer (see database_sql.h): prepared statements
// kept per connection, values bound to them, one immediate second try
// outside events, results always read to the end and released.
#include "output-plugins/database_sql.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "messages_alloc.h"

void (*database_statement_observer)(DatabaseConnection* connection, const char* sql) = nullptr;

// Prepared statements by their text.  The output runs a fixed set of
// statement shapes (the signature lookup and insert vary only in which
// columns they name), so the table stays small: at most a few dozen entries.
class DatabaseStatementCache {
  public:
    ~DatabaseStatementCache() { Clear(); }

    MYSQL_STMT* Find(std::string_view sql) const {
        auto found = statements_.find(sql);
        return found != statements_.end() ? found->second : nullptr;
    }
    void Add(std::string_view sql, MYSQL_STMT* statement) {
        statements_.emplace(std::string(sql), statement);
    }
    // Closes and forgets one statement (after it failed: its state is unknown).
    void Remove(std::string_view sql) {
        auto found = statements_.find(sql);
        if (found != statements_.end()) {
            mysql_stmt_close(found->second);
            statements_.erase(found);
        }
    }
    void Clear() {
        for (auto& [sql, statement] : statements_) {
            mysql_stmt_close(statement);
        }
        statements_.clear();
    }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, MYSQL_STMT*, Hash, std::equal_to<>> statements_;
};

namespace {

// Where a failed try stopped, for the report.
struct Failure {
    unsigned int number;  // 0: the library named no error
    std::string text;
};

DatabaseStatementCache* Cache(DatabaseConnection* connection) {
    if (connection->statements == nullptr) {
        connection->statements = new DatabaseStatementCache();
    }
    return connection->statements;
}

// Statements prepared on an earlier connection are gone once the library
// re-established it: forget them.
void DropStatementsOfOldConnection(DatabaseConnection* connection) {
    unsigned long id = mysql_thread_id(connection->mysql);
    if (id != connection->statements_connection) {
        Cache(connection)->Clear();
        connection->statements_connection = id;
    }
}

void NoteStatementFailure(MYSQL_STMT* statement, Failure* failure) {
    failure->number = mysql_stmt_errno(statement);
    failure->text = mysql_stmt_error(statement);
}

MYSQL_STMT* Prepared(DatabaseConnection* connection, const char* sql, Failure* failure) {
    DropStatementsOfOldConnection(connection);
    if (MYSQL_STMT* statement = Cache(connection)->Find(sql)) {
        return statement;
    }
    MYSQL_STMT* statement = mysql_stmt_init(connection->mysql);
    if (statement == nullptr) {
        failure->number = mysql_errno(connection->mysql);
        failure->text = mysql_error(connection->mysql);
        return nullptr;
    }
    if (mysql_stmt_prepare(statement, sql, strlen(sql)) != 0) {
        NoteStatementFailure(statement, failure);
        mysql_stmt_close(statement);
        return nullptr;
    }
    // Preparing may have re-established a lost connection: what was kept
    // belongs to the old one.
    DropStatementsOfOldConnection(connection);
    Cache(connection)->Add(sql, statement);
    return statement;
}

bool BindValues(MYSQL_STMT* statement, const DatabaseValue* values, size_t count,
                Failure* failure) {
    if (count > DATABASE_MAX_VALUES || mysql_stmt_param_count(statement) != count) {
        failure->number = 0;
        ReportError("database: statement expects %lu values, %zu given\n",
                    mysql_stmt_param_count(statement), count);
        return false;
    }
    if (count == 0) {
        return true;
    }
    MYSQL_BIND binds[DATABASE_MAX_VALUES] = {};
    unsigned long lengths[DATABASE_MAX_VALUES] = {};
    for (size_t i = 0; i < count; i++) {
        MYSQL_BIND& bind = binds[i];
        switch (values[i].kind) {
            case DatabaseValue::kNumber:
                bind.buffer_type = MYSQL_TYPE_LONGLONG;
                bind.buffer = const_cast<unsigned long long*>(&values[i].number);
                bind.is_unsigned = 1;
                break;
            case DatabaseValue::kText:
                lengths[i] = values[i].length;
                bind.buffer_type = MYSQL_TYPE_BLOB;
                bind.buffer = const_cast<char*>(values[i].text);
                bind.buffer_length = values[i].length;
                bind.length = &lengths[i];
                break;
            case DatabaseValue::kNull:
                bind.buffer_type = MYSQL_TYPE_NULL;
                break;
        }
    }
    // The library copies what it needs of the binds here; the arrays may go.
    if (mysql_stmt_bind_param(statement, binds) != 0) {
        NoteStatementFailure(statement, failure);
        return false;
    }
    return true;
}

// Reads the first column of the first row of the statement's result into
// *answer (0 for none or NULL) and releases the whole result.
bool ReadFirstNumber(MYSQL_STMT* statement, unsigned long long* answer, Failure* failure) {
    *answer = 0;
    if (mysql_stmt_store_result(statement) != 0) {
        NoteStatementFailure(statement, failure);
        mysql_stmt_free_result(statement);
        return false;
    }
    unsigned long long value = 0;
    my_bool is_null = 0;
    MYSQL_BIND column = {};
    column.buffer_type = MYSQL_TYPE_LONGLONG;
    column.buffer = &value;
    column.is_unsigned = 1;
    column.is_null = &is_null;
    bool ok = true;
    if (mysql_stmt_field_count(statement) == 0 || mysql_stmt_bind_result(statement, &column) != 0) {
        NoteStatementFailure(statement, failure);
        ok = false;
    } else {
        int fetched = mysql_stmt_fetch(statement);
        if (fetched == 0 && !is_null) {
            *answer = value;
        } else if (fetched == 1) {
            NoteStatementFailure(statement, failure);
            ok = false;
        }
    }
    mysql_stmt_free_result(statement);
    return ok;
}

// After a connection error: the statements kept are gone with the old
// connection, and the next one is made at once (the reconnect option lets
// a ping re-establish it), so that no kept statement meets a connection
// the library opened behind it.
void StartAfresh(DatabaseConnection* connection) {
    Cache(connection)->Clear();
    mysql_ping(connection->mysql);
    connection->statements_connection = mysql_thread_id(connection->mysql);
}

bool IsConnectionError(unsigned int number) {
    return number >= CR_MIN_ERROR || number == ER_UNKNOWN_STMT_HANDLER;
}

// One try of a statement; `answer` non-null reads a number from its result.
bool RunOnce(DatabaseConnection* connection, const char* sql, const DatabaseValue* values,
             size_t count, unsigned long long* answer, Failure* failure) {
    if (database_statement_observer != nullptr) {
        database_statement_observer(connection, sql);
    }
    MYSQL_STMT* statement = Prepared(connection, sql, failure);
    bool ok = statement != nullptr && BindValues(statement, values, count, failure);
    if (ok && mysql_stmt_execute(statement) != 0) {
        NoteStatementFailure(statement, failure);
        ok = false;
    }
    if (ok && answer != nullptr) {
        ok = ReadFirstNumber(statement, answer, failure);
    }
    if (ok) {
        return true;
    }
    if (IsConnectionError(failure->number)) {
        StartAfresh(connection);
    } else if (statement != nullptr) {
        // Only this statement's state is unknown.
        Cache(connection)->Remove(sql);
    }
    return false;
}

// A try, and outside an event one more at once when it failed.
bool Run(DatabaseConnection* connection, const char* sql, const DatabaseValue* values, size_t count,
         unsigned long long* answer, Failure* failure) {
    if (connection->mysql == nullptr) {
        failure->number = 0;
        connection->event_failed |= connection->in_event;
        return false;
    }
    if (RunOnce(connection, sql, values, count, answer, failure)) {
        return true;
    }
    if (connection->in_event) {
        connection->event_failed = 1;
        return false;
    }
    return RunOnce(connection, sql, values, count, answer, failure);
}

}  // namespace

int DatabaseExecute(DatabaseConnection* connection, const char* sql, const DatabaseValue* values,
                    size_t count) {
    Failure failure{};
    if (Run(connection, sql, values, count, nullptr, &failure)) {
        return 1;
    }
    if (failure.number != 0) {
        ReportError("database: mysql_error: %s\nSQL=%s\n", failure.text.c_str(), sql);
    }
    return 0;
}

uint32_t DatabaseSelectInt(DatabaseConnection* connection, const char* sql,
                           const DatabaseValue* values, size_t count) {
    Failure failure{};
    unsigned long long answer = 0;
    if (!Run(connection, sql, values, count, &answer, &failure)) {
        if (failure.number != 0) {
            ReportError("database: mysql_error: %s\n", failure.text.c_str());
        }
        return 0;
    }
    return answer <= UINT32_MAX ? static_cast<uint32_t>(answer) : 0;
}

int DatabaseUpdateLastCid(DatabaseConnection* connection, uint32_t sensor_id, uint32_t last_cid) {
    return DatabaseExecute(connection, "UPDATE sensor    SET last_cid = ?  WHERE sid = ?",
                           {DatabaseNumber(last_cid), DatabaseNumber(sensor_id)});
}

unsigned long DatabaseConnectionId(const DatabaseConnection* connection) {
    return connection->mysql != nullptr ? mysql_thread_id(connection->mysql) : 0;
}

int DatabaseReconnected(DatabaseConnection* connection, unsigned long before) {
    if (connection->mysql == nullptr) {
        return 0;
    }
    // With the reconnect option a ping re-establishes a lost connection.
    mysql_ping(connection->mysql);
    return mysql_thread_id(connection->mysql) != before;
}

void DatabaseForgetStatements(DatabaseConnection* connection) {
    delete connection->statements;
    connection->statements = nullptr;
}
