// SPDX-License-Identifier: GPL-3.0-or-later
#include "literal_search.h"

#include "store/fts5_support.h"
#include "store/sqlite.h"

#include <QList>

#include <rapidfuzz/distance/OSA.hpp>
#include <rapidfuzz/fuzz.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

namespace orv::test {

namespace {

// One row of the full-text stage, copied out of the statement so that scoring can go on after the
// connection is closed.
struct Row
{
    QString filename;
    QString path;
    QString snippet;
    QString content;
    bool content_is_null = false;
};

// Gives one element for each code point, so that lengths, cuts and edit distances count
// characters: an emoji is one element here but two units in a QString.
std::u32string code_points(const QString &text)
{
    const QList<uint> units = text.toUcs4();
    return std::u32string(units.begin(), units.end());
}

// Not QString::fromUcs4, which drops a leading U+FEFF as a byte-order mark.
QString from_code_points(const std::u32string &text)
{
    QString out;
    for (const char32_t c : text)
        out += QChar::fromUcs4(c);
    return out;
}

// The quotes go before the split, so `quarz"haus` becomes the single word `quarzhaus` and a query
// of nothing but quotes gives an empty list. It also means that a word can be put between quotes
// in an FTS5 expression without ending the phrase early.
QStringList literal_words(const QString &query)
{
    QString spaced = query;
    spaced.remove(QChar(u'"'));
    for (QChar &c : spaced) {
        if (c.isSpace())
            c = u' ';
    }
    return spaced.split(u' ', Qt::SkipEmptyParts);
}

} // namespace

QString unmatched_snippet(const QString &content, bool is_null)
{
    sql::Connection scratch(QStringLiteral(":memory:"));
    scratch.exec("CREATE VIRTUAL TABLE t USING fts5(filename, path, content)");
    sql::Statement insert(scratch, "INSERT INTO t (filename, path, content) VALUES ('zqxmatch', '', ?)");
    // A parameter left unbound is NULL in SQLite, so a null content is stored as NULL and not as
    // an empty text.
    if (!is_null)
        insert.bind(1, content);
    sql::run_to_end(insert);
    sql::Statement select(
        scratch, "SELECT snippet(t, 2, '<b>', '</b>', '...', 15) FROM t WHERE t MATCH 'filename:zqxmatch'");
    select.step();
    return select.text(0);
}

// The better of two ratios from 0 to 100, plus 10 when every word occurs, so 110 at most. For
// "quarz kiesel", the text "kiesel stein" gets 100 for the shared word, and "kiesel quarz" gets
// 110.
double literal_score(const QString &query, const QString &filename, const QString &content)
{
    const std::u32string q = code_points(query.toLower());
    const std::u32string name = code_points(filename.toLower());
    const double score_name = rapidfuzz::fuzz::partial_ratio(q, name);
    std::u32string check = code_points(content);
    // The cut comes before lowering, which can change the number of characters (İ becomes two).
    if (check.size() > 5000)
        check.resize(5000);
    const QString check_content = from_code_points(check);
    const double score_content =
        rapidfuzz::fuzz::partial_token_set_ratio(q, code_points(check_content.toLower()));
    double final_score = std::max(score_name, score_content);
    // Name and text are joined without a separator, so a word may also be found across the seam.
    const std::u32string both = code_points((filename + check_content).toLower());
    bool every_word = true;
    for (const QString &w : literal_words(query))
        every_word = every_word && both.find(code_points(w.toLower())) != std::u32string::npos;
    if (every_word)
        final_score += 10;
    return final_score;
}

// The hits come from the full-text rows alone. An SQL error in step 5 leaves no rows, while one
// from opening the database or counting its documents goes on to the caller.
QList<SearchHit> literal_search(const QString &db_name, const QString &query, QStringList *full_text_rows)
{
    // 1. Empty query.
    if (query.trimmed().isEmpty())
        return {};
    // 2. Open a connection.
    std::vector<Row> rows;
    {
        sql::Connection db(db_name);
        sql::Statement count(db, "SELECT count(*) FROM documents");
        count.step();
        const double table_rows = double(count.int64(0));
        // The listing would hold every document: those with evidence are
        // then exactly the full-text rows (see below).
        if (table_rows > 1000)
            throw std::logic_error("literal_search wants an index of at most 1000 documents");
        // 3. Words.
        const QStringList words = literal_words(query);
        // 4. Full-text expression; for the relevance, words of the same
        // tokens ("Haus", "haus") count once.
        QStringList phrases;
        // Within quotes, AND, NEAR or `path:` are plain text to FTS5, and the star makes each
        // phrase a prefix: `quarz haus` becomes `"quarz"* OR "haus"*`.
        for (const QString &w : words)
            phrases.append(QStringLiteral("\"") + w + QStringLiteral("\"*"));
        const QString expression = phrases.join(QStringLiteral(" OR "));
        QStringList distinct;
        {
            const fts5::TokenizerModule module(fts5::extension_api(db));
            fts5::Tokenizer tokenizer(module);
            std::set<std::vector<QByteArray>> tokens_seen;
            std::set<QString> texts_seen;
            for (const QString &w : words) {
                const std::vector<QByteArray> tokens = tokenizer.terms(w.toUtf8());
                // The first spelling of a word is kept. Words without any token, such as `*` and
                // `-`, would all share the same empty list, so they are told apart by their text.
                if (tokens.empty() ? texts_seen.insert(w).second : tokens_seen.insert(tokens).second)
                    distinct.append(QStringLiteral("\"") + w + QStringLiteral("\"*"));
            }
        }
        // 5. Full-text stage, the rows ordered by relevance: by the sum of
        // the inverse document frequencies (as bm25 has them) of the
        // distinct words they hold, then, for at most four words, by bm25,
        // then by row number; the first 200.
        try {
            struct Ranked
            {
                double weight;
                double bm25;
                qint64 rowid;
            };
            std::vector<Ranked> ranked;
            sql::Statement rank(db, "SELECT rowid, bm25(documents) FROM documents WHERE documents MATCH ?");
            // Only the distinct words are ranked by, as bm25 would count a repeated one again.
            rank.bind(1, distinct.join(QStringLiteral(" OR ")));
            // With five or more distinct words bm25 is set to 0 for every row, which leaves ties
            // to the row number.
            while (rank.step())
                ranked.push_back({0, distinct.size() <= 4 ? rank.real(1) : 0.0, rank.int64(0)});
            for (const QString &phrase : distinct) {
                sql::Statement holds(db, "SELECT rowid FROM documents WHERE documents MATCH ?");
                holds.bind(1, phrase);
                std::set<qint64> rowids;
                while (holds.step())
                    rowids.insert(holds.int64(0));
                const double held = double(rowids.size());
                // Of 1000 documents, a word held by 10 weighs ln(990.5 / 10.5), about 4.55. One
                // held by half of them or more would come to zero or less, so it gets a tiny
                // weight and still counts for something.
                double idf = std::log((table_rows - held + 0.5) / (held + 0.5));
                if (idf <= 0)
                    idf = 1e-6;
                // Every row adds up its weights in the same order of words, so rows holding the
                // same words get exactly equal sums.
                for (Ranked &r : ranked) {
                    if (rowids.count(r.rowid))
                        r.weight += idf;
                }
            }
            // The weights are swapped between the two sides to sort them downwards. bm25 and row
            // number sort upwards, as FTS5 gives better matches smaller values.
            std::sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
                return std::tie(b.weight, a.bm25, a.rowid) < std::tie(a.weight, b.bm25, b.rowid);
            });
            if (ranked.size() > 200)
                ranked.resize(200);
            sql::Statement select(db,
                                  "SELECT rowid, filename, path, snippet(documents, 2, '<b>', '</b>', '...', "
                                  "15), content FROM documents WHERE documents MATCH ?");
            // All words as typed are bound here, so that the excerpt is the one for the unmerged
            // query.
            select.bind(1, expression);
            std::map<qint64, Row> by_rowid;
            while (select.step())
                by_rowid[select.int64(0)] = {select.text(1), select.text(2), select.text(3), select.text(4),
                                             select.is_null(4)};
            // This statement returns rows in an order of its own, so the map restores the ranking.
            // Merged words have the same tokens, hence both expressions match the same rows and
            // at() finds each one.
            for (const Ranked &r : ranked)
                rows.push_back(by_rowid.at(r.rowid));
        } catch (const sql::Error &) {
            rows.clear();
        }
        // 6. Listing fallback: with fewer than 5 rows, the listing of the
        // first 1000 documents, which on this index is every document; of
        // them only those with evidence count, which are, but for close
        // terms and compounds, the rows of step 5.
        // 7. Close the connection.
    }
    // Recorded before the threshold, so rows that score too low are listed as well.
    if (full_text_rows) {
        for (const Row &row : rows)
            full_text_rows->append(row.filename + u'|' + row.path);
    }
    // 8. Fuzzy stage.
    std::vector<std::pair<double, SearchHit>> kept;
    for (const Row &row : rows) {
        const double final_score = literal_score(query, row.filename, row.content);
        // Strictly above: a score of exactly 55 is dropped.
        if (final_score > 55)
            kept.push_back({final_score, SearchHit{row.filename, row.path, row.snippet}});
    }
    // 9. Order: equal scores keep the order of relevance.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    // 10. The first 50.
    QList<SearchHit> hits;
    for (std::size_t i = 0; i < kept.size() && i < 50; ++i)
        hits.append(kept[i].second);
    return hits;
}

