// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/candidate_finder.h"

#include "store/close_terms.h"
#include "store/fts5_shadow_tables.h"
#include "store/phrases.h"
#include "store/search_cancel.h"
#include "store/search_context.h"
#include "store/search_text.h"
#include "store/sqlite.h"
#include "store/vocabulary.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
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
    std::vector<Candidate> candidates;
    for (const fts5::RowMatches &row : log_.rows)
        candidates.push_back(full_text_candidate(row));
    if (log_.rows.size() < std::size_t(kFullTextMinRows))
        return with_related_rows(std::move(candidates));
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

namespace {

// Queries of at most this many phrases also weigh the rows by bm25, which
// looks at every instance of every phrase in a row: for a pasted passage
// of 31 phrases, 4,634 rows of a real index of 4,778 documents, that took
// 175 ms more than the match alone (97 ms).
constexpr int kBm25MaxPhrases = 4;

struct Ranked
{
    double weight = 0;
    double bm25 = 0;
    std::int64_t rowid = 0;
};

// The rows by relevance: first by the weight of the phrases they hold, each
// phrase weighted as bm25 weighs a term by its rarity (its inverse document
// frequency, from the rows of the statement, which are every row holding
// it), so rows holding more of the words, and rarer ones, come first; then
// by bm25 where it was computed, then by row number.
std::vector<Ranked> by_relevance(const fts5::RelevanceLog &log, std::vector<double> &idf)
{
    const auto n = double(log.table_rows);
    for (const std::int64_t rows : log.phrase_rows) {
        const double held = double(rows);
        // As FTS5's bm25 computes it.
        double w = std::log((n - held + 0.5) / (held + 0.5));
        idf.push_back(w <= 0.0 ? 1e-6 : w);
    }
    std::vector<Ranked> out;
    out.reserve(log.rows.size());
    for (const fts5::RelevanceLog::Row &row : log.rows) {
        double weight = 0;
        for (int k = 0; k < row.count; ++k)
            weight += idf[std::size_t(log.held[row.first + std::size_t(k)])];
        out.push_back({weight, row.bm25, row.rowid});
    }
    return out;
}

bool more_relevant(const Ranked &a, const Ranked &b)
{
    if (a.weight != b.weight)
        return a.weight > b.weight;
    if (a.bm25 != b.bm25)
        return a.bm25 < b.bm25;
    return a.rowid < b.rowid;
}

} // namespace

// The full-text statement, in two passes: the relevance of every matching
// row (FTS5 has it from its index, without the documents' text), then the
// match positions of the kFullTextRowCap most relevant ones, kept in that
// order. A failure of the expression (an FTS5 syntax error, no words) counts
// as no rows.
void CandidateFinder::full_text_rows()
{
    context_.check();
    const QString expression = full_text_expression(phrases_.words);
    try {
        fts5::RelevanceLog relevance;
        fts5::register_relevance_log(context_.api, &relevance);
        {
            sql::Statement rank(
                context_.db, phrases_.words.size() <= kBm25MaxPhrases
                                 ? "SELECT orv_relevance(documents, bm25(documents)) FROM documents WHERE "
                                   "documents MATCH ?"
                                 : "SELECT orv_relevance(documents) FROM documents WHERE documents MATCH ?");
            rank.bind(1, expression);
            while (rank.step()) {
            }
        }
        for (const std::int64_t held : relevance.phrase_rows)
            phrase_held_.push_back(held > 0);
        std::vector<Ranked> rows = by_relevance(relevance, log_.phrase_weights);
        const std::size_t kept = std::min(rows.size(), std::size_t(kFullTextRowCap));
        std::partial_sort(rows.begin(), rows.begin() + std::ptrdiff_t(kept), rows.end(), more_relevant);
        rows.resize(kept);
        if (rows.empty())
            return;
        std::vector<std::int64_t> &rowids = context_.listed;
        rowids.clear();
        std::unordered_map<std::int64_t, std::size_t> rank_of;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rowids.push_back(rows[i].rowid);
            rank_of.emplace(rows[i].rowid, i);
        }
        std::sort(rowids.begin(), rowids.end());
        fts5::register_match_log(context_.api, &log_);
        sql::Statement select(context_.db, "SELECT orv_matches(documents) FROM documents WHERE documents "
                                           "MATCH ? AND rowid BETWEEN ? AND ? AND orv_is_listed(rowid)");
        select.bind(1, expression);
        select.bind(2, qint64(rowids.front()));
        select.bind(3, qint64(rowids.back()));
        while (select.step()) {
        }
        std::sort(log_.rows.begin(), log_.rows.end(),
                  [&](const fts5::RowMatches &a, const fts5::RowMatches &b) {
                      return rank_of.at(a.rowid) < rank_of.at(b.rowid);
                  });
    } catch (const sql::Error &e) {
        // A lock held past the busy timeout would fail the next statement
        // in the same way, only five seconds later: report it now.
        const int primary = e.code() & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT ||
            (context_.cancel && context_.cancel->is_cancelled()))
            context_.rethrow_as_cancelled_or(e);
        log_.rows.clear();
        log_.phrase_weights.clear();
        phrase_held_.clear();
        // A statement the expression fails counts as no rows; an index that
        // cannot be read at all is an error for the caller.
        sql::Statement probe(context_.db, fts5::shadow::kCountStructure);
        probe.step();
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

