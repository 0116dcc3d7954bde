// SPDX-License-Identifier: GPL-3.0-or-later
#include "literal_search.h"

#include "store/sqlite.h"

#include <QList>

#include <rapidfuzz/fuzz.hpp>

#include <algorithm>
#include <string>

namespace orv::test {

namespace {

// Runs a search in plain steps and returns at most 50 hits, best first. The query is split into
// words for a full-text statement; when that yields fewer than five rows, a plain listing takes
// their place. The rows are copied out, the connection closes, and each copy is then scored on its
// name and content. Rows above 55 get an excerpt, from the statement or from a scratch table, and
// are sorted by score.
struct Row
{
    QString filename;
    QString path;
    QString snippet;
    QString content;
    bool content_is_null = false;
};

// Gives one element per code point, so sizes and cuts count characters: an emoji is one here but
// two units in a QString.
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

std::vector<Row> read_rows(sql::Statement &statement)
{
    std::vector<Row> rows;
    while (statement.step()) {
        rows.push_back({statement.text(0), statement.text(1), statement.text(2), statement.text(3),
                        statement.is_null(3)});
    }
    return rows;
}

// Quotes are removed, not turned into spaces, so quarz"haus becomes the single word quarzhaus. A
// query of nothing but quotes gives an empty list.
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
    // A parameter left unbound is NULL in SQLite, which keeps a NULL content apart from an empty
    // text.
    if (!is_null)
        insert.bind(1, content);
    sql::run_to_end(insert);
    sql::Statement select(
        scratch, "SELECT snippet(t, 2, '<b>', '</b>', '...', 15) FROM t WHERE t MATCH 'filename:zqxmatch'");
    select.step();
    return select.text(0);
}

double literal_score(const QString &query, const QString &filename, const QString &content)
{
    const std::u32string q = code_points(query.toLower());
    const std::u32string name = code_points(filename.toLower());
    const double score_name = rapidfuzz::fuzz::partial_ratio(q, name);
    // The cut comes before lowering, because lowering can change the number of characters.
    std::u32string check = code_points(content);
    if (check.size() > 5000)
        check.resize(5000);
    const QString check_content = from_code_points(check);
    const double score_content =
        rapidfuzz::fuzz::partial_token_set_ratio(q, code_points(check_content.toLower()));
    double final_score = std::max(score_name, score_content);
    const std::u32string both = code_points((filename + check_content).toLower());
    // Stays true when the query has no words, so such a query earns the bonus on every row.
    bool every_word = true;
    // A word counts wherever it occurs, even inside a longer one: quarz is found in quarzit.
    for (const QString &w : literal_words(query))
        every_word = every_word && both.find(code_points(w.toLower())) != std::u32string::npos;
    // Added after the maximum, so scores reach 110, and a row at 50 rises to 60 and passes the
    // threshold.
    if (every_word)
        final_score += 10;
    return final_score;
}

QList<SearchHit> literal_search(const QString &db_name, const QString &query)
{
    // 1. Empty query.
    if (query.trimmed().isEmpty())
        return {};
    // 2. Open a connection.
    std::vector<Row> rows;
    bool listed = false;
    {
        sql::Connection db(db_name);
        // 3. Words.
        const QStringList words = literal_words(query);
        // 4. Full-text expression.
        QStringList phrases;
        // The query quarz kiesel becomes "quarz"* OR "kiesel"*. Quoting makes AND or NEAR ordinary
        // words, and no escaping is needed since the words hold no quotes.
        for (const QString &w : words)
            phrases.append(QStringLiteral("\"") + w + QStringLiteral("\"*"));
        const QString expression = phrases.join(QStringLiteral(" OR "));
        // 5. Full-text stage.
        try {
            sql::Statement select(db,
                                  "SELECT filename, path, snippet(documents, 2, '<b>', '</b>', '...', 15), "
                                  "content FROM documents WHERE documents MATCH ? LIMIT 200");
            select.bind(1, expression);
            rows = read_rows(select);
        } catch (const sql::Error &) {
            // A failed full-text statement counts as no rows, so the listing runs; an error there
            // reaches the caller.
            rows.clear();
        }
        // 6. Listing fallback.
        if (rows.size() < 5) {
            sql::Statement select(db,
                                  "SELECT filename, path, snippet(documents, 2, '<b>', '</b>', '...', 15), "
                                  "content FROM documents LIMIT 1000");
            // Replaces the full-text rows instead of adding to them, so no row appears twice.
            rows = read_rows(select);
            listed = true;
        }
        // 7. Close the connection.
    }
    // 8. Fuzzy stage.
    std::vector<std::pair<double, SearchHit>> kept;
    for (const Row &row : rows) {
        const double final_score = literal_score(query, row.filename, row.content);
        // Strictly above: exactly 55 is dropped.
        if (final_score > 55) {
            const QString snippet =
                listed ? unmatched_snippet(row.content, row.content_is_null) : row.snippet;
            kept.push_back({final_score, SearchHit{row.filename, row.path, snippet}});
        }
    }
    // 9. Order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    // 10. The first 50.
    QList<SearchHit> hits;
    for (std::size_t i = 0; i < kept.size() && i < 50; ++i)
        hits.append(kept[i].second);
    return hits;
}

} // namespace orv::test
