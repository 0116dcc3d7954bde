// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/file_outcome.h"
#include "store/index_state.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace orv {
struct DataLocation;
namespace search {
class SearchCancel;
}
} // namespace orv

// One search result. `snippet` is an excerpt of the document's text with the
// matched words between "<b>" and "</b>"; it is not HTML-escaped.
struct SearchHit
{
    QString filename;
    QString path;
    QString snippet;

    friend bool operator==(const SearchHit &, const SearchHit &) = default;
};

// What a search found: its hits, best first, and, where a typed word stands
// in no document, index terms close to it to be offered instead.
struct SearchResult
{
    QList<SearchHit> hits;
    QStringList suggestions;
};

// The index store: the location of the database file, its schema, the folder
// registry and the search. It holds no open connection: every operation opens
// its own, runs its statements and closes it before returning, so the store
// can be used while an indexing worker writes through a connection of its own.
// Its operations may run on any thread, each on its own connection.
//
// Errors that are not caught here reach the caller as orv::sql::Error (or
// std::runtime_error for the data directory).
class DatabaseHandler
{
public:
    // Finds or creates the data directory, prints the database path on
    // standard output and creates the schema.
    DatabaseHandler();

    // Creates the tables when they are absent: documents, folders and the
    // state of each file and folder (see index_state.h).
    void init_db() const;

    // Registers a folder. True when it was added; false when it was already
    // registered. Throws orv::sql::Error when the insertion failed.
    bool add_folder(const QString &path) const;
    // Unregisters a folder and deletes its documents and what is known of
    // its files, all in one transaction. The only operation that deletes a
    // folder's documents without looking at its files.
    void remove_folder(const QString &path) const;
    // The registered folder paths in ascending order of their raw text.
    QStringList get_folders() const;
    // The files of `folder` that the last runs read without storing a text,
    // with the reason, in path order (of the paths' UTF-8 bytes).
    QList<orv::UnreadFile> unread_files(const QString &folder) const;
    // What is known of each registered folder whose last run did not finish
    // or could not reach it, in path order; folders in good order are not
    // listed.
    QList<orv::FolderState> folder_states() const;

    // Up to 50 hits for the query as typed, best first. Never changes the
    // database.
    QList<SearchHit> search(const QString &query) const;
    // The same, on any thread; `cancel` (may be null) stops it from another
    // thread, and the search then throws orv::search::Cancelled. A query
    // longer than orv::search::kMaxQueryCharacters is searched cut
    // (orv::search::searched_query).
    QList<SearchHit> search(const QString &query, orv::search::SearchCancel *cancel) const;
    // The same with the suggestions.
    SearchResult search_with_suggestions(const QString &query, orv::search::SearchCancel *cancel) const;

    const QString app_data_dir;
    const QString db_name;

private:
    explicit DatabaseHandler(const orv::DataLocation &location);
};
