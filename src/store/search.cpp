// SPDX-License-Identifier: GPL-3.0-or-later
// The search: full-text candidates (or the first documents of the table),
// scored by fuzzy similarity, filtered and ordered.
//
// The work is arranged so that it stays proportional to what is shown. The
// full-text statement asks FTS5 only for row numbers and match positions,
// which it has without touching the documents' text; the fuzzy stage reads
// just the beginning of each candidate's content and scores the candidates on
// several threads; snippets are then made for the at most 50 hits alone, from
// the positions the statement recorded. The hits are those of the plain
// algorithm: scores, filter and order are computed exactly as there, only a
// candidate that provably stays below the threshold is not scored to the end.
#include "store/database_handler.h"
#include "store/document_reader.h"
#include "store/fts5_support.h"
#include "store/parallel.h"
#include "store/search_text.h"
#include "store/snippet.h"
#include "store/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace {

using namespace orv::search;
namespace fts5 = orv::fts5;
namespace sql = orv::sql;

// Enough bytes for kContentCodePoints characters of UTF-8 (at most four bytes
// each), and a few to spare so that the cut can fall before a character.
constexpr qsizetype kPrefixBytes = 4 * qsizetype(kContentCodePoints) + 4;

struct Candidate
{
    std::int64_t rowid = 0;
    QString filename;
    QString path;
    ContentBytes content;
    // Bytes of `content` that hold the checked characters.
    qsizetype checked_bytes = 0;
    std::optional<double> score; // when kept
};

bool is_character_start(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// The number of bytes before the character after the first kContentCodePoints
// ones; nullopt when the beginning holds fewer characters than that and is not
// the whole text. Every byte that starts a character starts at least one code
// point once decoded (a broken sequence decodes to one U+FFFD per byte), so the
// bytes counted here decode to at least the checked characters.
std::optional<qsizetype> checked_bytes(const ContentBytes &content)
{
    const QByteArray &bytes = content.bytes;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (is_character_start(bytes[i]) && characters++ == kContentCodePoints)
            return i;
    }
    if (content.complete)
        return bytes.size();
    return std::nullopt;
}

// A document's content: its beginning from memory, the rest from the
// database as it is needed.
class RowText final : public orv::snippet::TextSource
{
public:
    RowText(DocumentReader &reader, std::int64_t rowid, const ContentBytes &beginning)
        : reader_(reader), rowid_(rowid), beginning_(beginning)
    {}
    bool is_null() const override { return beginning_.is_null; }
    qsizetype size() const override
    {
        return beginning_.complete ? beginning_.bytes.size() : beginning_.size;
    }
    void read(qsizetype offset, qsizetype length, QByteArray &out) override
    {
        const qsizetype in_memory = std::clamp<qsizetype>(beginning_.bytes.size() - offset, 0, length);
        out.append(beginning_.bytes.constData() + offset, in_memory);
        if (in_memory < length)
            reader_.read(rowid_, offset + in_memory, length - in_memory, out);
    }

private:
    DocumentReader &reader_;
    const std::int64_t rowid_;
    const ContentBytes &beginning_;
};

std::size_t worker_threads(std::size_t items)
{
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min({cores, std::size_t(16), (items + 3) / 4});
}

// The tokenizers allocate through SQLite, which must then be built for
// threads.
std::size_t snippet_threads(std::size_t items)
{
    return sqlite3_threadsafe() ? worker_threads(items) : 1;
}

class Search
{
public:
    Search(sql::Connection &db, const QString &query)
        : db_(db), words_(query_words(query)), query_(prepare_query(query)), reader_(db),
          api_(fts5::extension_api(db)), tokenizer_module_(api_), tokenizer_(tokenizer_module_)
    {
        fts5::register_match_log(api_, &log_);
    }

    // Null when the full-text statement fails or yields fewer than
    // kFullTextMinRows rows.
    std::optional<QList<SearchHit>> full_text()
    {
        try {
            {
                sql::Statement select(
                    db_, "SELECT orv_matches(documents) FROM documents WHERE documents MATCH ? LIMIT ?");
                select.bind(1, full_text_expression(words_));
                select.bind(2, qint64(kFullTextRowCap));
                while (select.step()) {
                }
            }
            if (log_.rows.size() < std::size_t(kFullTextMinRows))
                return std::nullopt;
            std::vector<Candidate> candidates(log_.rows.size());
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                Candidate &c = candidates[i];
                c.rowid = log_.rows[i].rowid;
                reader_.names(c.rowid, &c.filename, &c.path);
                read_checked_content(c);
            }
            score(candidates);
            const std::vector<std::size_t> order = best(candidates);
            const std::vector<QByteArray> snippets = orv::snippet::matches_linked_sqlite()
                                                         ? made_snippets(candidates, order)
                                                         : fts5_snippets(candidates, order);
            QList<SearchHit> hits;
            for (std::size_t k = 0; k < order.size(); ++k) {
                const Candidate &c = candidates[order[k]];
                hits.append({c.filename, c.path, QString::fromUtf8(snippets[k])});
            }
            return hits;
        } catch (const sql::Error &e) {
            // A lock held past the busy timeout would fail the listing in the
            // same way, only five seconds later: report it now.
            const int primary = e.code() & 0xff;
            if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
                throw;
            // Whatever else fails here fails the full-text statement: no rows.
            return std::nullopt;
        }
    }

    // The first kListingRowCap documents, none of them with a match.
    QList<SearchHit> listing()
    {
        std::vector<Candidate> candidates;
        for (ListedDocument &document : reader_.first_documents(kListingRowCap)) {
            Candidate c;
            c.rowid = document.rowid;
            c.filename = std::move(document.filename);
            c.path = std::move(document.path);
            candidates.push_back(std::move(c));
        }
        for (Candidate &c : candidates)
            read_checked_content(c);
        score(candidates);
        QList<SearchHit> hits;
        for (const std::size_t i : best(candidates)) {
            const Candidate &c = candidates[i];
            RowText text(reader_, c.rowid, c.content);
            hits.append(
                {c.filename, c.path, QString::fromUtf8(orv::snippet::plain_snippet(text, tokenizer_))});
        }
        return hits;
    }

