// SPDX-License-Identifier: GPL-3.0-or-later
#include "real_corpus_cases.h"

#include "bench_support.h"

#include "store/database_handler.h"
#include "store/fts5_support.h"
#include "store/search_cancel.h"
#include "store/search_text.h"
#include "store/sqlite.h"
#include "store/utf8.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

namespace orv::bench {

namespace {

// Measures search quality, speed, cancellation and memory on a database filled from real
// documents. run_real_cases draws sample words from the full-text vocabulary and checks whether
// each finds its document among the first ten hits, both as written and with two letters swapped.
// One of the swapped words then joins a common word, a pasted paragraph and a long word list as
// the timed cases, and the same four queries are cancelled at several moments. One random
// generator is passed through the sampling steps, so their order decides which words are drawn.
struct Word
{
    QString text; // as it stands in the document
    QString path; // of the one document that holds it
    // An ASCII word that no other document holds even inside a longer word
    // (the fuzzy stage sees "mende" in "recommended" as well).
    bool only_here = false;
};

// An empty string counts as not all letters, which lets callers use this to reject a missing word
// as well.
bool all_letters(const QString &word)
{
    return !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return c.isLetter(); });
}

// Words of exactly one document, sampled evenly from the vocabulary: terms
// in one document whose prefix query finds that document alone, taken as the
// document writes them.
std::vector<Word> unique_words(const QString &db_name, int wanted, int min_length, std::mt19937 &rng)
{
    sql::Connection db(db_name);
    // The row form of fts5vocab has one row per term, with the number of documents in `doc`. The
    // table lives in the temp schema, so it goes away with this connection.
    db.exec("CREATE VIRTUAL TABLE temp.vocabulary USING fts5vocab(main, documents, row)");
    std::vector<QString> terms;
    {
        sql::Statement select(db, "SELECT term FROM temp.vocabulary WHERE doc = 1");
        while (select.step()) {
            const QString term = select.text(0);
            if (term.size() >= min_length && term.size() <= 24 && all_letters(term))
                terms.push_back(term);
        }
    }
    // Shuffling first and then stopping at `wanted` gives a random sample without testing the
    // whole vocabulary.
    std::shuffle(terms.begin(), terms.end(), rng);
    const fts5::TokenizerModule module(fts5::extension_api(db));
    fts5::Tokenizer tokenizer(module);
    sql::Statement find(db, "SELECT rowid, path, content FROM documents WHERE documents MATCH ?");
    sql::Statement inside(db, "SELECT count(*) FROM documents WHERE filename LIKE ?1 OR content LIKE ?1");
    std::vector<Word> out;
    for (const QString &term : terms) {
        if (int(out.size()) == wanted)
            break;
        find.reset();
        // The quotes make the term a plain string and the star makes it a prefix. A term with `doc
        // = 1` can still fail here: "index" is dropped if another document holds "indexing".
        find.bind(1, QStringLiteral("\"") + term + QStringLiteral("\"*"));
        if (!find.step())
            continue;
        const QString path = find.text(1);
        int bytes = 0;
        const char *content = find.raw_text(2, &bytes);
        // The text is copied before the next step(), because SQLite's column memory does not
        // outlast it.
        const QByteArray text(content, bytes);
        if (find.step())
            continue; // the prefix finds more documents
        // The spelling in the text: the first token that folds to the term.
        const QByteArray wanted_term = term.toUtf8();
        QString spelling;
        // Start and end are byte offsets into the UTF-8 text. Returning false ends the scan at the
        // first match, so the rest of a long document is not tokenized.
        tokenizer.tokenize(text.constData(), text.size(), [&](int start, int end) {
            const QByteArray token = text.mid(start, end - start);
            if (tokenizer.terms(token) == std::vector<QByteArray>{wanted_term}) {
                spelling = from_utf8(token);
                return false;
            }
            return true;
        });
        // Also drops the term when no token matched, for instance because it stands in the path
        // and not in the content: `spelling` is then empty.
        if (!all_letters(spelling))
            continue;
        bool only_here = false;
        if (std::all_of(spelling.begin(), spelling.end(), [](QChar c) { return c.unicode() < 0x80; })) {
            // LIKE compares ASCII letters without case.
            inside.reset();
            // The word consists of letters only, so it holds no % or _ that LIKE would read as a
            // wildcard.
            inside.bind(1, QStringLiteral("%") + spelling + QStringLiteral("%"));
            inside.step();
            // The word's own document is counted too, so exactly 1 means no other one contains it.
            only_here = inside.int64(0) == 1;
        }
        out.push_back({spelling, path, only_here});
    }
    return out;
}

