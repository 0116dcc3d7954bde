// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/candidate.h"
#include "store/fts5_support.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace orv::search {

struct MergedPhrases;
struct SearchContext;

// The search's candidates: the rows of the full-text statement or, when
// there are fewer than kFullTextMinRows of them, the first kListingRowCap
// documents, then those rows and the rows holding terms close to the typed
// words that are not among them. The candidates point at match positions
// that it keeps, so it must outlive them.
class CandidateFinder
{
public:
    CandidateFinder(SearchContext &context, const QStringList &words, const MergedPhrases &phrases);
    CandidateFinder(const CandidateFinder &) = delete;
    CandidateFinder &operator=(const CandidateFinder &) = delete;

    // Names and row numbers; the content is read by the scoring.
    std::vector<Candidate> find();

    // The full-text statement's phrases and rows.
    const fts5::MatchLog &full_text() const { return log_; }
    // "term1" OR "term2" ... of the close terms looked up; empty when none were.
    const QString &close_terms_expression() const { return close_terms_expression_; }

private:
    void run_matches(const QString &expression, int limit, fts5::MatchLog &log);
    void full_text_rows();
    Candidate full_text_candidate(const fts5::RowMatches &row);
    std::vector<Candidate> fallback_candidates();
    void close_term_rows();

    SearchContext &context_;
    const QStringList &words_;
    const MergedPhrases &phrases_;
    fts5::MatchLog log_;
    std::vector<fts5::RowMatches> close_rows_;
    QString close_terms_expression_;
};

} // namespace orv::search
