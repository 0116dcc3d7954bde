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

// The text around the first match of a candidate whose matches all begin
// after its checked characters. Safe on any thread as long as it needs only
// what is in memory: false, and nothing done, when the rest of the text must
// be read for it.
bool find_window(const SearchContext &context, Candidate &c, RowText *rest)
{
    const int first = first_match(c);
    // A token begins at least one character after the one before it.
    if (first < 0 || (c.content.complete && c.checked_bytes == c.content.bytes.size()))
        return true;
    fts5::Tokenizer tokenizer(context.tokenizer_module);
    if (c.content.complete) {
        snippet::MemoryText text(c.content.bytes.constData(), c.content.bytes.size());
        c.window = match_window(text, tokenizer, first, c.checked_bytes);
        return true;
    }
    if (rest) {
        c.window = match_window(*rest, tokenizer, first, c.checked_bytes);
        return true;
    }
    return begins_within(QByteArrayView(c.content.bytes).first(c.checked_bytes), tokenizer, first);
}

} // namespace

void score_candidates(SearchContext &context, const PreparedQuery &query, std::vector<Candidate> &candidates)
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
        if (find_window(context, candidates[i], nullptr))
            score(candidates[i]);
        else
            waiting[i] = 1;
    });
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (waiting[i]) {
            context.check();
            Candidate &c = candidates[i];
            RowText rest(context.reader, c.rowid, c.content);
            find_window(context, c, &rest);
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
