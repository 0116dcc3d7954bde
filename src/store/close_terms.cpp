// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/close_terms.h"

#include "store/fts5_support.h"
#include "store/search_text.h"
#include "store/sqlite.h"
#include "store/utf8.h"

#include <rapidfuzz/distance/OSA.hpp>

#include <algorithm>
#include <set>
#include <tuple>

namespace orv::search {

namespace {

struct Found
{
    std::size_t distance;
    qint64 documents;
    QByteArray term;
};

// The texts that begin with `prefix` lie in [prefix, upper): UTF-8 orders as
// its bytes, and raising the last byte passes every longer text with this
// beginning (a continuation byte stays below 0xC0 + 1).
QByteArray upper_bound(const QByteArray &prefix)
{
    QByteArray upper = prefix;
    upper[upper.size() - 1] = char(static_cast<unsigned char>(upper.back()) + 1);
    return upper;
}

// The beginnings a close term is looked for under: the token's first two
// characters (any mistake after them), and three-character beginnings for a
// swap of the first two, a swap of the second and third, and a character put
// in after the first. Short ranges cost little: FTS5's vocabulary counts
// each term's documents as it lists the term.
std::vector<QByteArray> beginnings(const std::u32string &token)
{
    std::vector<QByteArray> out;
    const auto add = [&](std::initializer_list<char32_t> characters) {
        QByteArray prefix;
        for (const char32_t c : characters)
            prefix += QStringView(QChar::fromUcs4(c)).toUtf8();
        if (std::find(out.begin(), out.end(), prefix) == out.end())
            out.push_back(std::move(prefix));
    };
    add({token[0], token[1]});
    add({token[1], token[0], token[2]});
    add({token[0], token[2], token[1]});
    add({token[0], token[2], token[3]});
    return out;
}

} // namespace

int close_term_distance(std::size_t length)
{
    return length < 6 ? 1 : 2;
}

std::vector<QByteArray> close_terms(sql::Connection &connection, fts5::Tokenizer &tokenizer,
                                    const QStringList &words)
{
    std::vector<QByteArray> tokens;
    for (const QString &word : words) {
        for (QByteArray &token : tokenizer.terms(word.toUtf8())) {
            if (tokens.size() < std::size_t(kCloseTermMaxTokens) &&
                to_code_points(from_utf8(token)).size() >= std::size_t(kCloseTermMinLength) &&
                std::find(tokens.begin(), tokens.end(), token) == tokens.end())
                tokens.push_back(std::move(token));
        }
    }
    if (tokens.empty())
        return {};

    connection.exec(
        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.orv_vocabulary USING fts5vocab(main, documents, row)");
    sql::Statement range(connection,
                         "SELECT term, doc FROM temp.orv_vocabulary WHERE term >= ? AND term < ?");
    std::vector<QByteArray> out;
    std::set<QByteArray> taken;
    for (const QByteArray &token : tokens) {
        const std::u32string typed = to_code_points(from_utf8(token));
        const std::size_t cutoff = std::size_t(close_term_distance(typed.size()));
        const rapidfuzz::CachedOSA<char32_t> whole(typed);
        std::vector<Found> found;
        for (const QByteArray &beginning : beginnings(typed)) {
            range.reset();
            range.bind(1, beginning);
            range.bind(2, upper_bound(beginning));
            while (range.step()) {
                int bytes = 0;
                const char *data = range.raw_text(0, &bytes);
                const QByteArray term(data, bytes);
                if (term.startsWith(token))
                    continue;
                const std::u32string candidate = to_code_points(from_utf8(term));
                std::size_t distance = whole.distance(candidate, cutoff);
                if (candidate.size() > typed.size()) {
                    const std::u32string_view beginning(candidate.data(), typed.size());
                    distance = std::min(distance, whole.distance(beginning, cutoff));
                }
                if (distance <= cutoff)
                    found.push_back({distance, range.int64(1), term});
            }
        }
        std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
            return std::tie(a.distance, a.documents, a.term) < std::tie(b.distance, b.documents, b.term);
        });
        int kept = 0;
        for (const Found &f : found) {
            if (kept == kCloseTermsPerToken || out.size() == std::size_t(kMaxCloseTerms))
                break;
            if (taken.insert(f.term).second) {
                out.push_back(f.term);
                ++kept;
            }
        }
    }
    return out;
}

QString close_terms_expression(const std::vector<QByteArray> &terms)
{
    QString expression;
    for (const QByteArray &term : terms) {
        if (!expression.isEmpty())
            expression += u" OR ";
        // The tokenizer never yields a double quote inside a term.
        expression += u'"' + from_utf8(term) + u'"';
    }
    return expression;
}

} // namespace orv::search