// Fewer than kFullTextMinRows full-text rows: after them the rows holding a
// close term or a compound that are not among them.
std::vector<Candidate> CandidateFinder::with_related_rows(std::vector<Candidate> candidates)
{
    std::unordered_map<std::int64_t, std::size_t> at;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        at.emplace(candidates[i].rowid, i);
    try {
        related_rows();
    } catch (const sql::Error &e) {
        context_.rethrow_as_cancelled_or(e);
    }
    for (const fts5::RowMatches &row : related_rows_) {
        if (const auto it = at.find(row.rowid); it != at.end()) {
            candidates[it->second].close = &row;
        } else {
            Candidate c;
            c.rowid = row.rowid;
            c.source = Source::Related;
            c.close = &row;
            context_.reader.names(c.rowid, &c.filename, &c.path);
            at.emplace(c.rowid, candidates.size());
            candidates.push_back(std::move(c));
        }
    }
    return candidates;
}

namespace {

// The merged phrase of each word as typed.
std::vector<std::size_t> phrase_of_words(const MergedPhrases &phrases)
{
    std::vector<std::size_t> out(std::size_t(phrases.typed), 0);
    for (std::size_t group = 0; group < phrases.members.size(); ++group) {
        for (const int word : phrases.members[group])
            out[std::size_t(word)] = group;
    }
    return out;
}

} // namespace

// The rows holding a close term, then those holding a compound, in the
// order of the terms (close terms nearest and rarest first, compounds
// rarest first): for each term its first kCloseTermRowsPerTerm rows, until
// there are kCloseTermRowCap of each kind. So a common term does not crowd
// out the rare one a misspelled rare word stands for.
void CandidateFinder::related_rows()
{
    const std::vector<LookedUpToken> tokens = looked_up_tokens(context_.tokenizer, words_);
    if (tokens.empty())
        return;
    context_.check();
    const std::shared_ptr<const Vocabulary> vocabulary = index_vocabulary(context_.db);
    const std::vector<CloseTerm> close = close_terms(*vocabulary, tokens);
    std::vector<QByteArray> terms;
    for (const CloseTerm &c : close)
        terms.push_back(c.term);

    // Suggestions: the close terms of words that no row holds.
    const std::vector<std::size_t> phrase_of = phrase_of_words(phrases_);
    std::vector<const CloseTerm *> offered;
    for (const CloseTerm &c : close) {
        const std::size_t phrase = phrase_of.at(std::size_t(tokens[c.token].word));
        if (phrase >= phrase_held_.size() || !phrase_held_[phrase])
            offered.push_back(&c);
    }
    std::stable_sort(offered.begin(), offered.end(), [](const CloseTerm *a, const CloseTerm *b) {
        return a->distance != b->distance ? a->distance < b->distance : a->documents > b->documents;
    });
    for (const CloseTerm *c : offered) {
        if (suggestions_.size() < kSuggestions)
            suggestions_.append(QString::fromUtf8(c->term));
    }

    const std::size_t close_count = terms.size();
    for (QByteArray &compound : compound_terms(*vocabulary, tokens, terms))
        terms.push_back(std::move(compound));
    related_expression_ = close_terms_expression(terms);

    std::unordered_map<std::int64_t, std::size_t> at;
    std::size_t kind_rows = 0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
        if (t == close_count)
            kind_rows = 0;
        if (kind_rows >= std::size_t(kCloseTermRowCap))
            continue;
        context_.check();
        fts5::MatchLog log;
        const int limit = std::min(kCloseTermRowsPerTerm, kCloseTermRowCap - int(kind_rows));
        run_matches(close_terms_expression({terms[t]}), limit, log);
        for (fts5::RowMatches &row : log.rows) {
            auto [it, added] = at.emplace(row.rowid, related_rows_.size());
            if (added) {
                related_rows_.push_back({row.rowid, row.content_tokens, {}});
                ++kind_rows;
            }
            fts5::RowMatches &merged = related_rows_[it->second];
            for (const fts5::Instance &i : row.instances)
                merged.instances.push_back({int(t), i.offset});
        }
    }
    for (fts5::RowMatches &row : related_rows_) {
        std::sort(row.instances.begin(), row.instances.end(),
                  [](const fts5::Instance &a, const fts5::Instance &b) {
                      return a.offset != b.offset ? a.offset < b.offset : a.phrase < b.phrase;
                  });
    }
    // orv_matches must not be left with a log that is gone.
    fts5::register_match_log(context_.api, &log_);
}

} // namespace orv::search
