// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <string>
#include <string_view>
#include <vector>

// The text side of the search: query words, the full-text expression and a
// candidate's lowered text. Texts are compared as sequences of code points;
// lower-casing is QString's full Unicode mapping.
namespace orv::search {

inline constexpr int kFullTextRowCap = 200;
// Close terms and compounds are looked up when fewer full-text rows than this
// came back.
inline constexpr int kFullTextMinRows = 5;
// Code points of a document's content that the fuzzy stage looks at.
inline constexpr int kContentCodePoints = 5000;
inline constexpr int kMaxHits = 50;
// Longer queries are cut (at a word's end where one is in reach): the
// full-text statement expands every word as a prefix, and a pasted page would
// keep the search busy for seconds (a paragraph of 2,000 characters: 4.4 s on
// 100,000 documents and 2 cores), while a typed query hardly comes near.
inline constexpr int kMaxQueryCharacters = 200;

// True when the query is empty once white space is trimmed from both ends.
bool is_blank(const QString &query);

// The query the search runs for a query as typed: the same text, or, when
// more than kMaxQueryCharacters characters follow the white space it begins
// with, that white space and the first kMaxQueryCharacters characters after
// it, without a word cut in two.
QString searched_query(const QString &typed);

// True when the cut dropped more than white space.
bool query_was_cut(const QString &typed);

// The query without double quotes, split at runs of white space; no empty
// words. Case is kept.
QStringList query_words(const QString &query);

// "w1"* OR "w2"* ...; empty for no words.
QString full_text_expression(const QStringList &words);

// UTF-16 to code points; a lone surrogate becomes U+FFFD, as in
// QString::toUcs4().
std::u32string to_code_points(QStringView text);

// Code points to UTF-16, every one kept (QString::fromUcs4 drops a leading
// U+FEFF).
QString from_code_points(std::u32string_view text);

// The length in UTF-16 units of the first `count` code points of `text`.
qsizetype code_point_prefix(QStringView text, qsizetype count);

// A candidate's file name followed directly by its checked content, both
// lower-cased, in one buffer: the bonus looks for the words across the seam.
struct LoweredCandidate
{
    std::u32string name_and_content;
    std::size_t name_length = 0;
};

// `content` is the beginning of the document's text; it must hold at least
// kContentCodePoints code points unless it is the whole text.
LoweredCandidate lower_candidate(const QString &filename, QStringView content);

// Lowers the well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF) in [in, end) onto `out`, whole characters only, as far as `stop`
// or just beyond, and moves `in` on; false at the first byte that is not
// well-formed. Each character is lowered by itself, as QString::toLower does
// it: ASCII directly, any other character as QString lowers it, so that the
// full mapping (İ to i̇) applies as it does for a whole text.
bool lower_utf8(const unsigned char *&in, const unsigned char *stop, const unsigned char *end,
                std::u32string &out);

// The same for content given as UTF-8 bytes that hold at most
// kContentCodePoints characters, decoded as orv::from_utf8 does. Plain ASCII,
// most of a technical text, is lowered byte by byte without a detour through
// QString.
LoweredCandidate lower_candidate(const QString &filename, QByteArrayView content);

} // namespace orv::search
