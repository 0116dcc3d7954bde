// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the indexing worker writes with, on the run's connection and on a
// large text's own (alone_insertion.h).

namespace orv::sql {
class Connection;
} // namespace orv::sql

namespace orv::index_writes {

inline constexpr const char *kInsertSql = "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)";
inline constexpr const char *kDeleteRowSql = "DELETE FROM documents WHERE rowid = ?";
inline constexpr const char *kWriteStateSql =
    "INSERT OR REPLACE INTO file_states (path, size, mtime_ns, document, outcome) VALUES (?, ?, ?, ?, ?)";
// FTS5 merges its index segments 16 at a time instead of 4 (its default):
// the run's insertion took 0.64 to 0.86 of the time, and searches were as
// fast. Stored in the table's configuration, in the run's transaction.
inline constexpr const char *kAutomergeSql = "INSERT INTO documents(documents, rank) VALUES('automerge', 16)";

// Commits the run's transaction. A COMMIT that finds a reader still holding
// its shared lock fails with SQLITE_BUSY once the busy handler gives up, and
// SQLite keeps the transaction open: it is tried again until the connection's
// busy timeout has passed since the first try, so that the run is given up
// only when the lock was held throughout.
void commit(orv::sql::Connection &db);

} // namespace orv::index_writes
