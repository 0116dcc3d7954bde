// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/file_outcome.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace orv {
namespace sql {
class Connection;
}

// What the index knows of one file besides its text: how the file looked
// when it was last read and what became of it. A run reads a file again only
// when its size or modification time differ from these.
struct FileState
{
    qint64 size = -1;
    qint64 mtime_ns = 0;
    qint64 document = -1; // rowid of its row in documents, or -1
    FileOutcome outcome = FileOutcome::Unreadable;
};

// What the list shows of a registered folder.
struct FolderState
{
    QString path;
    // Its last run did not finish (stopped, closed, killed): the next start
    // finishes it.
    bool incomplete = false;
    // Its top directory could not be listed (or was empty while the index
    // held documents of it) at its last run, which kept its documents.
    bool unreachable = false;
    // Why, in German; may be empty.
    QString reason;

    friend bool operator==(const FolderState &, const FolderState &) = default;
};

// The tables beside documents and folders. Created when absent, so a
// database of an earlier version gains them at its first start; a folder
// without file states is read whole once.
inline constexpr const char *kCreateFileStatesSql =
    "CREATE TABLE IF NOT EXISTS file_states ( path TEXT PRIMARY KEY, size INTEGER NOT NULL, "
    "mtime_ns INTEGER NOT NULL, document INTEGER, outcome INTEGER NOT NULL );";
inline constexpr const char *kCreateFolderStatesSql =
    "CREATE TABLE IF NOT EXISTS folder_states ( path TEXT PRIMARY KEY, incomplete INTEGER NOT NULL "
    "DEFAULT 0, unreachable TEXT );";

// The file states whose paths begin with `prefix` (a folder's document
// prefix, see folder_document_prefix): a range of the primary key, read
// without a scan of the table. ?1 is the prefix, ?2 the first text after
// every text that begins with it (prefix_end).
inline constexpr const char *kFileStatesUnderSql =
    "SELECT path, size, mtime_ns, document, outcome FROM file_states WHERE path >= ?1 AND path < ?2";
inline constexpr const char *kDeleteFileStatesUnderSql =
    "DELETE FROM file_states WHERE path >= ?1 AND path < ?2";

// The least text greater than every text that begins with `prefix` in
// SQLite's binary order (of UTF-8 bytes): the prefix with its last
// character raised by one. A prefix ending in a separator ('/' or '\') never
// ends in the highest code point.
QString prefix_end(const QString &prefix);

// The file states below `prefix`, by path.
QHash<QString, FileState> read_file_states(sql::Connection &db, const QString &prefix);

} // namespace orv
