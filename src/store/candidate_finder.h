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

// The search's candidates, every one a document whose name, path or text
// holds, for a typed word, a token that begins with it, a term close to it
// or a term that holds it (a compound): the kFullTextRowCap most relevant
// rows of the full-text statement (those holding more of the words, and
// rarer ones, first, then by bm25) and, when there are fewer than kFullTextMinRows of them, the
// rows holding close terms and compounds of the words. Candidates come in
// that order, which orders equal scores. They point at match positions that
// the finder keeps, so it must outlive them.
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
    // "term1" OR "term2" ... of the close terms and compounds looked up, in
    // the order of their rows' phrases; empty when none were.
    const QString &related_terms_expression() const { return related_expression_; }
    // Close terms of the typed words that no document holds, to be offered
    // instead: at most kSuggestions, for each word the nearest and then the
    // most common first.
    const QStringList &suggestions() const { return suggestions_; }

    static constexpr int kSuggestions = 3;

private:
    void run_matches(const QString &expression, int limit, fts5::MatchLog &log);
    void full_text_rows();
    Candidate full_text_candidate(const fts5::RowMatches &row);
    std::vector<Candidate> with_related_rows(std::vector<Candidate> candidates);
    void related_rows();

    SearchContext &context_;
    const QStringList &words_;
    const MergedPhrases &phrases_;
    fts5::MatchLog log_;
    // Which merged phrases any row of the full-text statement held.
    std::vector<unsigned char> phrase_held_;
    std::vector<fts5::RowMatches> related_rows_;
    QString related_expression_;
    QStringList suggestions_;
};

} // namespace orv::search
