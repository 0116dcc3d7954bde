// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/snippet.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The part of a document's text that the fuzzy stage scores when none of the
// document's matches begins in its first kContentCodePoints characters: as
// many characters around its first match, so that a word standing late in a
// long text still counts.
namespace orv::search {

// Characters of the window that stand before the match (more when the text
// ends sooner after it).
inline constexpr int kWindowBefore = 2500;

// True when the token number `token` of a text begins within `beginning`,
// the text's first bytes up to a character. The tokenizer treats each
// character by itself, so the beginning alone has the same tokens up to
// there.
bool begins_within(QByteArrayView beginning, fts5::Tokenizer &tokenizer, int token);

// The window around the token number `first_token` of `text`, or nullopt when
// that token begins within the first `checked_bytes` bytes (the checked
// characters) or does not exist. The window holds kWindowBefore characters
// before the token's start, or more when fewer than the rest follow it, and
// kContentCodePoints in all where the text has them, in UTF-8: the text's
// own bytes where they are well-formed, else its characters as decoded by
// orv::from_utf8.
std::optional<QByteArray> match_window(snippet::TextSource &text, fts5::Tokenizer &tokenizer, int first_token,
                                       qsizetype checked_bytes);

} // namespace orv::search
