// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/close_terms.h"

#include "store/fts5_support.h"
#include "store/search_text.h"
#include "store/utf8.h"
#include "store/vocabulary.h"

#include <rapidfuzz/distance/OSA.hpp>

#include <algorithm>
#include <set>
#include <tuple>

namespace orv::search {

namespace {

// The texts that begin with `prefix` lie in [prefix, upper): UTF-8 orders as
// its bytes, and raising the last byte passes every longer text with this
// beginning (a continuation byte stays below 0xC0 + 1).
QByteArray upper_bound(const QByteArray &prefix)
{
    QByteArray upper = prefix;
    // Needs a non-empty prefix. No UTF-8 byte is 0xFF, so adding one never wraps to zero. For "ve"
    // the bound is "vf": "vertrag" lies inside the range, "vf" itself outside.
    upper[upper.size() - 1] = char(static_cast<unsigned char>(upper.back()) + 1);
    return upper;
}

// The beginnings a close term is looked for under: the token's first two
// characters (any mistake after them), and three-character beginnings for a
// swap of the first two, a swap of the second and third, and a character put
// in after the first.
std::vector<QByteArray> beginnings(const std::u32string &token)
{
    // The token must have at least four characters, because token[3] is read below;
    // looked_up_tokens() lets no shorter one through. "vertrag" gives "ve", "evr", "vre" and
    // "vrt". A token with repeated letters can give a beginning twice ("aaab" gives "aaa" twice),
    // which add() drops.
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
    // close_terms() passes a length in code points, not bytes: "müller" has six and so allows two
    // edits, "miete" has five and allows one.
    return length < 6 ? 1 : 2;
}

std::vector<LookedUpToken> looked_up_tokens(fts5::Tokenizer &tokenizer, const QStringList &words)
{
    std::vector<LookedUpToken> tokens;
    for (int w = 0; w < words.size(); ++w) {
        for (QByteArray &token : tokenizer.terms(words[w].toUtf8())) {
            // The size test stands first, so a full list costs no more decoding or comparing. One
            // word can give several tokens, and each of them carries the same word index.
            if (tokens.size() < std::size_t(kCloseTermMaxTokens) &&
                to_code_points(from_utf8(token)).size() >= std::size_t(kCloseTermMinLength) &&
                std::none_of(tokens.begin(), tokens.end(),
                             [&](const LookedUpToken &t) { return t.token == token; }))
                tokens.push_back({std::move(token), w});
        }
    }
    return tokens;
}

std::vector<CloseTerm> close_terms(const Vocabulary &vocabulary, const std::vector<LookedUpToken> &tokens)
{
    std::vector<CloseTerm> out;
    // Shared by all tokens: a term close to two of them is listed only under the first that keeps
    // it, and leaves the other's quota untouched.
    std::set<QByteArray> taken;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        const QByteArray &token = tokens[t].token;
        const std::u32string typed = to_code_points(from_utf8(token));
        const std::size_t cutoff = std::size_t(close_term_distance(typed.size()));
        // Prepares the typed token once for the many comparisons below.
        const rapidfuzz::CachedOSA<char32_t> whole(typed);
        std::vector<CloseTerm> found;
        for (const QByteArray &beginning : beginnings(typed)) {
            const auto [from, to] = vocabulary.range(beginning, upper_bound(beginning));
            for (std::size_t i = from; i < to; ++i) {
                const Vocabulary::Term term = vocabulary.term(i);
                if (term.text.startsWith(token))
                    continue;
                const std::u32string candidate = to_code_points(from_utf8(term.text));
                // Beyond the cutoff the library returns cutoff + 1 instead of the true distance,
                // which is enough for the minimum and the test below.
                std::size_t distance = whole.distance(candidate, cutoff);
                // A longer term may hold the mistyped word as its beginning. For "vertarg", the
                // whole of "vertragspartner" is too far away, but its first seven characters,
                // "vertrag", are one swap away, so the distance becomes 1.
                if (candidate.size() > typed.size()) {
                    const std::u32string_view beginning(candidate.data(), typed.size());
                    distance = std::min(distance, whole.distance(beginning, cutoff));
                }
                if (distance <= cutoff)
                    found.push_back({term.text.toByteArray(), t, distance, term.documents});
            }
        }
        // The term as last key makes the order independent of the ranges the terms came from. The
        // order holds within one token's terms; the result stays grouped by token.
        std::sort(found.begin(), found.end(), [](const CloseTerm &a, const CloseTerm &b) {
            return std::tie(a.distance, a.documents, a.term) < std::tie(b.distance, b.documents, b.term);
        });
        int kept = 0;
        for (CloseTerm &f : found) {
            if (kept == kCloseTermsPerToken || out.size() == std::size_t(kMaxCloseTerms))
                break;
            // Ranges can overlap ("aa" also covers "aab"), so one term may stand in `found` twice.
            // A repeated term fails to insert and does not count towards the quota. The set takes
            // a copy, so `f` can still be moved from afterwards.
            if (taken.insert(f.term).second) {
                out.push_back(std::move(f));
                ++kept;
            }
        }
    }
    return out;
}

std::vector<QByteArray> compound_terms(const Vocabulary &vocabulary, const std::vector<LookedUpToken> &tokens,
                                       const std::vector<QByteArray> &taken)
{
    std::vector<QByteArray> out;
    // Starting from `taken` keeps out the terms the caller already has, without their using up a
    // token's quota.
    std::set<QByteArray> seen(taken.begin(), taken.end());
    for (const LookedUpToken &token : tokens) {
        std::vector<std::size_t> found = vocabulary.containing(token.token);
        // Terms in equally many documents keep the order in which containing() gave them.
        std::stable_sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) {
            return vocabulary.term(a).documents < vocabulary.term(b).documents;
        });
        int kept = 0;
        for (const std::size_t i : found) {
            // Two tokens with 16 compounds each reach the total of 32, and later tokens then add
            // none.
            if (kept == kCompoundTermsPerToken || out.size() == std::size_t(kMaxCompoundTerms))
                break;
            QByteArray term = vocabulary.term(i).text.toByteArray();
            if (seen.insert(term).second) {
                out.push_back(std::move(term));
                ++kept;
            }
        }
    }
    return out;
}

QString close_terms_expression(const std::vector<QByteArray> &terms)
{
    // Within double quotes FTS5 reads a term as a string, not as an operator or a column name.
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