// Two neighbouring letters swapped at a random place where they differ.
QString swapped(const QString &word, std::mt19937 &rng)
{
    // Needs a word of at least two letters, since the remainder is taken by size - 1; `i` then
    // runs from 0 to size - 2. In "letter", i = 2 would swap two equal letters and is drawn again.
    // After 20 failed draws the word comes back unchanged.
    for (int tries = 0; tries < 20; ++tries) {
        const qsizetype i = qsizetype(rng() % std::uint32_t(word.size() - 1));
        if (word[i].toLower() != word[i + 1].toLower()) {
            QString out = word;
            std::swap(out[i], out[i + 1]);
            return out;
        }
    }
    return word;
}

// `only_here` counts a subset of `words`, and the two found counters are the hits within each, so
// each share has its own base.
struct Share
{
    int found = 0;
    int words = 0;
    int found_only_here = 0;
    int only_here = 0;
};

// 45 of 50 gives "90 % of 50". A base of zero gives "none" and avoids the division.
QString percent(int part, int whole)
{
    return whole ? QStringLiteral("%1 % of %2").arg(100.0 * part / whole, 0, 'f', 0).arg(whole)
                 : QStringLiteral("none");
}

// How many words find their document among the first ten hits.
Share share_in_top_ten(const DatabaseHandler &store, const std::vector<Word> &words, bool swap,
                       std::mt19937 &rng, std::vector<QString> *queries)
{
    Share share;
    for (const Word &w : words) {
        const QString query = swap ? swapped(w.text, rng) : w.text;
        if (queries)
            queries->push_back(query);
        const QList<SearchHit> hits = store.search(query);
        qsizetype rank = -1;
        // Stops at the first hit with the right path. `rank` counts from 0 and stays -1 when the
        // document is missing, so the message below prints rank 0 for "not among the hits".
        for (qsizetype i = 0; i < hits.size() && rank < 0; ++i) {
            if (hits[i].path == w.path)
                rank = i;
        }
        // Rank 9 is the tenth hit and still counts.
        const bool found = rank >= 0 && rank < 10;
        ++share.words;
        share.found += found;
        share.only_here += w.only_here;
        share.found_only_here += found && w.only_here;
        if (!found)
            std::printf("  not in the top 10: %s (%s), rank %lld of %lld hits\n", qPrintable(query),
                        qPrintable(w.path), (long long)rank + 1, (long long)hits.size());
    }
    return share;
}

// A paragraph of about `characters` characters of prose (four fifths of it
// letters or spaces) from the middle of a long document without markup,
// white space collapsed, cut at a word's end.
QString paragraph(const QString &db_name, int characters)
{
    sql::Connection db(db_name);
    sql::Statement select(db, "SELECT content FROM documents WHERE length(content) > 8000 "
                              "AND content NOT LIKE '%<%'");
    while (select.step()) {
        QString text = select.text(0).simplified();
        // From the middle, then past the next space, so that the excerpt does not begin inside a
        // word. If there is no space, indexOf gives -1 and the text starts at 0.
        text = text.mid(text.size() / 2);
        text = text.mid(text.indexOf(u' ') + 1, characters);
        text = text.left(text.lastIndexOf(u' '));
        const auto prose =
            std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetter() || c == u' '; });
        // For 2000 characters, the piece must be longer than 1800, and one of 1900 needs at least
        // 1520 letters or spaces. Otherwise the next document is tried; when none fits, the result
        // is empty.
        if (text.size() > characters * 9 / 10 && prose * 5 >= text.size() * 4)
            return text;
    }
    return {};
}

// Joins random vocabulary terms of medium frequency, found in 3 to 500 documents. They are in the
// index's folded form, not as a document spells them. A small vocabulary gives fewer than `count`.
QString distinct_words(const QString &db_name, int count, std::mt19937 &rng)
{
    sql::Connection db(db_name);
    db.exec("CREATE VIRTUAL TABLE temp.vocabulary USING fts5vocab(main, documents, row)");
    std::vector<QString> words;
    sql::Statement select(db, "SELECT term FROM temp.vocabulary WHERE doc BETWEEN 3 AND 500");
    while (select.step()) {
        const QString term = select.text(0);
        if (term.size() >= 4 && all_letters(term))
            words.push_back(term);
    }
    std::shuffle(words.begin(), words.end(), rng);
    words.resize(std::min<std::size_t>(words.size(), std::size_t(count)));
    QStringList list(words.begin(), words.end());
    return list.join(u' ');
}

