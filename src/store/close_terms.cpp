// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/close_terms.h"

#include "store/fts5_support.h"
#include "store/search_text.h"
#include "store/sqlite.h"
#include "store/utf8.h"

#include <rapidfuzz/distance/Levenshtein.hpp>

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

// The UTF-8 bytes of the first character of `bytes`, and the smallest text
// above every text that begins with them.
std::pair<QByteArray, QByteArray> character_range(const QByteArray &bytes, qsizetype at)
{
    qsizetype end = at + 1;
    while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        ++end;
    QByteArray low = bytes.mid(at, end - at);
    QByteArray high = low;
    // UTF-8 orders as its bytes: raising the last byte passes every longer
    // text with this beginning (a continuation byte stays below 0xC0 + 1).
    high[high.size() - 1] = char(static_cast<unsigned char>(high.back()) + 1);
    return {low, high};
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
        const rapidfuzz::CachedLevenshtein<char32_t> whole(typed);
        std::vector<Found> found;
        // The first character, and the second when it starts another range.
        qsizetype second = 1;
        while (second < token.size() && (static_cast<unsigned char>(token[second]) & 0xC0) == 0x80)
            ++second;
        std::vector<std::pair<QByteArray, QByteArray>> ranges{character_range(token, 0)};
        if (second < token.size() && character_range(token, second) != ranges.front())
            ranges.push_back(character_range(token, second));
        for (const auto &[low, high] : ranges) {
            range.reset();
            range.bind(1, low);
            range.bind(2, high);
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
            return std::tie(a.distance, b.documents, a.term) < std::tie(b.distance, a.documents, b.term);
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
