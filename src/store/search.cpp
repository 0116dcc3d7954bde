// SPDX-License-Identifier: GPL-3.0-or-later
// The search: full-text candidates (or, when there are fewer than five, the
// first documents of the table together with those candidates and the
// documents holding terms close to the typed words), scored by fuzzy
// similarity, filtered and ordered.
//
// The work is arranged so that it stays proportional to what is shown. The
// full-text statement asks FTS5 only for row numbers and match positions,
// which it has without touching the documents' text; the fuzzy stage reads
// just the beginning of each candidate's content and scores the candidates on
// several threads; snippets are then made for the at most 50 hits alone, from
// the positions the statement recorded. Scores, filter and order are
// computed exactly as the rules say, only a candidate that provably stays
// below the threshold is not scored to the end.
#include "store/close_terms.h"
#include "store/database_handler.h"
#include "store/document_reader.h"
#include "store/fts5_support.h"
#include "store/match_window.h"
#include "store/parallel.h"
#include "store/phrases.h"
#include "store/search_cancel.h"
#include "store/search_text.h"
#include "store/snippet.h"
#include "store/sqlite.h"
#include "store/utf8.h"

#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <optional>

#include <map>
#include <unordered_map>

namespace {

using namespace orv::search;
namespace fts5 = orv::fts5;
namespace sql = orv::sql;

// Enough bytes for kContentCodePoints characters of UTF-8 (at most four bytes
// each), and a few to spare so that the cut can fall before a character.
constexpr qsizetype kPrefixBytes = 4 * qsizetype(kContentCodePoints) + 4;

// Where a candidate comes from, which decides its excerpt.
enum class Source {
    FullText,  // a row of the full-text statement: marked excerpt
    Listing,   // one of the first documents of the table: its first tokens
    CloseTerm, // a row holding a close term: marked close terms
};

struct Candidate
{
    std::int64_t rowid = 0;
    Source source = Source::FullText;
    QString filename;
    QString path;
    ContentBytes content;
    // Bytes of `content` that hold the checked characters.
    qsizetype checked_bytes = 0;
    // The window around the first match, when no match begins in the checked
    // characters.
    std::optional<QByteArray> window;
    // The row's matches in the full-text statement and in the close terms'.
    const orv::fts5::RowMatches *full_text = nullptr;
    const orv::fts5::RowMatches *close = nullptr;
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
    const char *bytes = content.bytes.constData();
    const qsizetype size = content.bytes.size();
    // Every character takes at least a byte.
    if (size <= kContentCodePoints)
        return content.complete ? std::optional(size) : std::nullopt;
    qsizetype characters = 0;
    qsizetype i = 0;
    // Counted a block at a time up to the block that holds the end, which
    // the compiler does with vector instructions.
    constexpr int kBlock = 64;
    for (; i + kBlock <= size; i += kBlock) {
        unsigned starts = 0;
        for (int k = 0; k < kBlock; ++k)
            starts += is_character_start(bytes[i + k]);
        if (characters + starts > kContentCodePoints)
            break;
        characters += starts;
    }
    for (; i < size; ++i) {
        if (is_character_start(bytes[i]) && characters++ == kContentCodePoints)
            return i;
    }
    if (content.complete)
        return size;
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
    // idealThreadCount() counts the cores this process may run on (its
    // affinity mask), not those of the machine.
    const std::size_t cores = std::size_t(std::max(1, QThread::idealThreadCount()));
    return std::min({cores, std::size_t(16), (items + 3) / 4});
}

// The tokenizers allocate through SQLite, which must then be built for
// threads.
std::size_t snippet_threads(std::size_t items)
{
    return sqlite3_threadsafe() ? worker_threads(items) : 1;
}

// The token offset of a row's first match in the content, or -1: of the
// typed words when they match there, else of the nearest close term the row
// holds (the terms come nearest first).
int first_match(const Candidate &c)
{
    if (c.full_text && !c.full_text->instances.empty())
        return c.full_text->instances.front().offset;
    if (!c.close || c.close->instances.empty())
        return -1;
    const auto by_term = [](const orv::fts5::Instance &a, const orv::fts5::Instance &b) {
        return a.phrase != b.phrase ? a.phrase < b.phrase : a.offset < b.offset;
    };
    return std::min_element(c.close->instances.begin(), c.close->instances.end(), by_term)->offset;
}

class Search
{
public:
    Search(sql::Connection &db, const QString &query, const SearchCancel *cancel)
        : db_(db), cancel_(cancel), words_(query_words(query)), query_(prepare_query(query)), reader_(db),
          api_(fts5::extension_api(db)), tokenizer_module_(api_), tokenizer_(tokenizer_module_),
          phrases_(merge_repeated_words(words_, tokenizer_))
    {
        fts5::register_match_log(api_, &log_);
    }