QString common_word(const QString &db_name)
{
    sql::Connection db(db_name);
    // Counted in the content: every path holds the words of the folder.
    db.exec("CREATE VIRTUAL TABLE temp.columns USING fts5vocab(main, documents, col)");
    // Sorted by document count, so the first term made of letters alone is the most widespread
    // one.
    sql::Statement select(db, "SELECT term FROM temp.columns WHERE col = 'content' AND length(term) >= 6 "
                              "ORDER BY doc DESC");
    while (select.step()) {
        const QString term = select.text(0);
        if (all_letters(term))
            return term;
    }
    return {};
}

// Runs one search on its own thread so that another thread can cancel it. The store and the cancel
// object are held by reference and must outlive the thread, which stop_time ensures by waiting for
// it.
class CancelledSearch : public QThread
{
public:
    CancelledSearch(const DatabaseHandler &store, const QString &query, search::SearchCancel &cancel)
        : store_(store), query_(query), cancel_(cancel)
    {}
    void run() override
    {
        // An exception leaving run() would end the whole program. Cancellation is the expected
        // outcome, and other errors just end this search.
        try {
            store_.search(query_, &cancel_);
        } catch (const search::Cancelled &) {
        } catch (const std::exception &) {
        }
    }

private:
    const DatabaseHandler &store_;
    const QString query_;
    search::SearchCancel &cancel_;
};

// ms from cancel() to the end of the search, for cancellations at several
// moments; the largest.
double stop_time(const DatabaseHandler &store, const QString &query)
{
    double worst = 0;
    for (const int after_ms : {5, 20, 50, 100, 200, 400}) {
        // A new object for each delay, because the previous one has already been cancelled.
        search::SearchCancel cancel;
        CancelledSearch thread(store, query, cancel);
        thread.start();
        // A search that finishes within the delay leaves nothing to stop; wait() then returns at
        // once and adds a time near zero.
        QThread::msleep(after_ms);
        QElapsedTimer timer;
        timer.start();
        cancel.cancel();
        thread.wait();
        worst = std::max(worst, double(timer.nsecsElapsed()) / 1e6);
    }
    return worst;
}

} // namespace