private:
    // The hits' excerpts, made from the match positions the statement
    // recorded.
    std::vector<QByteArray> made_snippets(const std::vector<Candidate> &candidates,
                                          const std::vector<std::size_t> &order)
    {
        std::vector<QByteArray> snippets(order.size());
        // Hits whose text is longer than what was read, read on in chunks
        // here, where the connection is.
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Candidate &c = candidates[order[k]];
            if (!c.content.complete) {
                RowText text(reader_, c.rowid, c.content);
                snippets[k] =
                    orv::snippet::full_text_snippet(text, log_.rows[order[k]], log_.phrase_sizes, tokenizer_);
            }
        }
        // The others from the text in memory, on several threads.
        orv::parallel_for(order.size(), snippet_threads(order.size()), [&](std::size_t k) {
            const Candidate &c = candidates[order[k]];
            if (c.content.complete) {
                fts5::Tokenizer tokenizer(tokenizer_module_);
                orv::snippet::MemoryText text(c.content.is_null ? nullptr : c.content.bytes.constData(),
                                              c.content.bytes.size());
                snippets[k] =
                    orv::snippet::full_text_snippet(text, log_.rows[order[k]], log_.phrase_sizes, tokenizer);
            }
        });
        return snippets;
    }

    // The hits' excerpts from snippet() itself, in a second run of the
    // full-text query over the hits' rows only.
    std::vector<QByteArray> fts5_snippets(const std::vector<Candidate> &candidates,
                                          const std::vector<std::size_t> &order)
    {
        std::vector<std::int64_t> rowids;
        for (const std::size_t i : order)
            rowids.push_back(candidates[i].rowid);
        std::sort(rowids.begin(), rowids.end());
        std::vector<QByteArray> snippets(order.size());
        if (rowids.empty())
            return snippets;
        fts5::register_rowid_filter(db_, &rowids);
        sql::Statement select(db_,
                              "SELECT rowid, snippet(documents, 2, '<b>', '</b>', '...', 15) FROM documents "
                              "WHERE documents MATCH ? AND rowid BETWEEN ? AND ? AND orv_is_listed(rowid)");
        select.bind(1, full_text_expression(words_));
        select.bind(2, qint64(rowids.front()));
        select.bind(3, qint64(rowids.back()));
        while (select.step()) {
            const std::int64_t rowid = select.int64(0);
            int bytes = 0;
            const char *text = select.raw_text(1, &bytes);
            for (std::size_t k = 0; k < order.size(); ++k) {
                if (candidates[order[k]].rowid == rowid)
                    snippets[k] = QByteArray(text, bytes);
            }
        }
        return snippets;
    }

    void read_checked_content(Candidate &c)
    {
        c.content = reader_.content(c.rowid, kPrefixBytes);
        std::optional<qsizetype> bytes = checked_bytes(c.content);
        if (!bytes) {
            c.content = reader_.content(c.rowid, -1);
            bytes = checked_bytes(c.content);
        }
        c.checked_bytes = *bytes;
    }

    void score(std::vector<Candidate> &candidates) const
    {
        orv::parallel_for(candidates.size(), worker_threads(candidates.size()), [&](std::size_t i) {
            Candidate &c = candidates[i];
            const QString content = QString::fromUtf8(c.content.bytes.constData(), c.checked_bytes);
            c.score = kept_score(query_, lower_candidate(c.filename, content));
        });
    }

    // The kept candidates, best first, equal scores in row order; at most
    // kMaxHits.
    static std::vector<std::size_t> best(const std::vector<Candidate> &candidates)
    {
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i].score)
                kept.push_back(i);
        }
        std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
            return *candidates[a].score > *candidates[b].score;
        });
        if (kept.size() > std::size_t(kMaxHits))
            kept.resize(kMaxHits);
        return kept;
    }

    sql::Connection &db_;
    const QStringList words_;
    const PreparedQuery query_;
    DocumentReader reader_;
    fts5::MatchLog log_;
    fts5_api *api_;
    fts5::TokenizerModule tokenizer_module_;
    fts5::Tokenizer tokenizer_;
};

} // namespace

QList<SearchHit> DatabaseHandler::search(const QString &query) const
{
    if (is_blank(query))
        return {};
    sql::Connection db(db_name);
    Search search(db, query);
    // One read transaction, so that every statement of the search sees the
    // same committed state; nothing is written, and closing the connection
    // ends it.
    db.exec("BEGIN");
    if (std::optional<QList<SearchHit>> hits = search.full_text())
        return *hits;
    return search.listing();
}
