// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct sqlite3_blob;

namespace orv::sql {
class Connection;
class Statement;
} // namespace orv::sql

namespace orv::search {

// The beginning of a document's content, as UTF-8 bytes.
struct ContentBytes
{
    QByteArray bytes;
    // The size of the whole text.
    qsizetype size = 0;
    bool is_null = false;
    // False when `bytes` is only the beginning of the text. The cut always
    // falls before a byte that starts a character, so the beginning decodes
    // to the beginning of the whole text's characters.
    bool complete = true;
};

// Reads document rows from the table in which FTS5 keeps the rows of
// `documents` (see fts5_shadow_tables.h): a column at a time, and the
// beginning of a long text without loading the rest. Lives within one
// operation on its connection.
class DocumentReader
{
public:
    explicit DocumentReader(sql::Connection &connection);
    ~DocumentReader();
    DocumentReader(const DocumentReader &) = delete;
    DocumentReader &operator=(const DocumentReader &) = delete;

    // Throws orv::sql::Error when the row does not exist.
    void names(std::int64_t rowid, QString *filename, QString *path);

    // At most max_bytes of the content (the whole text with a negative value).
    ContentBytes content(std::int64_t rowid, qsizetype max_bytes);
    // Appends the bytes [offset, offset + length) of a content that content()
    // returned incomplete.
    void read(std::int64_t rowid, qsizetype offset, qsizetype length, QByteArray &out);

private:
    ContentBytes content_by_statement(std::int64_t rowid, qsizetype max_bytes);

    sql::Connection &connection_;
    std::unique_ptr<sql::Statement> names_;
    std::unique_ptr<sql::Statement> content_;
    sqlite3_blob *blob_ = nullptr;
    std::int64_t blob_row_ = 0;
};

} // namespace orv::search