    QList<SearchHit> run()
    {
        full_text_rows();
        std::vector<Candidate> candidates;
        if (log_.rows.size() >= std::size_t(kFullTextMinRows)) {
            for (const fts5::RowMatches &row : log_.rows)
                candidates.push_back(full_text_candidate(row));
        } else {
            candidates = fallback_candidates();
        }
        for (Candidate &c : candidates) {
            check();
            read_checked_content(c);
        }
        score(candidates);
        const std::vector<std::size_t> order = best(candidates);
        const std::vector<QByteArray> snippets = make_snippets(candidates, order);
        QList<SearchHit> hits;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Candidate &c = candidates[order[k]];
            hits.append({c.filename, c.path, orv::from_utf8(snippets[k])});
        }
        return hits;
    }

private:
    void check() const
    {
        if (cancel_)
            cancel_->check();
    }

    // A statement that was interrupted, or any failure after a cancellation,
    // ends the search as cancelled.
    [[noreturn]] void rethrow_as_cancelled_or(const sql::Error &e) const
    {
        if ((e.code() & 0xff) == SQLITE_INTERRUPT || (cancel_ && cancel_->is_cancelled()))
            throw Cancelled();
        throw e;
    }

    // Runs a MATCH statement whose rows orv_matches records in `log`.
    void run_matches(const QString &expression, int limit, fts5::MatchLog &log)
    {
        fts5::register_match_log(api_, &log);
        sql::Statement select(db_,
                              "SELECT orv_matches(documents) FROM documents WHERE documents MATCH ? LIMIT ?");
        select.bind(1, expression);
        select.bind(2, qint64(limit));
        while (select.step()) {
        }
    }

