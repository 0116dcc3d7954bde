// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/candidate_scoring.h"

#include "store/fuzzy_score.h"
#include "store/match_window.h"
#include "store/parallel.h"
#include "store/row_text.h"
#include "store/search_context.h"
#include "store/search_text.h"

#include <algorithm>
#include <optional>

namespace orv::search {

namespace {

// Enough bytes for kContentCodePoints characters of UTF-8 (at most four bytes
// each), and a few to spare so that the cut can fall before a character.
constexpr qsizetype kPrefixBytes = 4 * qsizetype(kContentCodePoints) + 4;

bool is_character_start(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// The number of bytes before the character after the first kContentCodePoints
// ones; nullopt when the beginning holds fewer characters than that and is not
// the whole text. Every byte that starts a character starts at least one code
// point once decoded (a broken sequence decodes to one U+FFFD per byte), so the
// bytes counted here decode to at least the checked characters.
std::optional<qsizetype> checked_bytes(const ContentBytes &content)
{
    const char *bytes = content.bytes.constData();
    const qsizetype size = content.bytes.size();
    // Every character takes at least a byte.
    if (size <= kContentCodePoints)
        return content.complete ? std::optional(size) : std::nullopt;
    qsizetype characters = 0;
    qsizetype i = 0;
    // Counted a block at a time up to the block that holds the end, which
    // the compiler does with vector instructions.
    constexpr int kBlock = 64;
    for (; i + kBlock <= size; i += kBlock) {
        unsigned starts = 0;
        for (int k = 0; k < kBlock; ++k)
            starts += is_character_start(bytes[i + k]);
        if (characters + starts > kContentCodePoints)
            break;
        characters += starts;
    }
    for (; i < size; ++i) {
        if (is_character_start(bytes[i]) && characters++ == kContentCodePoints)
            return i;
    }
    if (content.complete)
        return size;
    return std::nullopt;
}

void read_checked_content(DocumentReader &reader, Candidate &c)
{
    c.content = reader.content(c.rowid, kPrefixBytes);
    std::optional<qsizetype> bytes = checked_bytes(c.content);
    if (!bytes) {
        c.content = reader.content(c.rowid, -1);
        bytes = checked_bytes(c.content);
    }
    c.checked_bytes = *bytes;
}

// The token offset of a row's first match in the content, or -1: of the
// typed words when they match there, else of the nearest close term the row
// holds (the terms come nearest first).
int first_match(const Candidate &c)
{
    if (c.full_text && !c.full_text->instances.empty())
        return c.full_text->instances.front().offset;
    if (!c.close || c.close->instances.empty())
        return -1;
    const auto by_term = [](const fts5::Instance &a, const fts5::Instance &b) {
        return a.phrase != b.phrase ? a.phrase < b.phrase : a.offset < b.offset;
    };
    return std::min_element(c.close->instances.begin(), c.close->instances.end(), by_term)->offset;
}

// Tokens a window of kContentCodePoints characters holds at least, about:
// looked at for the phrases that stand together.
constexpr int kWindowTokens = 350;

// The number of tokens that begin within `beginning`.
int tokens_within(QByteArrayView beginning, fts5::Tokenizer &tokenizer)
{
    int count = 0;
    tokenizer.scan(beginning.data(), beginning.size(), [&](int, int) {
        ++count;
        return true;
    });
    return count;
}

// The token the checked characters of a full-text row are taken around, or
// -1 for its first kContentCodePoints characters: when its first characters
// hold an instance of every phrase it holds, they are checked; otherwise
// the place where its phrases that tell most (the rarer ones, by the
// weights of the full-text statement) stand within kWindowTokens tokens,
// when that tells more than the first characters. So a rare word typed after
// a common one is scored where it stands rather than in a beginning that
// holds the common word only.
int full_text_anchor(const Candidate &c, const std::vector<double> &weights, QByteArrayView checked,
                     fts5::Tokenizer &tokenizer)
{
    std::vector<fts5::Instance> instances = c.full_text->instances;
    std::stable_sort(instances.begin(), instances.end(),
                     [](const fts5::Instance &a, const fts5::Instance &b) { return a.offset < b.offset; });
    // Phrases are numbered from 0, in the order of the query.
    int phrases = 0;
    for (const fts5::Instance &i : instances)
        phrases = std::max(phrases, i.phrase + 1);
    std::vector<int> first_of(std::size_t(phrases), -1); // by phrase: its first offset
    int held_phrases = 0;
    for (const fts5::Instance &i : instances) {
        int &first = first_of[std::size_t(i.phrase)];
        if (first < 0) {
            first = i.offset;
            ++held_phrases;
        }
    }
    if (held_phrases <= 1)
        return instances.front().offset;
    const int last_first = std::max(0, *std::max_element(first_of.begin(), first_of.end()));
    if (begins_within(checked, tokenizer, last_first))
        return -1;
    const auto weight = [&](int phrase) {
        return std::size_t(phrase) < weights.size() ? weights[std::size_t(phrase)] : 1.0;
    };
    const int begun = tokens_within(checked, tokenizer);
    double at_start = 0;
    for (int phrase = 0; phrase < phrases; ++phrase) {
        const int offset = first_of[std::size_t(phrase)];
        if (offset >= 0)
            at_start += offset < begun ? weight(phrase) : 0.0;
    }
    // The window of kWindowTokens tokens from each instance on.
    std::vector<int> in_window(std::size_t(phrases), 0); // by phrase: its instances
    double held = 0;
    double best = 0;
    int anchor = -1;
    std::size_t end = 0;
    for (std::size_t from = 0; from < instances.size(); ++from) {
        while (end < instances.size() && instances[end].offset < instances[from].offset + kWindowTokens) {
            if (in_window[std::size_t(instances[end].phrase)]++ == 0)
                held += weight(instances[end].phrase);
            ++end;
        }
        if (held > best) {
            best = held;
            anchor = instances[from].offset;
        }
        if (--in_window[std::size_t(instances[from].phrase)] == 0)
            held -= weight(instances[from].phrase);
    }
    return best > at_start ? anchor : -1;
}

// The text around the anchor of a candidate (see full_text_anchor(), and
// for a close row its nearest term's first match) when it lies beyond the
// checked characters. Safe on any thread as long as it needs only what is
// in memory: false, and nothing done, when the rest of the text must be
// read for it.
bool find_window(const SearchContext &context, const std::vector<double> &weights, Candidate &c,
                 RowText *rest)
{
    // A token begins at least one character after the one before it.
    if (c.content.complete && c.checked_bytes == c.content.bytes.size())
        return true;
    fts5::Tokenizer tokenizer(context.tokenizer_module);
    const QByteArrayView checked = QByteArrayView(c.content.bytes).first(c.checked_bytes);
    const int first = c.full_text && !c.full_text->instances.empty()
                          ? full_text_anchor(c, weights, checked, tokenizer)
                          : first_match(c);
    if (first < 0)
        return true;
    if (c.content.complete) {
        snippet::MemoryText text(c.content.bytes.constData(), c.content.bytes.size());
        c.window = match_window(text, tokenizer, first, c.checked_bytes);
        return true;
    }
    if (rest) {
        c.window = match_window(*rest, tokenizer, first, c.checked_bytes);
        return true;
    }
    return begins_within(checked, tokenizer, first);
}

} // namespace

void score_candidates(SearchContext &context, const PreparedQuery &query, const std::vector<double> &weights,
                      std::vector<Candidate> &candidates)
{
    for (Candidate &c : candidates) {
        context.check();
        read_checked_content(context.reader, c);
    }
    const auto score = [&](Candidate &c) {
        c.score = kept_score(query, c.filename,
                             c.window ? QByteArrayView(*c.window)
                                      : QByteArrayView(c.content.bytes).first(c.checked_bytes));
    };
    // The windows and scores on several threads; the few candidates whose
    // window lies beyond the text in memory wait for the reader, which
    // belongs to this thread.
    std::vector<unsigned char> waiting(candidates.size(), 0);
    parallel_for(candidates.size(), worker_threads(candidates.size()), [&](std::size_t i) {
        context.check();
        if (find_window(context, weights, candidates[i], nullptr))
            score(candidates[i]);
        else
            waiting[i] = 1;
    });
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (waiting[i]) {
            context.check();
            Candidate &c = candidates[i];
            RowText rest(context.reader, c.rowid, c.content);
            find_window(context, weights, c, &rest);
            score(c);
        }
    }
}

std::vector<std::size_t> best_candidates(const std::vector<Candidate> &candidates)
{
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].score)
            kept.push_back(i);
    }
    std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
        return *candidates[a].score > *candidates[b].score;
    });
    if (kept.size() > std::size_t(kMaxHits))
        kept.resize(kMaxHits);
    return kept;
}

} // namespace orv::search
