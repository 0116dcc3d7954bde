// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/phrases.h"

#include <algorithm>
#include <map>

namespace orv::search {

// Finds which typed words yield the same tokens, so that one phrase can stand for each such group,
// and carries the results for the groups back to the words as typed. merge_repeated_words builds
// the groups; the two expand functions read them, taking an instance's phrase number or a position
// among the sizes as a group's index. They therefore need the same MergedPhrases whose words made
// up the statement, in the same order.
MergedPhrases merge_repeated_words(const QStringList &words, fts5::Tokenizer &tokenizer)
{
    MergedPhrases merged;
    merged.typed = int(words.size());
    // Keyed by the tokens; a word without tokens by its own text, as FTS5
    // may treat such phrases apart.
    std::map<std::vector<QByteArray>, int> by_tokens;
    std::map<QString, int> by_text;
    for (int i = 0; i < words.size(); ++i) {
        const std::vector<QByteArray> tokens = tokenizer.terms(words[i].toUtf8());
        int group = -1;
        if (tokens.empty()) {
            const auto [it, added] = by_text.emplace(words[i], int(merged.words.size()));
            group = added ? -1 : it->second;
        } else {
            // emplace leaves an existing entry alone and gives back its index; a new entry gets
            // the index that its group is about to take. "Haus", "der", "haus" give the members
            // {0, 2} and {1}.
            const auto [it, added] = by_tokens.emplace(tokens, int(merged.words.size()));
            group = added ? -1 : it->second;
        }
        if (group < 0) {
            merged.words.append(words[i]);
            merged.members.push_back({i});
        } else {
            merged.members[std::size_t(group)].push_back(i);
        }
    }
    return merged;
}

fts5::RowMatches expand_matches(const fts5::RowMatches &row, const MergedPhrases &phrases)
{
    fts5::RowMatches out;
    out.rowid = row.rowid;
    out.content_tokens = row.content_tokens;
    for (const fts5::Instance &instance : row.instances) {
        for (const int word : phrases.members.at(std::size_t(instance.phrase)))
            out.instances.push_back({word, instance.offset});
    }
    // Two groups can match at one offset, as prefixes of the same token do. Members {0, 2} and {1}
    // would then come out as 0, 2, 1.
    std::stable_sort(out.instances.begin(), out.instances.end(),
                     [](const fts5::Instance &a, const fts5::Instance &b) {
                         return a.offset != b.offset ? a.offset < b.offset : a.phrase < b.phrase;
                     });
    return out;
}

std::vector<int> expand_phrase_sizes(const std::vector<int> &sizes, const MergedPhrases &phrases)
{
    // A group beyond the end of `sizes` leaves its words at 0.
    std::vector<int> out(std::size_t(phrases.typed), 0);
    for (std::size_t group = 0; group < phrases.members.size() && group < sizes.size(); ++group) {
        for (const int word : phrases.members[group])
            out[std::size_t(word)] = sizes[group];
    }
    return out;
}

} // namespace orv::search
