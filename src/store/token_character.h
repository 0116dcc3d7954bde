// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What FTS5's default tokenizer, unicode61, makes a token of: letters,
// numbers (also such as "½" and "²"), combining marks and private-use
// characters; everything else (the space without break, dashes, quotes)
// parts tokens. Whatever reckons with the index's tokens without the
// tokenizer itself asks here. Of the marks, FTS5 keeps within a token only
// the combining diacritics that it removes (U+0301 and the like) and parts
// tokens at the others (test_fts5_internals shows which): those count
// fewer tokens here than the index holds.
namespace orv::fts5 {

// For c from U+0080 on, by Qt's Unicode tables (which may know letters that
// SQLite's older tables do not). Called by is_token_character().
bool is_token_character_beyond_ascii(char32_t c);

// Of ASCII, the letters and digits: told inline, for loops over every byte.
inline bool is_token_character(char32_t c)
{
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return is_token_character_beyond_ascii(c);
}

} // namespace orv::fts5
