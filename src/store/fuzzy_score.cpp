// SPDX-License-Identifier: GPL-3.0-or-later
// The fuzzy score of a candidate, and the shortcuts that tell a candidate
// kept or settled without scoring it to the end.
#include "store/fuzzy_score.h"

#include "store/utf8.h"

#include <rapidfuzz/fuzz.hpp>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace orv::search {

namespace {

// rapidfuzz's similarities run from 0 to this.
constexpr double kFullSimilarity = 100;

// Words as partial_token_set_ratio splits them, by rapidfuzz's own test for
// white space.
template <typename OnWord> void for_each_word(std::u32string_view text, const OnWord &on_word)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || rapidfuzz::detail::is_space(text[i])) {
            if (i > start && !on_word(text.substr(start, i - start)))
                return;
            start = i + 1;
        }
    }
}

bool has_every_word(const PreparedQuery &query, std::u32string_view name_and_content)
{
    return std::all_of(query.words.begin(), query.words.end(), [&](const std::u32string &w) {
        return name_and_content.find(w) != std::u32string_view::npos;
    });
}

// An upper bound of partial_ratio(a, b): every window of the longer text that
// the shorter one is compared with has at most `common` characters in common
// with it, where `common` counts the characters the two texts share (with
// repeats), and a window of w characters then scores at most
// 200 * min(common, w) / (shorter + w) <= 200 * common / (shorter + common).
// The margin covers rounding in rapidfuzz's arithmetic.
double partial_ratio_bound(std::size_t shorter, std::size_t common)
{
    if (shorter == 0)
        return kFullSimilarity;
    return 200.0 * double(common) / double(shorter + common) + 1e-6;
}

// Characters of a and b in common, counted with repeats.
std::size_t common_characters(std::u32string_view a, std::u32string_view b)
{
    std::unordered_map<char32_t, std::size_t> count;
    for (const char32_t c : a)
        ++count[c];
    std::size_t common = 0;
    for (const char32_t c : b) {
        const auto it = count.find(c);
        if (it != count.end() && it->second > 0) {
            --it->second;
            ++common;
        }
    }
    return common;
}

// The distinct words of a text, sorted by code point, as
// partial_token_set_ratio sorts and dedupes them.
std::vector<std::u32string_view> sorted_words(std::u32string_view text)
{
    // Sorted by their first three code points (21 bits each, 0 past a word's
    // end) in one number first, which orders as the code points do where the
    // numbers differ, and by all code points where they tie.
    struct Keyed
    {
        std::uint64_t key;
        std::u32string_view word;
    };
    std::vector<Keyed> keyed;
    for_each_word(text, [&](std::u32string_view w) {
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < 3; ++i)
            key = key << 21 | (i < w.size() ? std::uint64_t(w[i]) : 0);
        keyed.push_back({key, w});
        return true;
    });
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        return a.key != b.key ? a.key < b.key : a.word < b.word;
    });
    std::vector<std::u32string_view> words;
    words.reserve(keyed.size());
    for (const Keyed &k : keyed) {
        if (words.empty() || words.back() != k.word)
            words.push_back(k.word);
    }
    return words;
}

// True when a word of `text` is one of the sorted `words`, which makes
// partial_token_set_ratio exactly 100. Stops at the first such word.
bool share_word(const std::vector<std::u32string> &words, std::u32string_view text)
{
    bool shared = false;
    if (!words.empty()) {
        for_each_word(text, [&](std::u32string_view w) {
            shared = std::binary_search(words.begin(), words.end(), w);
            return !shared;
        });
    }
    return shared;
}

template <typename Words> std::u32string joined(const Words &words)
{
    std::u32string out;
    for (const std::u32string_view w : words) {
        if (!out.empty())
            out.push_back(U' ');
        out += w;
    }
    return out;
}

// Queries up to this length are compared by rapidfuzz within one machine word
// and cost little; the bound is worth its work only above.
constexpr std::size_t kShortQuery = 64;