// Gathers the tokens of every document with the hit's path and name, then looks for one that any
// token of the query reaches. A query without tokens has no evidence.
bool has_evidence(const QString &db_name, const SearchHit &hit, const QString &query)
{
    sql::Connection db(db_name);
    const fts5::TokenizerModule module(fts5::extension_api(db));
    fts5::Tokenizer tokenizer(module);
    sql::Statement select(db, "SELECT filename, content FROM documents WHERE path = ?");
    select.bind(1, hit.path);
    std::vector<std::u32string> held;
    while (select.step()) {
        // A null name reads as empty.
        if (select.text(0) != hit.filename)
            continue;
        // The path counts too, as a query may match a folder name only.
        for (const QString &column : {hit.filename, hit.path, select.text(1)}) {
            for (const QByteArray &token : tokenizer.terms(column.toUtf8()))
                held.push_back(code_points(QString::fromUtf8(token)));
        }
    }
    for (const QString &word : literal_words(query)) {
        for (const QByteArray &t : tokenizer.terms(word.toUtf8())) {
            const std::u32string typed = code_points(QString::fromUtf8(t));
            const std::size_t distance = typed.size() < 6 ? 1 : 2;
            for (const std::u32string &token : held) {
                if (token.starts_with(typed))
                    return true;
                if (typed.size() >= 4 && token.find(typed) != std::u32string::npos)
                    return true;
                // OSA counts two swapped neighbours as one edit, so "qaurz" reaches "quarz", and
                // also "quarzsand" through its first five characters. A token no longer than the
                // word is covered by the whole comparison.
                if (typed.size() >= 4 &&
                    (rapidfuzz::osa_distance(typed, token) <= distance ||
                     (token.size() > typed.size() &&
                      rapidfuzz::osa_distance(typed, token.substr(0, typed.size())) <= distance)))
                    return true;
            }
        }
    }
    return false;
}

} // namespace orv::test