int run_real_cases(const DatabaseHandler &store, const QString &cache, int runs)
{
    const QString db_name = store.db_name;
    // The fixed seed draws the same sample again from the same database, which keeps runs
    // comparable.
    std::mt19937 rng(4711);
    std::printf("\nCores the process may use: %d\n", QThread::idealThreadCount());

    const std::vector<Word> exact = unique_words(db_name, 100, 5, rng);
    const std::vector<Word> long_words = unique_words(db_name, 100, 9, rng);
    QElapsedTimer timer;
    timer.start();
    const Share as_written = share_in_top_ten(store, exact, false, rng, nullptr);
    std::vector<QString> misspelled;
    const Share swapped_letters = share_in_top_ten(store, long_words, true, rng, &misspelled);
    std::printf("Words of exactly one document in the top 10 (%.0f s):\n", double(timer.elapsed()) / 1000);
    std::printf("  as written:               %s; of those in no other text at all, %s\n",
                qPrintable(percent(as_written.found, as_written.words)),
                qPrintable(percent(as_written.found_only_here, as_written.only_here)));
    std::printf("  two letters swapped (9+): %s; of those in no other text at all, %s\n",
                qPrintable(percent(swapped_letters.found, swapped_letters.words)),
                qPrintable(percent(swapped_letters.found_only_here, swapped_letters.only_here)));

    QString typo;
    for (const QString &q : misspelled) {
        // Looks for a misspelling that the full-text index does not match at all, so that the hits
        // of the timed case must come from another stage. Characters below U+0250 are the Latin
        // blocks up to Extended-B. If none qualifies, `typo` stays empty.
        const bool latin = std::all_of(q.begin(), q.end(), [](QChar c) { return c.unicode() < 0x250; });
        if (latin && full_text_rows(db_name, q) == 0) {
            typo = q;
            break;
        }
    }
    const QString common = common_word(db_name);
    const QString pasted = paragraph(db_name, 2000);
    const QString many = distinct_words(db_name, 300, rng);

    std::printf("\n%-22s %-28s %5s %5s | %17s | %17s | %s\n", "case", "query", "ft", "hits", "search med/p95",
                "literal stmt", "peak extra memory");
    struct Case
    {
        const char *label;
        QString query;
        bool literal;
    };
    const Case cases[] = {{"common word", common, true},
                          {"misspelled word", typo, false},
                          {"pasted paragraph", pasted, false},
                          {"300 distinct words", many, false}};
    double peak = 0;
    for (const Case &c : cases) {
        qsizetype hits = 0;
        Figures search;
        Figures literal;
        if (c.literal) {
            // Interleaved, so that both see the same load.
            std::vector<double> a, b;
            // Runs one time more than `runs`, which gives an odd number of samples when `runs` is
            // even, so the median is a true middle value.
            for (int i = 0; i <= runs; ++i) {
                const Figures one = measure(1, [&] { hits = store.search(c.query).size(); });
                const Figures two = measure(1, [&] { literal_rows(db_name, c.query, false); });
                a.push_back(one.median);
                b.push_back(two.median);
            }
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            // Median and 95th percentile by index: with 21 samples a[10] and a[19], as 21 * 95 /
            // 100 is 19. The minimum keeps the index within the array.
            search = {a[a.size() / 2], a[std::min(a.size() - 1, a.size() * 95 / 100)]};
            literal = {b[b.size() / 2], b[std::min(b.size() - 1, b.size() * 95 / 100)]};
        } else {
            // Queries over 100 characters get a quarter of the runs but at least three: 20 becomes
            // 5, and 8 becomes 3.
            const int case_runs = c.query.size() > 100 ? std::max(3, runs / 4) : runs;
            search = measure(case_runs, [&] { hits = store.search(c.query).size(); });
        }
        const auto [extra, sqlite] = peak_extra_mib(cache, c.query);
        peak = std::max(peak, extra);
        // Shortened for the table only, with line breaks replaced so that each case stays on one
        // row.
        const QString shown = QString(c.query).replace(u'\n', u' ').left(28);
        std::printf("%-22s %-28s %5d %5lld | %7.1f / %7.1f | ", c.label, qPrintable(shown),
                    full_text_rows(db_name, search::searched_query(c.query)), (long long)hits, search.median,
                    search.p95);
        if (c.literal)
            std::printf("%7.1f / %7.1f | %.1f MiB (%.2f x stmt)\n", literal.median, literal.p95, extra,
                        search.median / literal.median);
        else
            std::printf("%17s | %.1f MiB\n", "-", extra);
    }
    std::printf("(the paragraph has %lld characters, the 300 words %lld; both are searched cut to %d)\n",
                (long long)pasted.size(), (long long)many.size(), search::kMaxQueryCharacters);
    // What the cut spares: the full-text match alone (row numbers, no
    // excerpts), once, for the whole texts.
    for (const auto &[label, text] : {std::pair{"paragraph", pasted}, std::pair{"300 words", many}}) {
        // A separate connection runs the bare statement, without the rest of store.search. The
        // limit bounds the rows returned.
        sql::Connection db(db_name);
        sql::Statement select(db, "SELECT rowid FROM documents WHERE documents MATCH ? LIMIT 200");
        select.bind(1, search::full_text_expression(search::query_words(text)));
        QElapsedTimer whole;
        whole.start();
        // Stepping through the rows is the work being timed, so the body is empty.
        while (select.step()) {
        }
        std::printf("The full-text match alone for the whole %s, uncut: %.0f ms\n", label,
                    double(whole.nsecsElapsed()) / 1e6);
    }

    double stop = 0;
    // Takes the slowest stop over all four queries, each of which stop_time has already reduced to
    // its slowest delay.
    for (const QString &q : {pasted, many, typo, common})
        stop = std::max(stop, stop_time(store, q));
    std::printf("\nLongest stop after cancel(): %.1f ms (cancelled 5 to 400 ms into each search)\n", stop);
    std::printf("Peak extra memory of one search: %.1f MiB\n", peak);
    std::printf("Targets: top 10 100 %% as written, >= 90 %% swapped; common word <= 0.35 x stmt; "
                "misspelled <= 150 ms at 30k, <= 300 ms at 100k; paragraph <= 2 s; 300 words <= 3 s; "
                "stop <= 100 ms; memory < 64 MiB\n");
    return 0;
}

} // namespace orv::bench
