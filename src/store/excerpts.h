// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/candidate.h"
#include "store/fts5_support.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <vector>

namespace orv::search {

class CandidateFinder;
struct MergedPhrases;
struct SearchContext;

// The excerpts of the hits, as snippet(documents, 2, '<b>', '</b>', '...', 15)
// gives them: a full-text row's with the typed words marked (its first
// tokens when it matched in its name or path only), a related row's with its
// close terms and compounds marked. Made from the
// positions the statements recorded where the linked SQLite is the one the
// excerpt code follows, else by snippet() itself over the hits' rows.
class ExcerptMaker
{
public:
    ExcerptMaker(SearchContext &context, const CandidateFinder &finder, const QStringList &words,
                 const MergedPhrases &phrases);
    ExcerptMaker(const ExcerptMaker &) = delete;
    ExcerptMaker &operator=(const ExcerptMaker &) = delete;

    // The excerpt of each of candidates[order[k]], in UTF-8.
    std::vector<QByteArray> make(const std::vector<Candidate> &candidates,
                                 const std::vector<std::size_t> &order);

private:
    struct Marked
    {
        fts5::RowMatches row;
        const std::vector<int> *phrase_sizes = nullptr;
    };

    std::optional<Marked> marked(const Candidate &c);
    void mark_close_terms(const std::vector<Candidate> &candidates, const std::vector<std::size_t> &order);
    void fts5_snippets(const QString &expression, Source source, const std::vector<Candidate> &candidates,
                       const std::vector<std::size_t> &order, std::vector<QByteArray> &snippets);

    SearchContext &context_;
    const CandidateFinder &finder_;
    const QStringList &words_;
    const MergedPhrases &phrases_;
    std::vector<int> typed_phrase_sizes_;
    fts5::MatchLog close_marks_;
};

} // namespace orv::search
