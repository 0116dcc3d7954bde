// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/run_summary.h"

#include <QLocale>

namespace orv {

// Formats a run's five counts as one line of German text, with the same digit grouping whatever
// the system locale is.
QString summary_counts_text(const RunSummary &summary)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    // A single arg() call fills the places by position, so the arguments must stay in the order of
    // %1 to %5.
    return QStringLiteral("%1 neu, %2 geändert, %3 entfernt, %4 unverändert, %5 übersprungen")
        .arg(german.toString(summary.added), german.toString(summary.changed),
             german.toString(summary.removed), german.toString(summary.unchanged),
             german.toString(summary.skipped));
}

} // namespace orv
