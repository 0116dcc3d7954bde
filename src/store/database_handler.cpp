// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/database_handler.h"

#include "store/data_location.h"
#include "store/folder_rule.h"
#include "store/index_state.h"
#include "store/sqlite.h"
#include "store/utf8.h"

#include <QDir>

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace {

orv::DataLocation prepared_location()
{
    // SQLite creates a missing database file but not the directories above it, so the directory
    // must exist before init_db() opens the file.
    orv::DataLocation location = orv::current_data_location();
    QDir dir(location.app_data_dir);
    // mkpath(".") creates the directory itself together with any missing parents.
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        throw std::runtime_error(QStringLiteral("Der Datenordner %1 kann nicht angelegt werden. Prüfen Sie, "
                                                "ob an seiner Stelle oder auf seinem Weg eine Datei liegt "
                                                "und ob Sie dort schreiben dürfen.")
                                     .arg(QDir::toNativeSeparators(location.app_data_dir))
                                     .toStdString());
    }
    return location;
}

} // namespace

// The location is prepared before any member is set, so when that throws, no handler comes into
// being.
DatabaseHandler::DatabaseHandler() : DatabaseHandler(prepared_location()) {}

DatabaseHandler::DatabaseHandler(const orv::DataLocation &location)
    : app_data_dir(location.app_data_dir), db_name(location.db_name)
{
    // Printed before the schema is created, so the path is known even when init_db() throws.
    std::cout << "Datenbank Pfad: " << db_name.toStdString() << std::endl;
    init_db();
}

void DatabaseHandler::init_db() const
{
    orv::sql::Connection db(db_name);
    try {
        // IF NOT EXISTS lets this run on every start, but it also leaves an existing table as it
        // is: a column added here would not reach a database created earlier.
        db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS documents USING fts5(filename, path, content);");
    } catch (const orv::sql::Error &e) {
        // The library in use may have been built without FTS5.
        if (QString::fromUtf8(e.what()).contains(QStringLiteral("no such module")))
            throw orv::sql::Error(e.code(), "Die SQLite-Bibliothek unterstützt kein FTS5 (" +
                                                std::string(e.what()) + ").");
        // Any other error keeps its own code and message.
        throw;
    }
    // The primary key is what makes add_folder() recognise a folder that is already registered.
    db.exec("CREATE TABLE IF NOT EXISTS folders ( path TEXT PRIMARY KEY, alias TEXT );");
    db.exec(orv::kCreateFileStatesSql);
    db.exec(orv::kCreateFolderStatesSql);
}

bool DatabaseHandler::add_folder(const QString &path) const
{
    // A failure reaches the caller, which must not take a full disk or a
    // lock for a folder that is already there; the connection's destructor
    // rolls back.
    orv::sql::Connection db(db_name);
    db.exec("BEGIN");
    // OR IGNORE turns a path that is already there into an insert of no row. Failures such as a
    // full disk are still reported as errors.
    orv::sql::Statement insert(db, "INSERT OR IGNORE INTO folders (path, alias) VALUES (?, ?)");
    insert.bind(1, path);
    insert.bind(2, orv::last_path_component(path));
    orv::sql::run_to_end(insert);
    // 1 for a new folder, 0 for an ignored one. It must be read before another statement changes
    // rows on this connection.
    const bool added = db.changes() > 0;
    db.exec("COMMIT");
    return added;
}

