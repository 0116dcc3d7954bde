// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/vocabulary.h"

#include "store/fts5_shadow_tables.h"
#include "store/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <string_view>

namespace orv::search {

// Holds the index's terms in one byte array and answers lookups from it without SQL. The
// constructor fills three parallel members, text, start offsets and document counts, and sees to
// byte order; range() needs that order for its binary search, while containing() scans the array
// and maps hits back to terms. index_vocabulary() shares one finished, constant object between
// callers and reads anew when the state from index_state() differs from the cached one.
Vocabulary::Vocabulary(sql::Connection &connection)
{
    connection.exec(
        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.orv_vocabulary USING fts5vocab(main, documents, row)");
    sql::Statement select(connection, "SELECT term, doc FROM temp.orv_vocabulary");
    bool sorted = true;
    while (select.step()) {
        int bytes = 0;
        const char *data = select.raw_text(0, &bytes);
        starts_.push_back(text_.size());
        text_.append(data, bytes);
        text_.append('\0');
        documents_.push_back(select.int64(1));
        // term() reads all three members, so this comes after the appends. One pair out of order
        // is enough to start the sort below.
        sorted = sorted && (size() < 2 || term(size() - 2).text < term(size() - 1).text);
    }
    // FTS5 lists its terms by their bytes; should another build not, they
    // are put in that order here, which the lookups rely on.
    if (!sorted) {
        std::vector<std::size_t> order(starts_.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return term(a).text < term(b).text; });
        // Built aside because term(i) still reads the old members through the old indices.
        QByteArray text;
        std::vector<qsizetype> starts;
        std::vector<qint64> documents;
        for (const std::size_t i : order) {
            starts.push_back(text.size());
            text.append(term(i).text);
            text.append('\0');
            documents.push_back(documents_[i]);
        }
        text_ = std::move(text);
        starts_ = std::move(starts);
        documents_ = std::move(documents);
    }
}

Vocabulary::Term Vocabulary::term(std::size_t i) const
{
    const qsizetype start = starts_[i];
    // Leaves out the closing NUL: with "ab" and "cde" stored, the starts are 0 and 3 and the size
    // is 7, so the terms end at 2 and 6.
    const qsizetype end = i + 1 < starts_.size() ? starts_[i + 1] - 1 : text_.size() - 1;
    return {QByteArrayView(text_.constData() + start, end - start), documents_[i]};
}

std::pair<std::size_t, std::size_t> Vocabulary::range(QByteArrayView from, QByteArrayView to) const
{
    // The first term not below a bound, from `begin` on.
    const auto first_not_below = [&](QByteArrayView bound, std::size_t begin) {
        std::size_t a = begin;
        std::size_t b = size();
        while (a < b) {
            const std::size_t mid = a + (b - a) / 2;
            if (term(mid).text < bound)
                a = mid + 1;
            else
                b = mid;
        }
        return a;
    };
    const std::size_t lo = first_not_below(from, 0);
    // Searching on from lo makes a `to` below `from` give the empty range {lo, lo}.
    return {lo, std::max(lo, first_not_below(to, lo))};
}

std::vector<std::size_t> Vocabulary::containing(QByteArrayView part) const
{
    std::vector<std::size_t> out;
    if (part.isEmpty())
        return out;
    const std::string_view text(text_.constData(), std::size_t(text_.size()));
    const std::string_view wanted(part.data(), std::size_t(part.size()));
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t found = text.find(wanted, at);
        if (found == std::string_view::npos)
            break;
        const auto offset = qsizetype(found);
        // The term it stands in: the last that starts at or before it.
        const std::size_t i =
            std::size_t(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin() - 1);
        // With "an" wanted, the term "anbank" is passed over at 0 but found again at 3 and listed.
        if (starts_[i] == offset) {
            // It begins the term; it may stand in it again further on.
            at = found + 1;
            continue;
        }
        out.push_back(i);
        // Going on at the next term lists each term once, in ascending order.
        at = std::size_t(i + 1 < size() ? starts_[i + 1] : text_.size());
    }
    return out;
}

namespace {

QByteArray index_state(sql::Connection &connection)
{
    // The file and FTS5's records of the index's averages and structure.
    QByteArray state(sqlite3_db_filename(connection.handle(), "main"));
    state.append('\0');
    sql::Statement select(connection, fts5::shadow::kSelectState);
    while (select.step()) {
        int bytes = 0;
        const char *data = select.raw_text(1, &bytes);
        state.append(QByteArray::number(select.int64(0)));
        state.append(':');
        state.append(data, bytes);
    }
    return state;
}

std::mutex cache_mutex;
QByteArray cached_state;
std::shared_ptr<const Vocabulary> cached_vocabulary;

} // namespace

std::shared_ptr<const Vocabulary> index_vocabulary(sql::Connection &connection)
{
    // Taken before the terms are read; the caller's read transaction makes both see the same
    // index.
    const QByteArray state = index_state(connection);
    {
        const std::lock_guard<std::mutex> lock(cache_mutex);
        if (cached_vocabulary && cached_state == state)
            return cached_vocabulary;
    }
    // Read without the lock, so other threads need not wait; two may do the same work, and the
    // last to store wins. Callers holding a replaced vocabulary keep it alive through their
    // shared_ptr.
    auto vocabulary = std::make_shared<const Vocabulary>(connection);
    const std::lock_guard<std::mutex> lock(cache_mutex);
    cached_state = state;
    cached_vocabulary = vocabulary;
    return vocabulary;
}

} // namespace orv::search