// True when partial_token_set_ratio(query, content) is 100 because of a word:
// the content has a word of the query, or the query is one word that stands
// inside the content. Then the name's similarity, at most 100, cannot raise
// the score.
bool content_scores_100(const PreparedQuery &query, std::u32string_view content)
{
    // One word shared is one word found.
    if (query.split.size() == 1)
        return content.find(query.split.front()) != std::u32string_view::npos;
    return share_word(query.split, content);
}

} // namespace

PreparedQuery prepare_query(const QString &query)
{
    PreparedQuery prepared;
    prepared.text = to_code_points(query.toLower());
    for (const QString &word : query_words(query))
        prepared.words.push_back(to_code_points(word.toLower()));
    for (const std::u32string_view w : sorted_words(prepared.text))
        prepared.split.emplace_back(w);
    return prepared;
}

namespace {

// The score from the better of the two similarities and whether every word
// occurs in name followed by content.
constexpr double with_bonus(double similarity, bool every_word)
{
    return similarity + (every_word ? kAllWordsBonus : 0);
}

// The fuzzy score, the one place that holds the formula: the better of
// partial_ratio(query, name) and partial_token_set_ratio(query, content), plus
// the bonus when every word occurs in name followed by content. With
// `only_if_kept`, nullopt for a candidate whose score provably stays at or
// below kMinScore; the content's similarity is then bounded before it is
// computed, and not computed when the bound settles the case.
std::optional<double> evaluate(const PreparedQuery &query, const LoweredCandidate &candidate,
                               bool only_if_kept)
{
    const std::u32string_view all(candidate.name_and_content);
    const std::u32string_view name = all.substr(0, candidate.name_length);
    const std::u32string_view content = all.substr(candidate.name_length);
    const std::u32string &q = query.text;
    const bool every_word = has_every_word(query, all);

    // partial_token_set_ratio(q, content), from the texts' sorted distinct
    // words: 100 when they share one (and the name score can be no higher),
    // or when the query's one word stands inside a word of the content (it is
    // then a part of the joined words, which partial_ratio finds whole); 0
    // when either has no words, else partial_ratio of the two joined by
    // spaces. The content is split and sorted once, here, rather than again
    // inside rapidfuzz.
    if (content_scores_100(query, content))
        return with_bonus(kFullSimilarity, every_word);
    const std::vector<std::u32string> &query_words = query.split;
    const std::vector<std::u32string_view> content_words = sorted_words(content);
    const double score_name = rapidfuzz::fuzz::partial_ratio(q.begin(), q.end(), name.begin(), name.end());
    if (query_words.empty() || content_words.empty())
        return with_bonus(score_name, every_word);
    const std::u32string a = joined(query_words);
    const std::u32string b = joined(content_words);
    if (only_if_kept && q.size() > kShortQuery) {
        // Bounded before it is computed.
        const double content_bound =
            partial_ratio_bound(std::min(a.size(), b.size()), common_characters(a, b));
        if (content_bound <= score_name)
            return with_bonus(score_name, every_word);
        if (!is_kept(with_bonus(content_bound, every_word)))
            return std::nullopt;
    }
    const double score_content = rapidfuzz::fuzz::partial_ratio(a.begin(), a.end(), b.begin(), b.end());
    return with_bonus(std::max(score_name, score_content), every_word);
}

// Whether a candidate scores the highest score there is, 100 for its content
// and the bonus, told from a beginning of its lowered content as it grows:
// each test of evaluate() that gives that score holds for the whole content
// once it holds for a beginning (a word found stays found; a word of the
// content that white space ends is a word of the whole), so every test looks
// only at what was added since it last looked.
class TopScore
{
public:
    TopScore(const PreparedQuery &query, std::size_t name_length)
        : query_(query), bonus_from_(query.words.size(), 0), word_start_(name_length), scanned_(name_length),
          one_word_from_(name_length)
    {}

