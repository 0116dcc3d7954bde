// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/fts5_support.h"

#include <QStringList>

#include <vector>

// The phrases of the full-text expression. Words that the tokenizer turns
// into the same tokens ("Haus", "haus", "HAUS" twice) are one phrase to FTS5
// in all but its count, so each such group is asked for once: the statement
// matches the same rows, and a pasted paragraph that repeats "der" and "die"
// costs one prefix expansion each. The excerpts are made as for the words
// as typed, from instances expanded back to every word of a group.
namespace orv::search {

struct MergedPhrases
{
    // One word for each group, the first of its group, in query order.
    QStringList words;
    // For each group, the indices of its words among the words as typed.
    std::vector<std::vector<int>> members;
    // Number of words as typed.
    int typed = 0;
};

MergedPhrases merge_repeated_words(const QStringList &words, fts5::Tokenizer &tokenizer);

// The instances of a row of the merged statement as the statement of the
// words as typed reports them: each instance once for each word of its
// group, by offset and then by word, as FTS5 orders them.
fts5::RowMatches expand_matches(const fts5::RowMatches &row, const MergedPhrases &phrases);

// The token count of each word as typed.
std::vector<int> expand_phrase_sizes(const std::vector<int> &sizes, const MergedPhrases &phrases);

} // namespace orv::search
