// SPDX-License-Identifier: GPL-3.0-or-later
// The search: the most relevant full-text candidates (and, when there are
// fewer than five, the documents holding terms close to the typed words or
// terms that hold them), scored by fuzzy similarity, filtered and ordered.
// Every candidate holds something of what was typed, so a document without
// any of it is never shown.
//
// The work is arranged so that it stays proportional to what is shown. The
// full-text statement asks FTS5 only for row numbers and match positions,
// which it has without touching the documents' text (CandidateFinder); the
// fuzzy stage reads just the beginning of each candidate's content and
// scores the candidates on several threads (candidate_scoring.h); excerpts
// are then made for the at most 50 hits alone, from the positions the
// statement recorded (ExcerptMaker). Scores, filter and order are computed
// exactly as the formula gives them, only a candidate that provably stays
// below the threshold, or provably has the highest score, is not scored to
// the end.
#include "store/candidate_finder.h"
#include "store/candidate_scoring.h"
#include "store/database_handler.h"
#include "store/excerpts.h"
#include "store/fuzzy_score.h"
#include "store/phrases.h"
#include "store/search_cancel.h"
#include "store/search_context.h"
#include "store/search_text.h"
#include "store/sqlite.h"
#include "store/utf8.h"

namespace {

using namespace orv::search;
namespace sql = orv::sql;

class Search
{
public:
    Search(sql::Connection &db, const QString &query, const SearchCancel *cancel)
        : context_(db, cancel), words_(query_words(query)), query_(prepare_query(query)),
          phrases_(merge_repeated_words(words_, context_.tokenizer)), finder_(context_, words_, phrases_),
          excerpts_(context_, finder_, words_, phrases_)
    {}

    SearchResult run()
    {
        try {
            return {hits(), finder_.suggestions()};
        } catch (const sql::Error &e) {
            context_.rethrow_as_cancelled_or(e);
        }
    }

private:
    QList<SearchHit> hits()
    {
        std::vector<Candidate> candidates = finder_.find();
        score_candidates(context_, query_, finder_.full_text().phrase_weights, candidates);
        const std::vector<std::size_t> order = best_candidates(candidates);
        const std::vector<QByteArray> snippets = excerpts_.make(candidates, order);
        QList<SearchHit> hits;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Candidate &c = candidates[order[k]];
            hits.append({c.filename, c.path, orv::from_utf8(snippets[k])});
        }
        return hits;
    }

    SearchContext context_;
    const QStringList words_;
    const PreparedQuery query_;
    const MergedPhrases phrases_;
    CandidateFinder finder_;
    ExcerptMaker excerpts_;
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
    return search_with_suggestions(typed, cancel).hits;
}

SearchResult DatabaseHandler::search_with_suggestions(const QString &typed, SearchCancel *cancel) const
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
    return search.run();
}
