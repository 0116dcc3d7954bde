// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/search_text.h"

#include "store/utf8.h"

#include <rapidfuzz/fuzz.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace orv::search {

bool is_blank(const QString &query)
{
    return std::all_of(query.begin(), query.end(), [](QChar c) { return c.isSpace(); });
}

QStringList query_words(const QString &query)
{
    QStringList words;
    QString word;
    for (const QChar c : query) {
        if (c == u'"')
            continue;
        if (c.isSpace()) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

QString full_text_expression(const QStringList &words)
{
    QString expression;
    for (const QString &word : words) {
        if (!expression.isEmpty())
            expression += u" OR ";
        // The words hold no double quote, so each is one FTS5 string as it stands.
        expression += u'"' + word + u"\"*";
    }
    return expression;
}

std::u32string to_code_points(QStringView text)
{
    std::u32string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.push_back(QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            out.push_back(QChar::ReplacementCharacter);
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

QString from_code_points(std::u32string_view text)
{
    QString out;
    out.reserve(qsizetype(text.size()));
    for (const char32_t c : text)
        out += QChar::fromUcs4(c);
    return out;
}

qsizetype code_point_prefix(QStringView text, qsizetype count)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    for (qsizetype seen = 0; seen < count && i < n; ++seen) {
        if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
            i += 2;
        else
            ++i;
    }
    return i;
}

QString searched_query(const QString &typed)
{
    const qsizetype cut = code_point_prefix(typed, kMaxQueryCharacters);
    if (cut == typed.size())
        return typed;
    QStringView kept = QStringView(typed).left(cut);
    // A word cut in two would search as a prefix of itself.
    if (!typed[cut].isSpace()) {
        qsizetype end = kept.size();
        while (end > 0 && !kept[end - 1].isSpace())
            --end;
        if (end > 0)
            kept = kept.left(end);
    }
    return kept.toString();
}

LoweredCandidate lower_candidate(const QString &filename, QStringView content)
{
    // Lower-casing maps each character on its own, so lowering name and
    // content apart equals lowering them joined.
    const QString checked = content.left(code_point_prefix(content, kContentCodePoints)).toString();
    LoweredCandidate candidate;
    candidate.name_and_content = to_code_points(filename.toLower());
    candidate.name_length = candidate.name_and_content.size();
    candidate.name_and_content += to_code_points(checked.toLower());
    return candidate;
}

namespace {

// A character beyond ASCII lowered as QString::toLower lowers it, remembered
// on each thread: a text repeats few such characters, and going through a
// QString costs two allocations.
const std::u32string &lowered(char32_t c)
{
    struct Known
    {
        char32_t character = 0; // never beyond ASCII: nothing known
        std::u32string lower;
    };
    thread_local std::array<Known, 256> known;
    Known &k = known[(c ^ (c >> 8)) & 0xFF];
    if (k.character != c) {
        k.lower = to_code_points(QStringView(QChar::fromUcs4(c)).toString().toLower());
        k.character = c;
    }
    return k.lower;
}

// Lowers the well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF) in [*in, end) onto `out`, whole characters only, as far as `stop`
// or just beyond; false at the first byte that is not well-formed. Each
// character is lowered by itself, as QString::toLower does it: ASCII
// directly, any other character through QString, so that the full mapping
// (İ to i̇) applies as it does for a whole text.
bool lower_utf8(const unsigned char *&in, const unsigned char *stop, const unsigned char *end,
                std::u32string &out)
{
    while (in < stop) {
        const unsigned char lead = *in;
        if (lead < 0x80) {
            // A run of ASCII in one loop, which the compiler vectorizes.
            const unsigned char *run = in;
            while (run < stop && *run < 0x80)
                ++run;
            const std::size_t at = out.size();
            out.resize(at + std::size_t(run - in));
            char32_t *to = out.data() + at;
            for (; in < run; ++in, ++to)
                *to = unsigned(*in - 'A') < 26 ? *in + ('a' - 'A') : *in;
            continue;
        }
        int length = 0;
        char32_t c = 0;
        char32_t min = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (end - in < length)
            return false;
        for (int k = 1; k < length; ++k) {
            if ((in[k] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (in[k] & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out += lowered(c);
        in += length;
    }
    return true;
}

LoweredCandidate lowered_name(const QString &filename, qsizetype content_bytes)
{
    LoweredCandidate candidate;
    candidate.name_and_content = to_code_points(filename.toLower());
    candidate.name_length = candidate.name_and_content.size();
    candidate.name_and_content.reserve(candidate.name_length + std::size_t(content_bytes));
    return candidate;
}

} // namespace

LoweredCandidate lower_candidate(const QString &filename, QByteArrayView content)
{
    LoweredCandidate candidate = lowered_name(filename, content.size());
    const auto *in = reinterpret_cast<const unsigned char *>(content.data());
    const auto *const end = in + content.size();
    if (!lower_utf8(in, end, end, candidate.name_and_content))
        return lower_candidate(filename, orv::from_utf8(content));
    return candidate;
}

namespace {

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
        return 100;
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
    const double bonus = has_every_word(query, all) ? kAllWordsBonus : 0;

    // partial_token_set_ratio(q, content), from the texts' sorted distinct
    // words: 100 when they share one (and the name score can be no higher),
    // or when the query's one word stands inside a word of the content (it is
    // then a part of the joined words, which partial_ratio finds whole); 0
    // when either has no words, else partial_ratio of the two joined by
    // spaces. The content is split and sorted once, here, rather than again
    // inside rapidfuzz.
    if (content_scores_100(query, content))
        return 100 + bonus;
    const std::vector<std::u32string> &query_words = query.split;
    const std::vector<std::u32string_view> content_words = sorted_words(content);
    const double score_name = rapidfuzz::fuzz::partial_ratio(q.begin(), q.end(), name.begin(), name.end());
    if (query_words.empty() || content_words.empty())
        return score_name + bonus;
    const std::u32string a = joined(query_words);
    const std::u32string b = joined(content_words);
    if (only_if_kept && q.size() > kShortQuery) {
        // Bounded before it is computed.
        const double content_bound =
            partial_ratio_bound(std::min(a.size(), b.size()), common_characters(a, b));
        if (content_bound <= score_name)
            return score_name + bonus;
        if (!is_kept(content_bound + bonus))
            return std::nullopt;
    }
    const double score_content = rapidfuzz::fuzz::partial_ratio(a.begin(), a.end(), b.begin(), b.end());
    return std::max(score_name, score_content) + bonus;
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

    static constexpr double kScore = 100 + kAllWordsBonus;

private:
    // Looks for each missing word from where it could first stand in what
    // was added.
    bool has_every_word(std::u32string_view all)
    {
        bool every = true;
        for (std::size_t i = 0; i < query_.words.size(); ++i) {
            std::size_t &from = bonus_from_[i];
            if (from == std::u32string_view::npos)
                continue;
            const std::u32string &word = query_.words[i];
            if (all.find(word, from) != std::u32string_view::npos) {
                from = std::u32string_view::npos;
            } else {
                every = false;
                from = std::max(from, all.size() >= word.size() ? all.size() - word.size() + 1 : 0);
            }
        }
        return every;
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
    LoweredCandidate candidate = lowered_name(filename, content.size());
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
