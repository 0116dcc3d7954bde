// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/document_reader.h"

#include "store/fts5_shadow_tables.h"
#include "store/sqlite.h"

#include <sqlite3.h>

namespace orv::search {

namespace {

bool is_continuation_byte(char c)
{
    // The two top bits of a continuation byte are 10. In "ü" (C3 BC), BC gives 0x80 and C3 gives
    // 0xC0, so only the second byte matches.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Cuts `bytes`, which holds more than max_bytes, to at most max_bytes so that
// the next byte starts a character.
void cut_before_character(QByteArray &bytes, qsizetype max_bytes)
{
    // bytes[keep] is the first byte to be dropped. With 61 C3 BC 62 and a limit of 2, that is BC,
    // inside "ü"; stepping back to 1 drops the whole character and leaves "a".
    qsizetype keep = max_bytes;
    while (keep > 0 && is_continuation_byte(bytes[keep]))
        --keep;
    bytes.truncate(keep);
}

} // namespace

// Only the reference is kept, so the connection must outlive the reader. Statements and the blob
// handle are opened at first use.
DocumentReader::DocumentReader(sql::Connection &connection) : connection_(connection) {}

DocumentReader::~DocumentReader()
{
    // Closing a null handle does nothing, so a reader that never opened one needs no test.
    sqlite3_blob_close(blob_);
}

void DocumentReader::names(std::int64_t rowid, QString *filename, QString *path)
{
    if (!names_)
        names_ = std::make_unique<sql::Statement>(connection_, fts5::shadow::kSelectNames);
    sql::Statement &select = *names_;
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    select.reset();
    select.bind(1, qint64(rowid));
    if (!select.step())
        throw sql::Error(SQLITE_CORRUPT, "a matched document has no row");
    *filename = select.text(0);
    *path = select.text(1);
}

ContentBytes DocumentReader::content(std::int64_t rowid, qsizetype max_bytes)
{
    // Moving an open handle to another row is cheaper than opening a new one.
    int rc = blob_ ? sqlite3_blob_reopen(blob_, rowid)
                   : sqlite3_blob_open(connection_.handle(), "main", fts5::shadow::kContentTable,
                                       fts5::shadow::kContentColumn, rowid, 0, &blob_);
    if (rc != SQLITE_OK) {
        // Null, numbers and missing rows cannot be read as a blob; a failed
        // handle cannot be reused.
        sqlite3_blob_close(blob_);
        // Cleared so that the next call opens a new handle and the destructor does not close this
        // one again.
        blob_ = nullptr;
        return content_by_statement(rowid, max_bytes);
    }
    // Lets read() see that the handle already stands on the row.
    blob_row_ = rowid;
    const qsizetype size = sqlite3_blob_bytes(blob_);
    ContentBytes out;
    out.size = size;
    // A text over the limit is read one byte further, because the cut looks at the byte after it:
    // of 10 bytes with a limit of 4, five are read.
    const qsizetype wanted = max_bytes < 0 || size <= max_bytes ? size : max_bytes + 1;
    out.bytes.resize(wanted);
    rc = sqlite3_blob_read(blob_, out.bytes.data(), static_cast<int>(wanted), 0);
    if (rc != SQLITE_OK)
        connection_.throw_error(rc);
    if (wanted < size) {
        out.complete = false;
        cut_before_character(out.bytes, max_bytes);
    }
    return out;
}

void DocumentReader::read(std::int64_t rowid, qsizetype offset, qsizetype length, QByteArray &out)
{
    // Only texts read through a blob handle come back incomplete.
    int rc = SQLITE_OK;
    // Opens a handle when there is none, moves it when it stands on another row, and otherwise
    // uses it as it is, so reading one text in chunks does not reopen it.
    if (!blob_)
        rc = sqlite3_blob_open(connection_.handle(), "main", fts5::shadow::kContentTable,
                               fts5::shadow::kContentColumn, rowid, 0, &blob_);
    else if (blob_row_ != rowid)
        rc = sqlite3_blob_reopen(blob_, rowid);
    if (rc != SQLITE_OK) {
        sqlite3_blob_close(blob_);
        blob_ = nullptr;
        connection_.throw_error(rc);
    }
    blob_row_ = rowid;
    // The new bytes go behind those already in `out`. Offset and length count bytes, so a chunk
    // may end inside a character; a range beyond the end of the text is an error.
    const qsizetype at = out.size();
    out.resize(at + length);
    rc = sqlite3_blob_read(blob_, out.data() + at, static_cast<int>(length), static_cast<int>(offset));
    if (rc != SQLITE_OK)
        connection_.throw_error(rc);
}

// The way for values a blob handle cannot read. Here SQLite loads the whole value, even when only
// its beginning is kept.
ContentBytes DocumentReader::content_by_statement(std::int64_t rowid, qsizetype max_bytes)
{
    if (!content_)
        content_ = std::make_unique<sql::Statement>(connection_, fts5::shadow::kSelectContent);
    sql::Statement &select = *content_;
    select.reset();
    select.bind(1, qint64(rowid));
    if (!select.step())
        throw sql::Error(SQLITE_CORRUPT, "a matched document has no row");
    ContentBytes out;
    if (select.is_null(0)) {
        out.is_null = true;
        return out;
    }
    int bytes = 0;
    const char *data = select.raw_text(0, &bytes);
    // Copied, since the pointer is valid only until the statement is stepped or reset.
    out.bytes = QByteArray(data, bytes);
    out.size = bytes;
    if (max_bytes >= 0 && bytes > max_bytes) {
        out.complete = false;
        cut_before_character(out.bytes, max_bytes);
    }
    return out;
}

} // namespace orv::search
