// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/fts5_support.h"

#include <QByteArray>

#include <optional>
#include <vector>

// The excerpt FTS5's snippet(documents, 2, '<b>', '</b>', '...', 15)
// returns, made outside the statement from what the statement recorded.
// Computing it only for the hits that are shown, instead of for every
// candidate, is what makes the search fast; the steps below follow SQLite's
// own snippet() step by step so that the text is the same.
namespace orv::snippet {

inline constexpr int kTokens = 15;

// True when full_text_snippet() gives what the linked SQLite's snippet()
// gives. It follows SQLite's code as of version 3.40, whose output it is
// tested against, and is trusted with that version only; elsewhere the search
// asks snippet() itself. Tests may force either answer.
bool matches_linked_sqlite();
void force_matches_linked_sqlite(std::optional<bool> answer);

// The text of a document's content column as SQLite hands it out: null for
// SQL NULL, otherwise its UTF-8 bytes (which may hold NUL bytes).
struct ColumnText
{
    const char *data = nullptr;
    qsizetype bytes = 0;
};

// The snippet of a row of a full-text query. Null when the content is null.
QByteArray full_text_snippet(const ColumnText &content, const fts5::RowMatches &row,
                             const std::vector<int> &phrase_sizes, fts5::Tokenizer &tokenizer);

// The snippet of a row without any match in its content: its first 15
// tokens, then "..." when more tokens follow. `content` may be the beginning
// of the text only (`complete` false); nullopt then means that the beginning
// does not settle the answer and the whole text is needed.
std::optional<QByteArray> plain_snippet(const ColumnText &content, bool complete, fts5::Tokenizer &tokenizer);

} // namespace orv::snippet
