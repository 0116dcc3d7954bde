// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "indexing/run_summary.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class DatabaseHandler;

// What runs, what waits and what follows an indexing run. One run at a time:
// while it goes, the worker holds the database's write lock (and, once its
// transaction outgrows SQLite's page cache, keeps readers out too), so
// nothing here touches the database until the run has ended. Registrations,
// runs and removals asked for meanwhile wait and are carried out, in that
// order of kinds, when the run reports its end.
//
// The control decides; the window acts. It creates no worker and shows no
// widget: it says what to show and to do through its signals, which a window
// connects directly and a test records. A signal that asks for a message box
// may return only after a nested event loop; the control's state is complete
// before every signal, so whatever happens in that loop finds it consistent.
//
// Changes the folder watch found are checked by automatic runs, one at a
// time, queued behind whatever the user asked for: a user's run, addition or
// removal goes first, and one asked for during an automatic run stops it
// (its directories wait again) and follows at once. An automatic run shows
// no busy state and no box; its outcome is a status text when it changed
// something, failed or found the folder unreachable.
//
// Used only from the user-interface thread; no exception leaves a method:
// store failures become a status text and a box.
class RunControl : public QObject
{
    Q_OBJECT

public:
    enum class BoxKind { Information, Warning };
    Q_ENUM(BoxKind)

    explicit RunControl(const DatabaseHandler &db, QObject *parent = nullptr);

    // A check of a folder's changes: these directories, each with its tree,
    // or the whole folder when none is named.
    struct Check
    {
        QString folder;
        QStringList directories;
    };

    // True from the start of a user's run until its end was reported.
    bool is_busy() const { return busy; }
    // True while an automatic run goes.
    bool is_checking() const { return checking; }
    // Automatic checks waiting, in order; one per folder.
    const QList<Check> &waiting_checks() const { return checks; }
    // The folder of the run in progress; empty when idle.
    const QString &running_folder() const { return running; }
    // Folders to register and index when the run ends, in the order asked.
    const QStringList &waiting_registrations() const { return registrations; }
    // Folders to index after the run, in order; registrations among them.
    const QStringList &waiting_runs() const { return runs; }
    // Folders to remove when the run ends.
    const QStringList &waiting_removals() const { return removals; }

    // Reads the registry and keeps it for telling, during a run, which
    // folders are registered. Throws the store's errors.
    QStringList read_folders();
    // The registry as last read, with the registrations made since.
    const QStringList &registered_folders() const { return registered; }

    // A folder chosen in the directory dialog: registered and indexed at once
    // when idle; during a run its registration waits for the run's end.
    void add_folder(const QString &path);
    // A removal the user confirmed: at once when idle; during a run when it
    // ends, after stopping the run first when it indexes this folder.
    void remove_folder(const QString &path);
    // Indexes a registered folder: at once when idle, else after the run
    // (with the options of the latest request for it).
    void start_run(const QString &path, const orv::RunOptions &options = {});
    // Asks the running worker to stop; nothing when idle.
    void cancel_run();
    // The worker's error_signal: the run failed for this German reason.
    void run_failed(const QString &message);
    // The worker's notice_signal: a further line for the run's final box,
    // after those of the run's earlier notices.
    void run_noticed(const QString &message);
    // The worker's summary_signal: what run_finished then reports.
    void run_summarized(const orv::RunSummary &summary);
    // The worker's finished_signal: reports the run and does what waited.
    void run_finished(int indexed, int skipped, bool was_cancelled);
    // The folder watch found changes in these directories of a registered
    // folder (each with its tree; none: the whole folder): checked by an
    // automatic run when nothing else runs or waits.
    void check_folder(const QString &folder, const QStringList &directories);
    // The automatic run's summary_signal and finished_signal; its
    // error_signal and notice_signal go to run_failed and run_noticed as a
    // user's run's do.
    void check_summarized(const orv::RunSummary &summary);
    void check_finished(int indexed, int skipped, bool was_cancelled);
    // The window goes, and its worker has ended: what waited for the run's
    // end is carried out without a word; no further run is started.
    void close_down();

signals:
    void busy_changed(bool busy);
    void status_changed(const QString &text);
    // A text said during a run that the run's progress would overwrite on
    // the status line at once; shown apart until the run ends.
    void note_changed(const QString &text);
    void box_requested(RunControl::BoxKind kind, const QString &title, const QString &text);
    // Right before the box that reports a run ("Fertig", "Abbruch"): the
    // files of the run that are not in the index, for the box to offer.
    void unread_listed(const QString &folder, const QList<orv::UnreadFile> &files);
    // The registry changed: the folder list must be read again.
    void folders_changed();
    // A folder's documents are gone: the result page must be cleared.
    void results_cleared();
    // Start a worker for this folder now, with these options.
    void run_requested(const QString &folder_path, const orv::RunOptions &options);
    // Start an automatic worker for these directories of the folder now
    // (each with its tree; none: the whole folder).
    void check_requested(const QString &folder_path, const QStringList &directories);
    // A run the user asked for found the folder's top level empty while
    // the index holds documents of it, and kept them: the window asks
    // whether the folder is empty for good (then start_run with
    // accept_empty).
    void empty_folder_found(const QString &folder_path);
    // A run or a check ended that may have changed what is known of its
    // folder (unfinished, not reachable).
    void folder_state_changed(const QString &folder_path);
    // Stop the running worker, a user's or an automatic one (it ends after
    // the file in hand).
    void stop_requested();

private:
    // True when the folder is registered or waits for its registration, as
    // far as can be told without the database: from the registry as last
    // read and what was asked since.
    bool is_known_during_run(const QString &path) const;
    bool register_now(const QString &path);
    void remove_now(const QString &path);
    void report_run(int indexed, int skipped, bool was_cancelled, const QString &folder, const QString &error,
                    const QStringList &notices, const std::optional<orv::RunSummary> &summary);
    void finish_waiting_work();
    // A run or an automatic run goes: the database is the worker's.
    bool worker_active() const { return busy || checking; }
    // The user asked for something during an automatic run: it stops, and
    // what the user asked for follows it.
    void yield_check();
    void queue_check(const Check &check, bool first);
    void start_next_check();
    // The status text; after close_down nothing is said.
    void say(const QString &text);
    // The status text, and the same as a note that outlasts the run's progress.
    void say_waiting(const QString &text);
    void show_box(BoxKind kind, const QString &title, const QString &text);

    const DatabaseHandler &db;
    bool busy = false;
    bool closed = false;
    QString running;
    QString run_error;
    QStringList run_notices;
    std::optional<orv::RunSummary> run_summary;
    bool running_quietly = false;                // the run in progress is one nobody asked for
    bool quiet_report = false;                   // the run being reported was
    QHash<QString, orv::RunOptions> run_options; // of the waiting runs
    QStringList registered;                      // the registry as last read
    QStringList registrations;
    QStringList runs;
    QStringList removals;
    QList<Check> checks;
    bool checking = false;
    bool yielding = false; // the automatic run was asked to stop for the user
    Check current_check;
    orv::RunSummary check_summary;
};

// `directories` merged into `into`, as a list of directories none of which
// lies in another's tree; an empty list stands for the whole folder.
QStringList merge_directories(const QStringList &into, const QStringList &directories);
