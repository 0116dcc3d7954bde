// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/candidate_finder.h"

#include "store/close_terms.h"
#include "store/phrases.h"
#include "store/search_cancel.h"
#include "store/search_context.h"
#include "store/search_text.h"
#include "store/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace orv::search {

CandidateFinder::CandidateFinder(SearchContext &context, const QStringList &words,
                                 const MergedPhrases &phrases)
    : context_(context), words_(words), phrases_(phrases)
{
    fts5::register_match_log(context_.api, &log_);
}

std::vector<Candidate> CandidateFinder::find()
{
    full_text_rows();
    if (log_.rows.size() < std::size_t(kFullTextMinRows))
        return fallback_candidates();
    std::vector<Candidate> candidates;
    for (const fts5::RowMatches &row : log_.rows)
        candidates.push_back(full_text_candidate(row));
    return candidates;
}

// Runs a MATCH statement whose rows orv_matches records in `log`.
void CandidateFinder::run_matches(const QString &expression, int limit, fts5::MatchLog &log)
{
    fts5::register_match_log(context_.api, &log);
    sql::Statement select(context_.db,
                          "SELECT orv_matches(documents) FROM documents WHERE documents MATCH ? LIMIT ?");
    select.bind(1, expression);
    select.bind(2, qint64(limit));
    while (select.step()) {
    }
}

// The full-text statement; any failure but a lock held too long or a
// cancellation counts as no rows.
void CandidateFinder::full_text_rows()
{
    context_.check();
    try {
        run_matches(full_text_expression(phrases_.words), kFullTextRowCap, log_);
    } catch (const sql::Error &e) {
        // A lock held past the busy timeout would fail the listing in the
        // same way, only five seconds later: report it now.
        const int primary = e.code() & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT ||
            (context_.cancel && context_.cancel->is_cancelled()))
            context_.rethrow_as_cancelled_or(e);
        log_.rows.clear();
    }
}

Candidate CandidateFinder::full_text_candidate(const fts5::RowMatches &row)
{
    Candidate c;
    c.rowid = row.rowid;
    c.source = Source::FullText;
    c.full_text = &row;
    context_.reader.names(c.rowid, &c.filename, &c.path);
    return c;
}

// Fewer than kFullTextMinRows full-text rows: the first kListingRowCap
// documents in row order, then the full-text rows and the rows holding a
// close term that are not among them.
std::vector<Candidate> CandidateFinder::fallback_candidates()
{
    std::vector<Candidate> candidates;
    std::unordered_map<std::int64_t, std::size_t> at;
    for (ListedDocument &document : context_.reader.first_documents(kListingRowCap)) {
        Candidate c;
        c.rowid = document.rowid;
        c.source = Source::Listing;
        c.filename = std::move(document.filename);
        c.path = std::move(document.path);
        at.emplace(c.rowid, candidates.size());
        candidates.push_back(std::move(c));
    }
    context_.check();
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
        context_.rethrow_as_cancelled_or(e);
    }
    for (const fts5::RowMatches &row : close_rows_) {
        if (const auto it = at.find(row.rowid); it != at.end()) {
            candidates[it->second].close = &row;
        } else {
            Candidate c;
            c.rowid = row.rowid;
            c.source = Source::CloseTerm;
            c.close = &row;
            context_.reader.names(c.rowid, &c.filename, &c.path);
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
void CandidateFinder::close_term_rows()
{
    const std::vector<QByteArray> terms = close_terms(context_.db, context_.tokenizer, words_);
    close_terms_expression_ = orv::search::close_terms_expression(terms);
    std::map<std::int64_t, fts5::RowMatches> rows;
    for (std::size_t t = 0; t < terms.size() && rows.size() < std::size_t(kCloseTermRowCap); ++t) {
        context_.check();
        fts5::MatchLog log;
        const int limit = std::min(kCloseTermRowsPerTerm, kCloseTermRowCap - int(rows.size()));
        run_matches(orv::search::close_terms_expression({terms[t]}), limit, log);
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
    fts5::register_match_log(context_.api, &log_);
}

} // namespace orv::search