void DatabaseHandler::remove_folder(const QString &path) const
{
    orv::sql::Connection db(db_name);
    // Without the transaction, a failure between the deletes could leave documents in the index
    // whose folder is no longer registered. Whether `path` is registered is not checked; the
    // deletes run either way.
    db.exec("BEGIN");
    orv::sql::Statement remove_row(db, "DELETE FROM folders WHERE path = ?");
    remove_row.bind(1, path);
    orv::sql::run_to_end(remove_row);
    orv::sql::Statement remove_documents(db, orv::kDeleteFolderDocumentsSql);
    remove_documents.bind(1, orv::folder_document_prefix(path));
    orv::sql::run_to_end(remove_documents);
    const QString prefix = orv::folder_document_prefix(path);
    orv::sql::Statement remove_states(db, orv::kDeleteFileStatesUnderSql);
    remove_states.bind(1, prefix);
    remove_states.bind(2, orv::prefix_end(prefix));
    orv::sql::run_to_end(remove_states);
    // Matched by the exact path, not by a range, so the state of another registered folder below
    // this one stays.
    orv::sql::Statement remove_folder_state(db, "DELETE FROM folder_states WHERE path = ?");
    remove_folder_state.bind(1, path);
    orv::sql::run_to_end(remove_folder_state);
    db.exec("COMMIT");
}

QStringList DatabaseHandler::get_folders() const
{
    // Kept as bytes because the sort needs them: U+FF5E (EF BD 9E) comes before U+1F600 (F0 9F 98
    // 80) in UTF-8, but after it in UTF-16, where the latter starts with D83D. The inner block
    // closes the connection before sorting and decoding.
    std::vector<QByteArray> rows;
    {
        orv::sql::Connection db(db_name);
        orv::sql::Statement select(db, "SELECT path FROM folders");
        while (select.step()) {
            int bytes = 0;
            const char *data = select.raw_text(0, &bytes);
            // Copies the bytes, since SQLite's pointer holds only until the next step.
            rows.emplace_back(data, bytes);
        }
    }
    // The primary key's index already yields this order; sorting the UTF-8
    // bytes makes it independent of the query plan (UTF-8 byte order is code
    // point order, which QString's UTF-16 comparison is not).
    std::stable_sort(rows.begin(), rows.end());
    QStringList folders;
    folders.reserve(static_cast<qsizetype>(rows.size()));
    for (const QByteArray &row : rows)
        folders.append(orv::from_utf8(row));
    return folders;
}

QList<orv::UnreadFile> DatabaseHandler::unread_files(const QString &folder) const
{
    const QString prefix = orv::folder_document_prefix(folder);
    QList<orv::UnreadFile> files;
    orv::sql::Connection db(db_name);
    // A range of paths, unlike a LIKE pattern, gives "%" and "_" in folder names no special
    // meaning. The upper bound is exclusive, and rows with outcome 0 are left out.
    orv::sql::Statement select(db, "SELECT path, outcome FROM file_states WHERE path >= ?1 AND path < ?2 "
                                   "AND outcome <> 0 ORDER BY path");
    select.bind(1, prefix);
    select.bind(2, orv::prefix_end(prefix));
    while (select.step()) {
        int bytes = 0;
        const char *data = select.raw_text(0, &bytes);
        files.append(
            {orv::from_utf8(QByteArrayView(data, bytes)), orv::file_outcome_from_int(int(select.int64(1)))});
    }
    return files;
}

QList<orv::FolderState> DatabaseHandler::folder_states() const
{
    QList<orv::FolderState> states;
    orv::sql::Connection db(db_name);
    // The join drops states whose path is not a registered folder.
    orv::sql::Statement select(db, "SELECT s.path, s.incomplete, s.unreachable FROM folder_states s "
                                   "JOIN folders f ON f.path = s.path "
                                   "WHERE s.incomplete <> 0 OR s.unreachable IS NOT NULL ORDER BY s.path");
    while (select.step()) {
        orv::FolderState state;
        int bytes = 0;
        const char *data = select.raw_text(0, &bytes);
        state.path = orv::from_utf8(QByteArrayView(data, bytes));
        state.incomplete = select.int64(1) != 0;
        // One column carries both facts: NULL means the folder was reached, and any text, even an
        // empty one, means it was not and is the reason.
        state.unreachable = !select.is_null(2);
        state.reason = state.unreachable ? select.text(2) : QString();
        states.append(state);
    }
    return states;
}
