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
namespace orv::search {
class Vocabulary;
}

// Terms of the index close to a typed word, so that a misspelled word finds
// the documents that hold it spelled right, and terms that hold a typed word
// inside them (German compounds), however many documents the index has. The
// terms come from the index's vocabulary (vocabulary.h). Close terms are
// looked for only in the ranges of terms that begin as the token does with
// its first two letters, or with the token's first three after a swap of the
// first two or of the second and third, or after a letter put in after the
// first; so a mistake in the first two letters other than these is not
// mended by a close term.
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

// Compounds: terms that hold a looked-up token after their beginning
// ("mietvertrag" for "vertrag"), at most this many for each token and in all,
// those of fewer documents first.
inline constexpr int kCompoundTermsPerToken = 16;
inline constexpr int kMaxCompoundTerms = 32;

// The largest edit distance at which a term is close to a token of `length`
// characters: 1 up to five characters, 2 from six on. The distance counts a
// swap of two neighbouring letters as one edit (optimal string alignment), so
// that the swapped word's own term comes before others two edits away.
int close_term_distance(std::size_t length);

// A token of the typed words that close terms and compounds are looked up
// for: the first kCloseTermMaxTokens distinct tokens of at least
// kCloseTermMinLength characters, with the index of the word each comes from.
struct LookedUpToken
{
    QByteArray token;
    int word = 0;
};
std::vector<LookedUpToken> looked_up_tokens(fts5::Tokenizer &tokenizer, const QStringList &words);

struct CloseTerm
{
    QByteArray term;
    std::size_t token = 0; // index among the looked-up tokens
    std::size_t distance = 0;
    qint64 documents = 0;
};

// The close terms of the tokens, at most kCloseTermsPerToken for each token
// and kMaxCloseTerms in all, nearest first and, at equal distance, the terms
// of fewer documents first (a rare word misspelled is more likely the word
// meant than a common one it happens to be near). A term counts as close when
// it, or its beginning of the token's length, lies within
// close_term_distance() of the token; terms that begin with the token are
// left out (the full-text statement finds them already).
std::vector<CloseTerm> close_terms(const Vocabulary &vocabulary, const std::vector<LookedUpToken> &tokens);

// The compounds of the tokens, those of fewer documents first, none that is
// already in `taken`.
std::vector<QByteArray> compound_terms(const Vocabulary &vocabulary, const std::vector<LookedUpToken> &tokens,
                                       const std::vector<QByteArray> &taken);

// "term1" OR "term2" ... for the statement; empty for no terms.
QString close_terms_expression(const std::vector<QByteArray> &terms);

} // namespace orv::search
