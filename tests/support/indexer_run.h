// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "indexing/extraction_settings.h"
#include "indexing/indexer_thread.h"
#include "indexing/run_summary.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace orv::test {

// What one run of the indexing worker reported, received the way the window
// receives it: queued, on the test's thread, in emission order.
struct IndexerRun
{
    QStringList events; // "progress <text>", "error <text>", "notice <text>", "finished <i> <s> <c>"
    QList<std::pair<int, int>> counts; // count_signal's (handled, total), in order
    orv::RunSummary summary;           // summary_signal's, when it came
    int indexed = -1;
    int skipped = -1;
    bool was_cancelled = false;
    int finished = 0;       // finished_signals received
    bool timed_out = false; // the run had not ended within its deadline

    // The texts of progress_signal, in order.
    QStringList progress() const;
    // The files the progress texts announce ("Lese: NAME..."), by name.
    QStringList read_files() const;
    QStringList notices() const;
    // The error the run reported; empty when none.
    QString error() const;
    // Exactly one finished_signal, and nothing after it.
    bool ended_once() const;
    // It ended within its deadline and said so.
    bool ended() const { return finished > 0 && !timed_out; }
};

struct IndexerRunSetup
{
    // Runs on the worker thread, straight from progress_signal, before the
    // file is read.
    std::function<void(IndexerThread &, const QString &)> on_progress;
    bool stop_before_start = false;
    // Called when the run has not ended by its deadline, to free what it is
    // stuck on; without it, the run is stopped then.
    std::function<void()> unblock;
    std::optional<orv::ExtractionSettings> extraction;
    orv::RunOptions run;
    // How long the run may take before it counts as timed out; -1 for ever.
    int deadline_ms = 30'000;
};

// Runs the worker over `folder` into the database `db_name` and waits for
// its end; the worker's signals are delivered before it returns.
IndexerRun run_indexer(const QString &folder, const QString &db_name, const IndexerRunSetup &setup = {});

} // namespace orv::test
