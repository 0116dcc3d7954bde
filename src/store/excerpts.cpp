// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/excerpts.h"

#include "store/candidate_finder.h"
#include "store/parallel.h"
#include "store/phrases.h"
#include "store/row_text.h"
#include "store/search_context.h"
#include "store/search_text.h"
#include "store/snippet.h"
#include "store/sqlite.h"

#include <sqlite3.h>

#include <algorithm>

namespace orv::search {

namespace {

// The tokenizers allocate through SQLite, which must then be built for
// threads.
std::size_t snippet_threads(std::size_t items)
{
    return sqlite3_threadsafe() ? worker_threads(items) : 1;
}

} // namespace

ExcerptMaker::ExcerptMaker(SearchContext &context, const CandidateFinder &finder, const QStringList &words,
                           const MergedPhrases &phrases)
    : context_(context), finder_(finder), words_(words), phrases_(phrases)
{}

// What the excerpt of a candidate marks: the words as typed for a full-text
// row, the close terms and compounds for a related row.
std::optional<ExcerptMaker::Marked> ExcerptMaker::marked(const Candidate &c)
{
    if (c.source == Source::FullText)
        return Marked{expand_matches(*c.full_text, phrases_), &typed_phrase_sizes_};
    if (c.source == Source::Related) {
        for (const fts5::RowMatches &row : close_marks_.rows) {
            if (row.rowid == c.rowid)
                return Marked{row, &close_marks_.phrase_sizes};
        }
    }
    return std::nullopt;
}

// Every close term's instances in the close rows among the hits, as the
// statement of all close terms reports them.
void ExcerptMaker::mark_close_terms(const std::vector<Candidate> &candidates,
                                    const std::vector<std::size_t> &order)
{
    std::vector<std::int64_t> &rowids = context_.listed;
    rowids.clear();
    for (const std::size_t i : order) {
        if (candidates[i].source == Source::Related)
            rowids.push_back(candidates[i].rowid);
    }
    if (rowids.empty())
        return;
    std::sort(rowids.begin(), rowids.end());
    fts5::register_match_log(context_.api, &close_marks_);
    sql::Statement select(context_.db, "SELECT orv_matches(documents) FROM documents WHERE documents MATCH ? "
                                       "AND rowid BETWEEN ? AND ? AND orv_is_listed(rowid)");
    select.bind(1, finder_.related_terms_expression());
    select.bind(2, qint64(rowids.front()));
    select.bind(3, qint64(rowids.back()));
    while (select.step()) {
    }
}

std::vector<QByteArray> ExcerptMaker::make(const std::vector<Candidate> &candidates,
                                           const std::vector<std::size_t> &order)
{
    typed_phrase_sizes_ = expand_phrase_sizes(finder_.full_text().phrase_sizes, phrases_);
    const bool made = snippet::matches_linked_sqlite();
    if (made)
        mark_close_terms(candidates, order);
    std::vector<QByteArray> snippets(order.size());
    std::vector<std::optional<Marked>> marks(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        context_.check();
        const Candidate &c = candidates[order[k]];
        marks[k] = marked(c);
        // Texts longer than what was read are read on in chunks here, where
        // the connection is.
        if (!marks[k]) {
            RowText text(context_.reader, c.rowid, c.content);
            snippets[k] = snippet::plain_snippet(text, context_.tokenizer);
        } else if (made && !c.content.complete) {
            RowText text(context_.reader, c.rowid, c.content);
            snippets[k] =
                snippet::full_text_snippet(text, marks[k]->row, *marks[k]->phrase_sizes, context_.tokenizer);
        }
    }
    if (!made) {
        fts5_snippets(full_text_expression(words_), Source::FullText, candidates, order, snippets);
        fts5_snippets(finder_.related_terms_expression(), Source::Related, candidates, order, snippets);
        return snippets;
    }
    // The others from the text in memory, on several threads.
    parallel_for(order.size(), snippet_threads(order.size()), [&](std::size_t k) {
        const Candidate &c = candidates[order[k]];
        if (marks[k] && c.content.complete) {
            context_.check();
            fts5::Tokenizer tokenizer(context_.tokenizer_module);
            snippet::MemoryText text(c.content.is_null ? nullptr : c.content.bytes.constData(),
                                     c.content.bytes.size());
            snippets[k] = snippet::full_text_snippet(text, marks[k]->row, *marks[k]->phrase_sizes, tokenizer);
        }
    });
    return snippets;
}

// The excerpts of the hits from `source` from snippet() itself, in a second
// run of their statement over the hits' rows only.
void ExcerptMaker::fts5_snippets(const QString &expression, Source source,
                                 const std::vector<Candidate> &candidates,
                                 const std::vector<std::size_t> &order, std::vector<QByteArray> &snippets)
{
    std::vector<std::int64_t> &rowids = context_.listed;
    rowids.clear();
    for (const std::size_t i : order) {
        if (candidates[i].source == source)
            rowids.push_back(candidates[i].rowid);
    }
    std::sort(rowids.begin(), rowids.end());
    if (rowids.empty())
        return;
    sql::Statement select(context_.db,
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

} // namespace orv::search
