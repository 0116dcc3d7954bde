// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/match_window.h"

#include "store/search_text.h"
#include "store/token_character.h"
#include "store/utf8.h"

#include <algorithm>

namespace orv::search {

namespace {

bool is_character_start(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// True when more than `token` tokens surely begin within `beginning`, told
// without the tokenizer. Of ASCII, the tokenizer takes the letters and digits
// as token characters and every other character as a separator, whatever
// the characters beyond ASCII are; so in each run of
// bytes between such separators that holds an ASCII letter or digit, at
// least one token begins.
bool surely_begins_within(QByteArrayView beginning, int token)
{
    int runs = 0;
    bool letter = false;
    for (const char byte : beginning) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x80)
            continue;
        if (fts5::is_token_character(c)) {
            letter = true;
        } else if (letter) {
            if (runs++ == token)
                return true;
            letter = false;
        }
    }
    return letter && runs == token;
}

// How many characters the window takes on each side of the match, of the
// `before` characters that stand before it and the `after` that follow from
// it on (all of the rest of the text when `text_ends`): kWindowBefore
// before, or more when fewer than the rest of kContentCodePoints follow up
// to the text's end, fewer where the text begins sooner; after, as many as
// make kContentCodePoints in all.
struct Extent
{
    qsizetype before = 0;
    qsizetype after = 0;
};

Extent window_extent(qsizetype before, qsizetype after, bool text_ends)
{
    qsizetype take = kWindowBefore;
    if (text_ends && after < kContentCodePoints - kWindowBefore)
        take = kContentCodePoints - after;
    take = std::min(take, before);
    return {take, kContentCodePoints - take};
}

} // namespace

bool begins_within(QByteArrayView beginning, fts5::Tokenizer &tokenizer, int token)
{
    if (surely_begins_within(beginning, token))
        return true;
    int position = 0;
    bool found = false;
    tokenizer.scan(beginning.data(), beginning.size(), [&](int, int) {
        found = position++ == token;
        return !found;
    });
    return found;
}

std::optional<QByteArray> match_window(snippet::TextSource &text, fts5::Tokenizer &tokenizer, int first_token,
                                       qsizetype checked_bytes)
{
    // Most first matches stand among the checked bytes, which are in memory:
    // mostly known without the tokenizer, else tokenized in pieces of their
    // size.
    QByteArray beginning;
    text.read(0, std::min(checked_bytes, text.size()), beginning);
    if (surely_begins_within(beginning, first_token))
        return std::nullopt;
    const qsizetype match = snippet::token_start(text, tokenizer, first_token, checked_bytes);
    if (match < checked_bytes)
        return std::nullopt;
    // Four bytes at most to a character: these bytes hold the window.
    const qsizetype reach = 4 * qsizetype(kContentCodePoints) + 4;
    const qsizetype from = std::max<qsizetype>(0, match - reach);
    const qsizetype to = std::min(text.size(), match + reach);
    QByteArray bytes;
    text.read(from, to - from, bytes);
    const qsizetype at = match - from;
    // Both ends cut before a character.
    qsizetype begin = 0;
    while (begin < at && !is_character_start(bytes[begin]))
        ++begin;
    qsizetype end = bytes.size();
    if (to < text.size()) {
        while (end > at && !is_character_start(bytes[end - 1]))
            --end;
        end = std::max(at, end - 1); // that character may go on beyond
    }
    const bool text_ends = to == text.size();
    const QByteArrayView view(bytes);
    if (view.sliced(begin, end - begin).isValidUtf8()) {
        // Each character start begins one code point: the window is a slice
        // of the bytes.
        const Extent extent = window_extent(
            std::count_if(view.begin() + begin, view.begin() + at, is_character_start),
            std::count_if(view.begin() + at, view.begin() + end, is_character_start), text_ends);
        qsizetype first = at;
        for (qsizetype taken = 0; taken < extent.before;)
            taken += is_character_start(view[--first]);
        qsizetype last = at;
        for (qsizetype counted = 0; last < end; ++last) {
            if (is_character_start(view[last]) && counted++ == extent.after)
                break;
        }
        return bytes.sliced(first, last - first);
    }
    const std::u32string before = to_code_points(from_utf8(view.sliced(begin, at - begin)));
    const std::u32string after = to_code_points(from_utf8(view.sliced(at, end - at)));
    const Extent extent = window_extent(qsizetype(before.size()), qsizetype(after.size()), text_ends);
    std::u32string window = before.substr(before.size() - std::size_t(extent.before));
    window += after.substr(0, std::size_t(extent.after));
    return from_code_points(window).toUtf8();
}

} // namespace orv::search
