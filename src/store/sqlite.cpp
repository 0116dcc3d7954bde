// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/sqlite.h"

#include "store/utf8.h"

#include <sqlite3.h>

#include <cstring>

namespace orv::sql {

namespace {

// The operating system's error number behind the connection's last failure.
// sqlite3_system_errno reads errno after the fact, which later calls may have
// cleared; the unix files keep the number of their own last failure, the
// database's and its journal's.
int last_system_errno(sqlite3 *db)
{
    if (const int e = sqlite3_system_errno(db))
        return e;
    int e = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &e) == SQLITE_OK && e)
        return e;
    sqlite3_file *journal = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK && journal &&
        journal->pMethods &&
        journal->pMethods->xFileControl(journal, SQLITE_FCNTL_LAST_ERRNO, &e) == SQLITE_OK)
        return e;
    return 0;
}

} // namespace

Error::Error(int code, const std::string &message, int system_errno)
    : std::runtime_error(message), code_(code), system_errno_(system_errno)
{}

Connection::Connection(const QString &path)
{
    // SQLite takes file names in UTF-8 on every system (on Windows it turns
    // them into UTF-16 itself), not in the local 8-bit encoding.
    const QByteArray file = path.toUtf8();
    const int rc =
        sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 hands back a handle even on failure; it must be closed.
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        const int system_errno = db_ ? last_system_errno(db_) : 0;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw Error(rc, message, system_errno);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

Connection::~Connection()
{
    // Closing discards an open transaction, which is what an operation that
    // failed before its commit wants.
    sqlite3_close_v2(db_);
}

void Connection::throw_error(int code) const
{
    throw Error(code, sqlite3_errmsg(db_), last_system_errno(db_));
}

void Connection::exec(const char *sql)
{
    Statement statement(*this, sql);
    run_to_end(statement);
}

int Connection::changes() const
{
    return sqlite3_changes(db_);
}

Statement::Statement(Connection &connection, const char *sql) : connection_(connection)
{
    const char *tail = nullptr;
    // On failure SQLite leaves stmt_ null, so throwing from the constructor leaks nothing.
    const int rc = sqlite3_prepare_v2(connection.handle(), sql, -1, &stmt_, &tail);
    if (rc != SQLITE_OK)
        connection.throw_error(rc);
    // "SELECT 1; \n" passes because only blanks follow the semicolon; a second statement or even a
    // trailing comment is refused below.
    while (tail && *tail && std::strchr(" \t\r\n", *tail))
        ++tail;
    if (tail && *tail) {
        // The destructor doesn't run for an object whose constructor throws, so the statement is
        // released here.
        sqlite3_finalize(stmt_);
        throw Error(SQLITE_MISUSE, "more than one SQL statement in one text");
    }
}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

void Statement::bind(int index, const QString &value)
{
    bind(index, value.toUtf8());
}

void Statement::bind(int index, const QByteArray &utf8)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, which lets the QString
    // overload pass a temporary.
    const int rc =
        sqlite3_bind_text64(stmt_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        connection_.throw_error(rc);
}

void Statement::bind_static(int index, const QByteArray &utf8)
{
    const int rc = sqlite3_bind_text64(stmt_, index, utf8.constData(),
                                       static_cast<sqlite3_uint64>(utf8.size()), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        connection_.throw_error(rc);
}

void Statement::bind(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK)
        connection_.throw_error(rc);
}

void Statement::bind_null(int index)
{
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK)
        connection_.throw_error(rc);
}

bool Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Read the message before reset() replaces it.
    Error error(rc, sqlite3_errmsg(connection_.handle()), last_system_errno(connection_.handle()));
    sqlite3_reset(stmt_);
    throw error;
}

void Statement::reset()
{
    sqlite3_reset(stmt_);
}

void Statement::clear_bindings()
{
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const
{
    return sqlite3_column_count(stmt_);
}

bool Statement::is_null(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

qint64 Statement::int64(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

QString Statement::text(int column) const
{
    int bytes = 0;
    const char *data = raw_text(column, &bytes);
    return from_utf8(QByteArrayView(data, bytes));
}

const char *Statement::raw_text(int column, int *bytes) const
{
    // The text is fetched before its length, since this call may convert the value to UTF-8 and so
    // change the byte count. NULL gives an empty string and 0 bytes.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    *bytes = sqlite3_column_bytes(stmt_, column);
    return data ? data : "";
}

void run_to_end(Statement &statement)
{
    while (statement.step()) {
    }
}

} // namespace orv::sql
