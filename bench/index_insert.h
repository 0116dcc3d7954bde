// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace orv::bench {

// One extracted document as the worker stores it: UTF-8 texts.
struct StoredText
{
    QByteArray name;
    QByteArray path;
    QByteArray content;
};

// Writes the documents to `file` (length-prefixed), so that the insertion
// can be measured again and again without extracting anything.
bool save_texts(const QString &file, const std::vector<StoredText> &texts);

// The insertion alone, from a file save_texts() wrote, into a fresh FTS5
// table `documents` at --db, in one transaction with one prepared
// statement, as the worker inserts. Options that try what FTS5 and SQLite
// offer (see the function's comment in the source); prints its figures as
// name=value.
int phase_insert(const QStringList &args);

} // namespace orv::bench