    // The full-text statement; any failure but a lock held too long or a
    // cancellation counts as no rows.
    void full_text_rows()
    {
        check();
        try {
            run_matches(full_text_expression(phrases_.words), kFullTextRowCap, log_);
        } catch (const sql::Error &e) {
            // A lock held past the busy timeout would fail the listing in the
            // same way, only five seconds later: report it now.
            const int primary = e.code() & 0xff;
            if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT ||
                (cancel_ && cancel_->is_cancelled()))
                rethrow_as_cancelled_or(e);
            log_.rows.clear();
        }
    }

    Candidate full_text_candidate(const fts5::RowMatches &row)
    {
        Candidate c;
        c.rowid = row.rowid;
        c.source = Source::FullText;
        c.full_text = &row;
        reader_.names(c.rowid, &c.filename, &c.path);
        return c;
    }

    // Fewer than kFullTextMinRows full-text rows: the first kListingRowCap
    // documents in row order, then the full-text rows and the rows holding a
    // close term that are not among them.
    std::vector<Candidate> fallback_candidates()
    {
        std::vector<Candidate> candidates;
        std::unordered_map<std::int64_t, std::size_t> at;
        for (ListedDocument &document : reader_.first_documents(kListingRowCap)) {
            Candidate c;
            c.rowid = document.rowid;
            c.source = Source::Listing;
            c.filename = std::move(document.filename);
            c.path = std::move(document.path);
            at.emplace(c.rowid, candidates.size());
            candidates.push_back(std::move(c));
        }
        check();
        for (const fts5::RowMatches &row : log_.rows) {
            if (const auto it = at.find(row.rowid); it != at.end()) {
                candidates[it->second].full_text = &row;
            } else {
                at.emplace(row.rowid, candidates.size());
                candidates.push_back(full_text_candidate(row));
            }
        }
        try {
            close_term_rows();
        } catch (const sql::Error &e) {
            rethrow_as_cancelled_or(e);
        }
        for (const fts5::RowMatches &row : close_rows_) {
            if (const auto it = at.find(row.rowid); it != at.end()) {
                candidates[it->second].close = &row;
            } else {
                Candidate c;
                c.rowid = row.rowid;
                c.source = Source::CloseTerm;
                c.close = &row;
                reader_.names(c.rowid, &c.filename, &c.path);
                at.emplace(c.rowid, candidates.size());
                candidates.push_back(std::move(c));
            }
        }
        return candidates;
    }

    // The rows holding a close term, in row order: for each term, nearest and
    // rarest first, its first kCloseTermRowsPerTerm rows, until there are
    // kCloseTermRowCap. So a common term does not crowd out the rare one a
    // misspelled rare word stands for.
    void close_term_rows()
    {
        const std::vector<QByteArray> terms = close_terms(db_, tokenizer_, words_);
        close_terms_expression_ = close_terms_expression(terms);
        std::map<std::int64_t, fts5::RowMatches> rows;
        for (std::size_t t = 0; t < terms.size() && rows.size() < std::size_t(kCloseTermRowCap); ++t) {
            check();
            fts5::MatchLog log;
            const int limit = std::min(kCloseTermRowsPerTerm, kCloseTermRowCap - int(rows.size()));
            run_matches(close_terms_expression({terms[t]}), limit, log);
            for (fts5::RowMatches &row : log.rows) {
                fts5::RowMatches &merged = rows[row.rowid];
                merged.rowid = row.rowid;
                merged.content_tokens = row.content_tokens;
                for (fts5::Instance &i : row.instances)
                    merged.instances.push_back({int(t), i.offset});
            }
        }
        for (auto &[rowid, row] : rows) {
            std::sort(row.instances.begin(), row.instances.end(),
                      [](const fts5::Instance &a, const fts5::Instance &b) {
                          return a.offset != b.offset ? a.offset < b.offset : a.phrase < b.phrase;
                      });
            close_rows_.push_back(std::move(row));
        }
        // orv_matches must not be left with a log that is gone.
        fts5::register_match_log(api_, &log_);
    }

    // The text around the first match of a candidate whose matches all begin
    // after its checked characters. Safe on any thread as long as it needs
    // only what is in memory: false, and nothing done, when the rest of the
    // text must be read for it.
    bool find_window(Candidate &c, RowText *rest) const
    {
        const int first = first_match(c);
        // A token begins at least one character after the one before it.
        if (first < 0 || (c.content.complete && c.checked_bytes == c.content.bytes.size()))
            return true;
        fts5::Tokenizer tokenizer(tokenizer_module_);
        if (c.content.complete) {
            orv::snippet::MemoryText text(c.content.bytes.constData(), c.content.bytes.size());
            c.window = match_window(text, tokenizer, first, c.checked_bytes);
            return true;
        }
        if (rest) {
            c.window = match_window(*rest, tokenizer, first, c.checked_bytes);
            return true;
        }
        return begins_within(QByteArrayView(c.content.bytes).first(c.checked_bytes), tokenizer, first);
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

    // Finds the windows and scores, on several threads; the few candidates
    // whose window lies beyond the text in memory wait for the reader, which
    // belongs to this thread.
    void score(std::vector<Candidate> &candidates)
    {
        const auto score_one = [&](Candidate &c) {
            c.score = kept_score(query_, c.filename,
                                 c.window ? QByteArrayView(*c.window)
                                          : QByteArrayView(c.content.bytes).first(c.checked_bytes));
        };
        std::vector<unsigned char> waiting(candidates.size(), 0);
        orv::parallel_for(candidates.size(), worker_threads(candidates.size()), [&](std::size_t i) {
            check();
            if (find_window(candidates[i], nullptr))
                score_one(candidates[i]);
            else
                waiting[i] = 1;
        });
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (waiting[i]) {
                check();
                Candidate &c = candidates[i];
                RowText rest(reader_, c.rowid, c.content);
                find_window(c, &rest);
                score_one(c);
            }
        }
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

    // What the excerpt of a candidate marks: the words as typed for a
    // full-text row, the close terms for a close row; nothing for a listed one.
    struct Marked
    {
        fts5::RowMatches row;
        const std::vector<int> *phrase_sizes = nullptr;
    };

    std::optional<Marked> marked(const Candidate &c)
    {
        if (c.source == Source::FullText)
            return Marked{expand_matches(*c.full_text, phrases_), &typed_phrase_sizes_};
        if (c.source == Source::CloseTerm) {
            for (const fts5::RowMatches &row : close_marks_.rows) {
                if (row.rowid == c.rowid)
                    return Marked{row, &close_marks_.phrase_sizes};
            }
        }
        return std::nullopt;
    }

    // Every close term's instances in the close rows among the hits, as the
    // statement of all close terms reports them.
    void mark_close_terms(const std::vector<Candidate> &candidates, const std::vector<std::size_t> &order)
    {
        std::vector<std::int64_t> rowids;
        for (const std::size_t i : order) {
            if (candidates[i].source == Source::CloseTerm)
                rowids.push_back(candidates[i].rowid);
        }
        if (rowids.empty())
            return;
        std::sort(rowids.begin(), rowids.end());
        fts5::register_rowid_filter(db_, &rowids);
        fts5::register_match_log(api_, &close_marks_);
        sql::Statement select(db_, "SELECT orv_matches(documents) FROM documents WHERE documents MATCH ? "
                                   "AND rowid BETWEEN ? AND ? AND orv_is_listed(rowid)");
        select.bind(1, close_terms_expression_);
        select.bind(2, qint64(rowids.front()));
        select.bind(3, qint64(rowids.back()));
        while (select.step()) {
        }
    }

    std::vector<QByteArray> make_snippets(const std::vector<Candidate> &candidates,
                                          const std::vector<std::size_t> &order)
    {
        typed_phrase_sizes_ = expand_phrase_sizes(log_.phrase_sizes, phrases_);
        const bool made = orv::snippet::matches_linked_sqlite();
        if (made)
            mark_close_terms(candidates, order);
        std::vector<QByteArray> snippets(order.size());
        std::vector<std::optional<Marked>> marks(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            check();
            const Candidate &c = candidates[order[k]];
            marks[k] = marked(c);
            // Texts longer than what was read are read on in chunks here,
            // where the connection is.
            if (!marks[k]) {
                RowText text(reader_, c.rowid, c.content);
                snippets[k] = orv::snippet::plain_snippet(text, tokenizer_);
            } else if (made && !c.content.complete) {
                RowText text(reader_, c.rowid, c.content);
                snippets[k] =
                    orv::snippet::full_text_snippet(text, marks[k]->row, *marks[k]->phrase_sizes, tokenizer_);
            }
        }
        if (!made) {
            fts5_snippets(full_text_expression(words_), Source::FullText, candidates, order, snippets);
            fts5_snippets(close_terms_expression_, Source::CloseTerm, candidates, order, snippets);
            return snippets;
        }
        // The others from the text in memory, on several threads.
        orv::parallel_for(order.size(), snippet_threads(order.size()), [&](std::size_t k) {
            const Candidate &c = candidates[order[k]];
            if (marks[k] && c.content.complete) {
                check();
                fts5::Tokenizer tokenizer(tokenizer_module_);
                orv::snippet::MemoryText text(c.content.is_null ? nullptr : c.content.bytes.constData(),
                                              c.content.bytes.size());
                snippets[k] =
                    orv::snippet::full_text_snippet(text, marks[k]->row, *marks[k]->phrase_sizes, tokenizer);
            }
        });
        return snippets;
    }

    // The excerpts of the hits from `source` from snippet() itself, in a
    // second run of their statement over the hits' rows only.
    void fts5_snippets(const QString &expression, Source source, const std::vector<Candidate> &candidates,
                       const std::vector<std::size_t> &order, std::vector<QByteArray> &snippets)
    {
        std::vector<std::int64_t> rowids;
        for (const std::size_t i : order) {
            if (candidates[i].source == source)
                rowids.push_back(candidates[i].rowid);
        }
        std::sort(rowids.begin(), rowids.end());
        if (rowids.empty())
            return;
        fts5::register_rowid_filter(db_, &rowids);
        sql::Statement select(db_,
                              "SELECT rowid, snippet(documents, 2, '<b>', '</b>', '...', 15) FROM documents "
                              "WHERE documents MATCH ? AND rowid BETWEEN ? AND ? AND orv_is_listed(rowid)");
        select.bind(1, expression);
        select.bind(2, qint64(rowids.front()));
        select.bind(3, qint64(rowids.back()));
        while (select.step()) {
            const std::int64_t rowid = select.int64(0);
            int bytes = 0;
            const char *text = select.raw_text(1, &bytes);
            for (std::size_t k = 0; k < order.size(); ++k) {
                if (candidates[order[k]].rowid == rowid && candidates[order[k]].source == source)
                    snippets[k] = QByteArray(text, bytes);
            }
        }
    }

    sql::Connection &db_;
    const SearchCancel *const cancel_;
    const QStringList words_;
    const PreparedQuery query_;
    DocumentReader reader_;
    fts5::MatchLog log_;
    std::vector<fts5::RowMatches> close_rows_;
    fts5::MatchLog close_marks_;
    QString close_terms_expression_;
    fts5_api *api_;
    fts5::TokenizerModule tokenizer_module_;
    fts5::Tokenizer tokenizer_;
    const MergedPhrases phrases_;
    std::vector<int> typed_phrase_sizes_;
};

