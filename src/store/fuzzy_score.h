// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/search_text.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <string>
#include <vector>

// The fuzzy score of one candidate and the shortcuts that tell it kept or
// settled without scoring it to the end.
namespace orv::search {

inline constexpr double kAllWordsBonus = 10;
// A candidate is kept when its score is greater than this.
inline constexpr double kMinScore = 55;

// The query as the fuzzy stage uses it, prepared once per search.
struct PreparedQuery
{
    std::u32string text;               // the whole query as typed, lower-cased
    std::vector<std::u32string> words; // the words, lower-cased
    // The distinct words of `text` as partial_token_set_ratio splits them
    // (at rapidfuzz's white space), sorted by code point.
    std::vector<std::u32string> split;
};

PreparedQuery prepare_query(const QString &query);

// The fuzzy score: the better of partial_ratio(query, name) and
// partial_token_set_ratio(query, content), plus the bonus when every word
// occurs in name followed by content. `content` is the checked part of the
// text: its first kContentCodePoints characters, or the window around its
// first match (see the search).
double score(const PreparedQuery &query, const LoweredCandidate &candidate);

// The score of one candidate from its texts as stored.
double score(const QString &query, const QString &filename, const QString &content);

// The score when the candidate is kept, nullopt when it is not: score()
// filtered by is_kept(), from the same formula, but a candidate whose score
// can be shown to stay at or below kMinScore is not scored to the end.
std::optional<double> kept_score(const PreparedQuery &query, const LoweredCandidate &candidate);

// The same for content given as UTF-8 bytes, as for lower_candidate(). The
// content is lowered a piece at a time, and once the part lowered so far
// shows that the candidate scores the highest score there is (a word it
// shares with the query, and every word for the bonus), the rest is neither
// lowered nor looked at: a common word settles most candidates in their
// first line.
std::optional<double> kept_score(const PreparedQuery &query, const QString &filename, QByteArrayView content);

inline bool is_kept(double score)
{
    return score > kMinScore;
}

} // namespace orv::search
