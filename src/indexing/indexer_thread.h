// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "indexing/extraction_settings.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <optional>

namespace orv {
class LookAheadWalk;
struct WalkStep;
namespace sql {
class Statement;
}
} // namespace orv

// One indexing run of one folder on a thread of its own: deletes the folder's
// documents (committed at once), walks its tree, extracts each file's text and
// inserts a row per file with text in one transaction committed at the end.
//
// Signals are emitted on the worker thread; connect them queued to receive
// them on the user-interface thread in emission order. A run always ends with
// exactly one finished_signal; when it failed (the database could not be
// opened, the deletion, an insertion or the commit failed) error_signal with a
// German text comes right before it, and finished_signal's indexed is 0, as
// none of the run's rows was kept. A failed run never leaves half of its rows:
// they are committed together or not at all.
//
// Text is extracted ahead of the walk on a pool of threads, PDFs each in a
// helper process (orv-extract, found beside the running program), so that a
// PDF which crashes, hangs or exhausts the memory of the PDF library only
// costs its helper, and the file is counted as skipped. What the run reports
// and stores is the same as if each file were read in turn. When no helper
// can be had (missing, or it cannot be started) or the helper cannot confine
// itself in its sandbox, its files are skipped and notice_signal says so
// once, right before finished_signal.
//
// A stop ends the run at once: a helper working on the file in hand is
// killed, and that file counts neither as indexed nor as skipped. (A plain
// text file in hand is read to its end and counted.)
class IndexerThread : public QThread
{
    Q_OBJECT

public:
    IndexerThread(const QString &folder_path, const QString &db_name, QObject *parent = nullptr);
    // Stops the run and waits for it to end.
    ~IndexerThread() override;

    // Clears is_running; the run ends before its next directory or file.
    // Safe from any thread, any number of times, also after the run.
    void stop();

    // Replaces ExtractionSettings::defaults() for this run; before start().
    // For tests and benchmarks (another helper, a shorter deadline, a lower
    // memory limit, fewer helpers).
    void set_extraction_settings(const orv::ExtractionSettings &settings);

    const QString folder_path;
    const QString db_name;

signals:
    void progress_signal(const QString &text);
    void error_signal(const QString &message);
    // A German text about something the user should know of the run although
    // it did not fail: at most once per run, before finished_signal.
    void notice_signal(const QString &message);
    void finished_signal(int indexed, int skipped, bool was_cancelled);

protected:
    void run() override;

private:
    struct Counts
    {
        int indexed = 0;
        int skipped = 0;
        bool was_cancelled = false;
    };
    enum class FileResult { Indexed, Skipped, Abandoned };

    // The whole run but its final signals; returns the German reason of a
    // failure, or an empty text. `notice` gets what notice_signal will say.
    QString index_folder(Counts &counts, QString &notice);
    // Extracts one file and inserts its row.
    FileResult index_file(orv::sql::Statement &insert, const orv::WalkStep &file);

    // The text (UTF-8) of the file at `path`, which must be the file in hand
    // of the walk; nothing for any other.
    std::optional<QByteArray> _extract_text(const QString &path);

    std::atomic<bool> is_running{true};
    std::optional<orv::ExtractionSettings> extraction_settings;
    orv::LookAheadWalk *look_ahead = nullptr; // during the walk
};
