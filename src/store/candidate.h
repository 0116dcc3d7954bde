// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/document_reader.h"
#include "store/fts5_support.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace orv::search {

// Where a candidate comes from, which decides its excerpt.
enum class Source {
    FullText, // a row of the full-text statement: the typed words marked
    Related,  // a row holding a close term or a compound: those terms marked
};

// One document the search looks at, from its row number to its score. The
// match positions belong to the CandidateFinder that found it.
struct Candidate
{
    std::int64_t rowid = 0;
    Source source = Source::FullText;
    QString filename;
    QString path;
    ContentBytes content;
    // Bytes of `content` that hold the checked characters.
    qsizetype checked_bytes = 0;
    // The window around the first match, when no match begins in the checked
    // characters.
    std::optional<QByteArray> window;
    // The row's matches in the full-text statement and in the statements of
    // the close terms and compounds.
    const fts5::RowMatches *full_text = nullptr;
    const fts5::RowMatches *close = nullptr;
    std::optional<double> score; // when kept
};

} // namespace orv::search
