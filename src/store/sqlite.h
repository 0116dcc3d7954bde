// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace orv::sql {

// A failed SQLite call. what() carries SQLite's own message, which the window
// shows as a detail behind its German text (storage_failure.h).
class Error : public std::runtime_error
{
public:
    Error(int code, const std::string &message, int system_errno = 0);
    int code() const { return code_; }
    // The operating system's error number behind an I/O failure, or 0: it
    // tells a full disk from a file at the size limit, which SQLite both
    // reports as a failed write.
    int system_errno() const { return system_errno_; }

private:
    int code_;
    int system_errno_;
};

// One open connection. Opened in the constructor, closed in the destructor, so
// a store operation keeps its connection on its own stack frame and no
// connection can outlive the operation or cross a thread.
class Connection
{
public:
    static constexpr int kBusyTimeoutMs = 5000;

    // Opens (and creates, when missing) the database file and sets the busy
    // timeout. Throws Error when the file cannot be opened.
    explicit Connection(const QString &path);
    ~Connection();
    Q_DISABLE_COPY_MOVE(Connection)

    // Runs one statement that takes no parameters and returns no rows.
    void exec(const char *sql);

    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    int changes() const;

    sqlite3 *handle() const { return db_; }

    [[noreturn]] void throw_error(int code) const;

private:
    sqlite3 *db_ = nullptr;
};

// One prepared statement. Refuses SQL text holding more than one statement, so
// a statement's text is always exactly what the caller wrote.
class Statement
{
public:
    Statement(Connection &connection, const char *sql);
    ~Statement();
    Q_DISABLE_COPY_MOVE(Statement)

    // Parameters are 1-based, as in SQLite. Text is bound as UTF-8 copies.
    void bind(int index, const QString &value);
    void bind(int index, const QByteArray &utf8);
    void bind(int index, qint64 value);
    void bind_null(int index);
    // Binds `utf8` without copying it: it must stay unchanged and alive
    // until the statement has been reset and its bindings cleared.
    void bind_static(int index, const QByteArray &utf8);

    // Advances to the next row: true while there is a row, false when done.
    // Throws Error on failure.
    bool step();
    // Makes the statement ready to run again; bindings stay.
    void reset();
    // Sets every parameter back to NULL, releasing the copies bind() made.
    void clear_bindings();

    int column_count() const;
    bool is_null(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    // The column's UTF-8 bytes, valid until the next step() or reset().
    const char *raw_text(int column, int *bytes) const;

private:
    Connection &connection_;
    sqlite3_stmt *stmt_ = nullptr;
};

// Runs a statement to completion; for statements with bound parameters.
void run_to_end(Statement &statement);

} // namespace orv::sql
