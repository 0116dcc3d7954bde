// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace orv::sql {
class Connection;
}
namespace orv::fts5 {
class Tokenizer;
}

// Terms of the index close to a typed word, so that a misspelled word finds
// the documents that hold it spelled right, however many documents the index
// has. The terms come from FTS5's own vocabulary, read through an fts5vocab
// table in the connection's temp schema (the database file is not touched),
// and only in the ranges of terms that begin as the token does with its
// first two letters, or with the token's first three after a swap of the
// first two or of the second and third, or after a letter put in after the
// first. Reading the vocabulary costs about 10 ms per 1000 terms (FTS5 counts
// each term's documents as it lists it; a whole vocabulary of 160,000 terms
// takes 600 ms), the ranges of one token 10 to 40 ms. So a mistake in the
// first two letters other than these is not mended by a close term.
namespace orv::search {

// Tokens shorter than this are not looked up: they are close to too much.
inline constexpr int kCloseTermMinLength = 4;
// Tokens looked up, the first ones of the query.
inline constexpr int kCloseTermMaxTokens = 4;
inline constexpr int kCloseTermsPerToken = 8;
inline constexpr int kMaxCloseTerms = 32;
// Rows holding close terms that are looked at, and the most for one term.
inline constexpr int kCloseTermRowCap = 200;
inline constexpr int kCloseTermRowsPerTerm = 50;

// The largest edit distance at which a term is close to a token of `length`
// characters: 1 up to five characters, 2 from six on. The distance counts a
// swap of two neighbouring letters as one edit (optimal string alignment), so
// that the swapped word's own term comes before others two edits away.
int close_term_distance(std::size_t length);

// The close terms of the words' first kCloseTermMaxTokens tokens, at most kCloseTermsPerToken for each
// token and kMaxCloseTerms in all, nearest first and, at equal distance, the
// terms of fewer documents first (a rare word misspelled is more likely the
// word meant than a common one it happens to be near). A term counts as close when it, or its
// beginning of the token's length, lies within close_term_distance() of the
// token; terms that begin with the token are left out (the full-text
// statement finds them already).
std::vector<QByteArray> close_terms(sql::Connection &connection, fts5::Tokenizer &tokenizer,
                                    const QStringList &words);

// "term1" OR "term2" ... for the statement; empty for no terms.
QString close_terms_expression(const std::vector<QByteArray> &terms);

} // namespace orv::search
