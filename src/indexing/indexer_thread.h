// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "indexing/extraction_settings.h"
#include "indexing/run_summary.h"
#include "store/index_state.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;

namespace orv {
class IndexingTrace;
class LookAheadWalk;
struct WalkStep;
namespace sql {
class Connection;
class Statement;
} // namespace sql
} // namespace orv

// One indexing run of one folder on a thread of its own: walks its tree,
// compares each file with what the index knows of it (its size and
// modification time, see index_state.h), reads the new and changed files
// only, and removes the rows of files that are gone. Every change of a file
// (its old row deleted, its new row inserted, its state written) is one step
// of a short transaction, committed every few milliseconds, so that neither
// a stop nor a crash at any moment loses the row of a file that did not
// change, and a changed file has its old row or its new one, never none. A
// text of 4 MB or more is inserted in a transaction of its own, on a thread
// and a connection of its own, which a stop interrupts: that file only is
// left for the next run. Should the insertion not have ended 0.3 s after the
// stop, the run ends without it; it ends by itself, rolled back, and the
// next run waits for it, as it holds the write lock until then.
//
// A folder whose top directory cannot be listed is not touched: the run
// records why, changes nothing and says so in its summary; so does one whose
// top level is empty while the index holds documents of it (an empty mount
// point), unless the run was told to accept that. A folder is marked
// incomplete from the start of its run to its end, so that a run stopped or
// killed on the way is finished at the next start.
//
// Signals are emitted on the worker thread; connect them queued to receive
// them on the user-interface thread in emission order. A run always ends with
// summary_signal and right after it exactly one finished_signal; when it
// failed (the database could not be opened, an insertion or a commit failed)
// error_signal with a German text comes before them. The rows committed
// before the failure stay, and finished_signal's indexed counts those.
//
// Text is extracted ahead of the walk on a pool of threads: plain text on
// the threads themselves, every other format (PDFs, office documents,
// e-books) in a helper process (orv-extract, found beside the running
// program), so that a document which crashes, hangs or exhausts the memory
// of its library only costs its helper, and the file is counted as skipped.
// What the run reports and stores is the same as if each file were read in
// turn. When no helper can be had (missing, or it cannot be started) or the
// helper cannot confine itself in its sandbox, its files are skipped and
// notice_signal says so once.
//
// A text whose insertion would need more memory than the system can give
// (see insertion_memory.h) is skipped rather than risk the kernel killing
// the program and the whole run with it; notice_signal tells how many were.
// Notices come right before summary_signal.
//
// A stop ends the run at once: a helper working on the file in hand is
// killed, a plain-text file being read is left after the piece (1 MiB) in
// hand, a large text being inserted is interrupted, and that file counts
// neither as indexed nor as skipped; its old row, if any, stays.
class IndexerThread : public QThread
{
    Q_OBJECT

public:
    IndexerThread(const QString &folder_path, const QString &db_name, QObject *parent = nullptr);
    // Stops the run and waits for it to end.
    ~IndexerThread() override;

    // Clears is_running; the run ends before its next directory or file,
    // and an insertion of a large text in progress is interrupted. Safe from
    // any thread, any number of times, also after the run.
    void stop();

    // How the run goes; before start().
    void set_options(const orv::RunOptions &options);
    const orv::RunOptions &options() const { return run_options; }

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
    // it did not fail: each at most once per run, before finished_signal.
    void notice_signal(const QString &message);
    // How many files were handled so far, and of how many (-1 when not
    // known: the folder was never read before). A few times a second at
    // most, and once at the end of the walk.
    void count_signal(int handled, int total);
    // What the run did; right before finished_signal.
    void summary_signal(const orv::RunSummary &summary);
    // `indexed`: the rows this run inserted and committed; `skipped`: the
    // files it read without storing a row. Files left unread because they
    // did not change are in neither.
    void finished_signal(int indexed, int skipped, bool was_cancelled);

protected:
    void run() override;

private:
    struct Counts
    {
        int indexed = 0; // committed
        int skipped = 0; // read by this run, no row; memory_skipped among them
        int memory_skipped = 0;
        bool was_cancelled = false;
    };
    // The changes of the open transaction, counted once it is committed.
    struct Pending
    {
        int indexed = 0;
        int added = 0;
        int changed = 0;
        int removed = 0;
        int changes = 0;
        qint64 bytes = 0;
        QElapsedTimer age;
        bool open = false;
    };
    class Statements;
    struct AloneInsertion;

    // The whole run but its final signals; returns the German reason of a
    // failure, or an empty text. `notices` get what notice_signal will say.
    QString index_folder(Counts &counts, orv::RunSummary &summary, QStringList &notices);
    // Reads one file and writes its change; nothing when it was abandoned.
    std::optional<orv::FileOutcome> index_file(orv::sql::Connection &db, Statements &sql,
                                               const orv::WalkStep &file, orv::RunSummary &summary);
    // Whether the file must be read: it is new, it changed, or what became
    // of it last time may be different now.
    bool needs_reading(const orv::WalkStep &file) const;
    // The row the index holds for this path, or -1.
    qint64 stored_row(const QString &path) const;
    void begin(orv::sql::Connection &db);
    // Commits the open transaction, if any, and counts its changes.
    void commit_pending(orv::sql::Connection &db, Counts &counts, orv::RunSummary &summary);
    // Commits when the transaction is old or large enough.
    void commit_if_due(orv::sql::Connection &db, Counts &counts, orv::RunSummary &summary);
    void report_count(int handled, bool force);
    // Inserts a text of kAloneBytes or more in a transaction of its own, on
    // a thread and a connection of its own: its row, or nothing when a stop
    // came first (the insertion then ends by itself, rolled back), or -1
    // with `outcome` set when the text cannot be stored.
    std::optional<qint64> insert_alone(const orv::WalkStep &file, QByteArray text, qint64 old_row,
                                       orv::FileOutcome &outcome);

    // The memory a row may take: what the system can give and SQLite's heap,
    // or -1 when that is not known.
    qint64 memory_for_insertion() const;

    // The text (UTF-8) of the file at `path`, which must be the file in hand
    // of the walk; nothing for any other.
    std::optional<QByteArray> _extract_text(const QString &path);

    std::atomic<bool> is_running{true};
    orv::RunOptions run_options;
    // What the index held for the folder when the run began.
    QHash<QString, orv::FileState> states;
    // Rows of a folder that has no file states yet (written by an earlier
    // version): by path, each read again once.
    QHash<QString, qint64> unknown_rows;
    QSet<QString> seen; // the paths this run walked past
    int known_total = -1;
    QElapsedTimer last_count;
    Pending pending;
    Counts *run_counts = nullptr; // during the run
    // The insertion of a large text in progress, for stop().
    std::mutex interrupt_mutex;
    std::shared_ptr<AloneInsertion> alone_insertion;
    qint64 length_limit = 0; // SQLite's, for the run's connections
    std::optional<orv::ExtractionSettings> extraction_settings;
    orv::LookAheadWalk *look_ahead = nullptr; // during the walk
    orv::IndexingTrace *trace = nullptr;      // during the run, when one is recorded
    std::function<qint64()> available_memory; // ExtractionSettings::available_memory of the run
    bool options_written = false;             // FTS5's options, with the run's first row
};
