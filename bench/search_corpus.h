// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>

namespace orv::bench {

// A generated index for the search benchmark: German-looking text from a
// fixed vocabulary whose word frequencies fall off as in natural language, so
// that a few words occur in nearly every document and most in a handful.
struct CorpusShape
{
    int documents = 30000;
    // Every this many documents one of several megabytes.
    int large_every = 500;
    // One document of this many bytes, named and beginning with kGiantWord,
    // which four small documents also hold.
    std::size_t giant_bytes = 40'000'000;
    quint32 seed = 20240611;
};

inline constexpr char kGiantWord[] = "riesendokument";

// The vocabulary in frequency order (rank 0 is the most common word).
QStringList corpus_vocabulary(const CorpusShape &shape);

// Fills the documents table of an existing, empty database file with the
// generated corpus, in one transaction.
void generate_corpus(const QString &db_name, const CorpusShape &shape);

} // namespace orv::bench
