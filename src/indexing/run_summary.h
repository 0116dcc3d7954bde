// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/file_outcome.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace orv {

// How a run goes.
struct RunOptions
{
    // The directories within the folder to check, each with its subtree;
    // empty: the whole folder. Only files below them are read or found gone.
    QStringList directories;
    // Nobody asked for it (a start-up run, a change on the disk): no box.
    bool automatic = false;
    // Reads every file again, changed or not ("Alles neu lesen").
    bool read_everything = false;
    // The user confirmed that the folder is empty now: its top level being
    // empty removes its documents instead of keeping them.
    bool accept_empty = false;
};

// What one indexing run did, carried from the worker to the window right
// before its finished_signal. The counts add up to the files the run
// handled: every file is new, changed, unchanged or skipped.
struct RunSummary
{
    QString folder;
    int added = 0;     // files read for the first time, stored
    int changed = 0;   // files read again because they changed, stored
    int removed = 0;   // rows removed: their files are gone or give no text any more
    int unchanged = 0; // files stored before and not changed since: not read
    int skipped = 0;   // files not in the index: read now or before without a text
    bool was_cancelled = false;
    bool failed = false; // error_signal came: the rows committed before it stay
    // The run checked only some directories of the folder.
    bool partial = false;
    // A run nobody asked for (a start-up run, a change on the disk): it shows
    // no box.
    bool automatic = false;
    // The folder could not be listed (or its top level was empty while the
    // index held documents of it): nothing was changed.
    bool unreachable = false;
    // The top level was empty while the index held documents of it; the
    // documents stayed. A run told to accept that empties the folder's index.
    bool found_empty = false;
    QString unreachable_reason; // German, may be empty
    // How many files were looked at in all.
    int handled() const { return added + changed + unchanged + skipped; }
    // The files this run handled that are not in the index, with the reason,
    // in walk order.
    QList<UnreadFile> unread;
};

// "3 neu, 2 geändert, 1 entfernt, 4.388 unverändert, 5 übersprungen": the
// counts with German digit grouping.
QString summary_counts_text(const RunSummary &summary);

} // namespace orv

Q_DECLARE_METATYPE(orv::RunOptions)
Q_DECLARE_METATYPE(orv::RunSummary)
