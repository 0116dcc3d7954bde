// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <memory>
#include <vector>

namespace orv::sql {
class Connection;
}

// The terms of the index with the number of documents that hold each, in
// the order FTS5 keeps them (by their bytes). Reading them through fts5vocab
// costs about 1 ms per 1000 terms, since FTS5 counts each term's documents
// as it lists it (265 ms for the 258,810 terms of a real index of 4,778
// documents), so they are read once and kept while the index stays as it is:
// close terms and compounds are then looked up in memory.
namespace orv::search {

class Vocabulary
{
public:
    struct Term
    {
        QByteArrayView text;
        qint64 documents = 0;
    };

    // Reads every term through an fts5vocab table in the connection's temp
    // schema; the database file is not touched.
    explicit Vocabulary(sql::Connection &connection);

    std::size_t size() const { return documents_.size(); }
    Term term(std::size_t i) const;

    // The indices of the terms in [from, to) by byte order.
    std::pair<std::size_t, std::size_t> range(QByteArrayView from, QByteArrayView to) const;

    // The indices of the terms that hold `part` but do not begin with it, in
    // term order.
    std::vector<std::size_t> containing(QByteArrayView part) const;

private:
    // The terms one after the other, each followed by a NUL byte (which no
    // term holds: the tokenizer splits at control characters).
    QByteArray text_;
    std::vector<qsizetype> starts_;
    std::vector<qint64> documents_;
};

// The vocabulary of the connection's index, from memory when the index is
// unchanged since it was last read: the index's structure record, which
// FTS5 rewrites with every change, and its averages record tell. Safe to call
// from several threads; must be called within the search's read transaction.
std::shared_ptr<const Vocabulary> index_vocabulary(sql::Connection &connection);

} // namespace orv::search