    // `all` is the name followed by the content lowered so far; `whole` when
    // that is all of it.
    bool holds(std::u32string_view all, bool whole)
    {
        if (!bonus_ && has_every_word(all))
            bonus_ = true;
        // One word of the query that stands in the content needs no split:
        // a word shared is a word found.
        if (bonus_ && !content_100_)
            content_100_ = query_.split.size() == 1 ? holds_the_one_word(all) : shares_word(all, whole);
        return bonus_ && content_100_;
    }

    static constexpr double kScore = with_bonus(kFullSimilarity, true);

private:
    // Looks for each missing word from where it could first stand in what
    // was added, and stops at the first one still missing, as evaluate()
    // does: a long query would otherwise have each of its words looked for
    // in every piece.
    bool has_every_word(std::u32string_view all)
    {
        for (std::size_t i = 0; i < query_.words.size(); ++i) {
            std::size_t &from = bonus_from_[i];
            if (from == std::u32string_view::npos)
                continue;
            const std::u32string &word = query_.words[i];
            if (all.find(word, from) == std::u32string_view::npos) {
                from = std::max(from, all.size() >= word.size() ? all.size() - word.size() + 1 : 0);
                return false;
            }
            from = std::u32string_view::npos;
        }
        return true;
    }

    // Splits the content as for_each_word() does.
    bool shares_word(std::u32string_view all, bool whole)
    {
        const auto shared = [&](std::size_t end) {
            return end > word_start_ && std::binary_search(query_.split.begin(), query_.split.end(),
                                                           all.substr(word_start_, end - word_start_));
        };
        for (; scanned_ < all.size(); ++scanned_) {
            if (rapidfuzz::detail::is_space(all[scanned_])) {
                if (shared(scanned_))
                    return true;
                word_start_ = scanned_ + 1;
            }
        }
        return whole && shared(all.size());
    }

    bool holds_the_one_word(std::u32string_view all)
    {
        const std::u32string &word = query_.split.front();
        if (all.find(word, one_word_from_) != std::u32string_view::npos)
            return true;
        if (all.size() >= word.size())
            one_word_from_ = std::max(one_word_from_, all.size() - word.size() + 1);
        return false;
    }

    const PreparedQuery &query_;
    bool bonus_ = false;
    bool content_100_ = false;
    std::vector<std::size_t> bonus_from_;
    std::size_t word_start_;
    std::size_t scanned_;
    std::size_t one_word_from_;
};

// Bytes of content lowered between two looks at the score.
constexpr qsizetype kLoweredPiece = 256;

} // namespace

double score(const PreparedQuery &query, const LoweredCandidate &candidate)
{
    return *evaluate(query, candidate, false);
}

std::optional<double> kept_score(const PreparedQuery &query, const LoweredCandidate &candidate)
{
    const std::optional<double> s = evaluate(query, candidate, true);
    return s && is_kept(*s) ? s : std::nullopt;
}

std::optional<double> kept_score(const PreparedQuery &query, const QString &filename, QByteArrayView content)
{
    LoweredCandidate candidate = lower_candidate(filename, QByteArrayView());
    candidate.name_and_content.reserve(candidate.name_length + std::size_t(content.size()));
    TopScore top(query, candidate.name_length);
    const auto *in = reinterpret_cast<const unsigned char *>(content.data());
    const auto *const end = in + content.size();
    for (;;) {
        if (!lower_utf8(in, in + std::min(kLoweredPiece, qsizetype(end - in)), end,
                        candidate.name_and_content))
            return kept_score(query, lower_candidate(filename, orv::from_utf8(content)));
        if (top.holds(candidate.name_and_content, in == end))
            return TopScore::kScore;
        if (in == end)
            return kept_score(query, candidate);
    }
}

double score(const QString &query, const QString &filename, const QString &content)
{
    return score(prepare_query(query), lower_candidate(filename, content));
}

} // namespace orv::search