// Hands the connection to a cancellation for as long as it is open.
class CancelGuard
{
public:
    CancelGuard(SearchCancel *cancel, sql::Connection &db) : cancel_(cancel)
    {
        if (cancel_)
            cancel_->attach(db.handle());
    }
    ~CancelGuard()
    {
        if (cancel_)
            cancel_->detach();
    }
    CancelGuard(const CancelGuard &) = delete;
    CancelGuard &operator=(const CancelGuard &) = delete;

private:
    SearchCancel *const cancel_;
};

} // namespace

QList<SearchHit> DatabaseHandler::search(const QString &query) const
{
    return search(query, nullptr);
}

QList<SearchHit> DatabaseHandler::search(const QString &typed, SearchCancel *cancel) const
{
    const QString query = searched_query(typed);
    if (is_blank(query))
        return {};
    sql::Connection db(db_name);
    const CancelGuard guard(cancel, db);
    if (cancel)
        cancel->check();
    Search search(db, query, cancel);
    // One read transaction, so that every statement of the search sees the
    // same committed state; nothing is written to the database file (the
    // vocabulary table lives in the connection's temp schema), and closing
    // the connection ends it.
    db.exec("BEGIN");
    try {
        return search.run();
    } catch (const sql::Error &e) {
        if ((e.code() & 0xff) == SQLITE_INTERRUPT || (cancel && cancel->is_cancelled()))
            throw Cancelled();
        throw;
    }
}
