// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/database_handler.h"

#include <QString>

namespace orv::test {

// The search written down plainly, step by step, with the statements run as
// they stand and every text converted the simple way. The tests hold the
// store's search against it.
QList<SearchHit> literal_search(const QString &db_name, const QString &query);

// Step 8 for one row: the score of a document with this file name and content
// for the query as typed.
double literal_score(const QString &query, const QString &filename, const QString &content);

// The excerpt FTS5's snippet() gives a row whose content holds no match: made
// by FTS5 itself, from a scratch table in which the row matches in its file
// name only. The listing statement cannot show it, as snippet() there knows no
// token count and returns the whole text.
QString unmatched_snippet(const QString &content, bool is_null);

} // namespace orv::test
