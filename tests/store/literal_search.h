// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/database_handler.h"

#include <QString>

namespace orv::test {

// The search written down plainly, step by step, with the statements run as
// they stand and every text converted the simple way, on an index of at most
// 1000 documents. The tests hold the store's search against it. It follows
// the plain rules with the two changes that hold on such an index where no
// typed word has a close term or a compound: documents without evidence of
// the query are no hits (the listing then adds nothing to the full-text rows
// but their first tokens as excerpt, which they no longer get), and the
// full-text rows are taken, and equal scores ordered, by relevance (the
// rarity of the distinct words they hold, then bm25, then row number). `full_text_rows`
// gets "filename|path" of each row of the full-text stage.
QList<SearchHit> literal_search(const QString &db_name, const QString &query,
                                QStringList *full_text_rows = nullptr);

// Whether a hit holds evidence of the query, told from its texts as the
// tokenizer splits them: for a typed word, a token that begins with it, or,
// for a word of four or more characters, one that holds it or lies within
// one edit of it (two from six characters on), as a whole or in its
// beginning of the word's length.
bool has_evidence(const QString &db_name, const SearchHit &hit, const QString &query);

// Step 8 for one row: the score of a document with this file name and content
// for the query as typed.
double literal_score(const QString &query, const QString &filename, const QString &content);

// The excerpt FTS5's snippet() gives a row whose content holds no match: made
// by FTS5 itself, from a scratch table in which the row matches in its file
// name only. The listing statement cannot show it, as snippet() there knows no
// token count and returns the whole text.
QString unmatched_snippet(const QString &content, bool is_null);

} // namespace orv::test
