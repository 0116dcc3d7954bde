// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/run_control.h"

#include "store/database_handler.h"
#include "store/folder_rule.h"
#include "store/storage_failure.h"

#include <QDir>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// Decides when indexing runs, automatic checks and changes to the folder registry take place. A
// request acts at once when no worker is active; otherwise it joins the lists of removals,
// registrations, runs and checks. run_finished() and check_finished() reset the state of the
// worker that ended, report, and call finish_waiting_work(), which works through the lists in that
// order. Both kinds of worker leave errors and notices in the same fields, which are therefore
// cleared at the start and the end of each. Once `closed` is set, requests for new work are
// ignored.
bool in_tree_of(const QString &path, const QString &directory)
{
    return path == directory || path.startsWith(orv::folder_document_prefix(directory));
}

} // namespace

QStringList merge_directories(const QStringList &into, const QStringList &directories)
{
    // An empty list means the whole folder, which takes in whatever the other list names, so the
    // result is the whole folder too.
    if (into.isEmpty() || directories.isEmpty())
        return {};
    QStringList merged;
    for (const QString &directory : into + directories) {
        // A directory counts as part of its own tree, so a duplicate is dropped here as well.
        const bool covered = std::any_of(merged.cbegin(), merged.cend(),
                                         [&](const QString &kept) { return in_tree_of(directory, kept); });
        if (covered)
            continue;
        // A new directory replaces the kept ones inside it: /a/b and /a/c followed by /a leave
        // just /a.
        merged.removeIf([&](const QString &kept) { return in_tree_of(kept, directory); });
        merged << directory;
    }
    return merged;
}

RunControl::RunControl(const DatabaseHandler &db, QObject *parent) : QObject(parent), db(db) {}

QStringList RunControl::read_folders()
{
    // If get_folders() throws, the assignment does not happen and the registry read earlier stays
    // in use.
    registered = db.get_folders();
    return registered;
}

void RunControl::add_folder(const QString &path)
{
    if (closed)
        return;
    if (!worker_active()) {
        if (register_now(path))
            start_run(path);
        return;
    }
    // Registering now would wait for the worker's write lock; the duplicate
    // check needs no database.
    if (is_known_during_run(path)) {
        show_box(BoxKind::Warning, QStringLiteral("Info"), QStringLiteral("Ordner ist bereits vorhanden."));
        return;
    }
    // The folder joins both lists: finish_waiting_work() registers it before it takes up the runs,
    // and drops the run if the registration fails.
    registrations.append(path);
    if (!runs.contains(path))
        runs.append(path);
    // A worker is active here, so not being busy means that an automatic check is going. It is
    // asked to stop, and the request follows shortly without a waiting text.
    if (!busy) {
        yield_check();
        return;
    }
    say_waiting(QStringLiteral("%1 wird nach dem laufenden Scan hinzugefügt und indiziert.")
                    .arg(orv::last_path_component(path)));
}

void RunControl::remove_folder(const QString &path)
{
    if (closed)
        return;
    checks.removeIf([&](const Check &check) { return check.folder == path; });
    if (!worker_active()) {
        remove_now(path);
        return;
    }
    // A removal overrides an addition or a run of the same folder that was asked for earlier and
    // still waits.
    registrations.removeAll(path);
    runs.removeAll(path);
    run_options.remove(path);
    if (!removals.contains(path))
        removals.append(path);
    if (!busy) {
        yield_check();
    } else if (path == running) {
        // Only a run of this very folder is stopped; a run of another folder goes on to its end
        // and the removal waits for it.
        emit stop_requested();
        say(QStringLiteral("Breche ab... Der Ordner wird danach entfernt."));
    } else {
        say_waiting(QStringLiteral("Der Ordner wird nach dem laufenden Scan entfernt."));
    }
}

void RunControl::start_run(const QString &path, const orv::RunOptions &options)
{
    if (closed)
        return;
    if (worker_active()) {
        // One worker at a time: this run starts when the current one ends.
        // A run the user asked for keeps its options over a check of the
        // same folder asked for later.
        if (!runs.contains(path)) {
            runs.append(path);
            run_options.insert(path, options);
        } else if (!options.automatic) {
            run_options.insert(path, options);
        }
        if (options.automatic)
            return; // nobody asked for it: nothing to say
        if (!busy) {
            yield_check();
            return;
        }
        say_waiting(
            QStringLiteral("%1 wird nach dem laufenden Scan indiziert.").arg(orv::last_path_component(path)));
        return;
    }
    // Set before the first signal, so that a request made from a connected slot is queued instead
    // of starting a second worker.
    busy = true;
    running = path;
    running_quietly = options.automatic;
    run_error.clear();
    run_notices.clear();
    run_summary.reset();
    emit busy_changed(true);
    say(QStringLiteral("Starte... %1").arg(orv::last_path_component(path)));
    emit run_requested(path, options);
}

void RunControl::cancel_run()
{
    if (!busy || closed)
        return;
    say(QStringLiteral("Breche ab..."));
    emit stop_requested();
}

void RunControl::run_failed(const QString &message)
{
    // Taken from a user's run and from a check alike. A later error replaces an earlier one, while
    // notices add up.
    if (worker_active())
        run_error = message;
}

void RunControl::run_noticed(const QString &message)
{
    if (worker_active())
        run_notices << message;
}

void RunControl::run_summarized(const orv::RunSummary &summary)
{
    if (busy)
        run_summary = summary;
}

void RunControl::run_finished(int indexed, int skipped, bool was_cancelled)
{
    if (!busy || closed)
        return;
    busy = false;
    // The run's data moves into locals and the fields are reset before any signal goes out. A box
    // shown by report_run() may spin an event loop in which the next run starts and fills the same
    // fields.
    const QString folder = std::exchange(running, {});
    const QString error = std::exchange(run_error, {});
    const QStringList notices = std::exchange(run_notices, {});
    const std::optional<orv::RunSummary> summary = std::exchange(run_summary, std::nullopt);
    quiet_report = std::exchange(running_quietly, false);
    emit busy_changed(false);
    report_run(indexed, skipped, was_cancelled, folder, error, notices, summary);
    if (!closed)
        emit folder_state_changed(folder);
    finish_waiting_work();
}

void RunControl::check_folder(const QString &folder, const QStringList &directories)
{
    if (closed || !registered.contains(folder) || removals.contains(folder))
        return;
    // A check passes through the queue even when idle, so it merges with one already waiting for
    // the folder; start_next_check() does nothing while a worker is active.
    queue_check({folder, directories}, false);
    start_next_check();
}

void RunControl::check_summarized(const orv::RunSummary &summary)
{
    if (checking)
        check_summary = summary;
}

void RunControl::check_finished(int indexed, int skipped, bool was_cancelled)
{
    Q_UNUSED(indexed);
    Q_UNUSED(skipped);
    if (!checking || closed)
        return;
    checking = false;
    const Check check = std::exchange(current_check, {});
    const orv::RunSummary summary = std::exchange(check_summary, {});
    const QString error = std::exchange(run_error, {});
    // A check's notices are discarded; of its messages only the error is reported.
    run_notices.clear();
    const QString name = orv::last_path_component(check.folder);
    // The flag is reset in every case, but the check is queued again only if it really was
    // cancelled. One that reached its end before the stop took effect is reported like any other.
    // The check waits again with its full list of directories.
    if (std::exchange(yielding, false) && was_cancelled) {
        // Stopped for the user: what it had not reached is checked after
        // what the user asked for.
        queue_check(check, true);
    } else if (!error.isEmpty()) {
        say(QStringLiteral("Automatische Prüfung von %1 fehlgeschlagen: %2").arg(name, error));
    } else if (summary.unreachable) {
        say(QStringLiteral("%1 ist nicht erreichbar; sein Index bleibt erhalten.")
                .arg(QDir::toNativeSeparators(check.folder)));
    } else if (summary.added + summary.changed + summary.removed > 0) {
        say(QStringLiteral("%1 aktualisiert: %2.").arg(name, orv::summary_counts_text(summary)));
    }
    emit folder_state_changed(check.folder);
    finish_waiting_work();
}

void RunControl::yield_check()
{
    // std::exchange() returns the old value, so the stop is requested once per check, however many
    // requests arrive before it ends.
    if (checking && !std::exchange(yielding, true))
        emit stop_requested();
}

void RunControl::queue_check(const Check &check, bool first)
{
    // Keeps one entry per folder. With /a/b waiting, a check of /a/c widens that entry to both
    // directories, and an empty list widens it to the whole folder. A merged entry keeps its place
    // in the queue, even when `first` is set.
    for (Check &waiting : checks) {
        if (waiting.folder == check.folder) {
            waiting.directories = merge_directories(waiting.directories, check.directories);
            return;
        }
    }
    if (first)
        checks.prepend(check);
    else
        checks.append(check);
}

void RunControl::start_next_check()
{
    // Setting `checking` makes worker_active() true and so ends the loop, unless the check has
    // already finished when the signal returns.
    while (!closed && !worker_active() && !checks.isEmpty()) {
        Check check = checks.takeFirst();
        // A check stopped because its folder is to be removed is queued again by check_finished()
        // before the removal is carried out; it is dropped here.
        if (!registered.contains(check.folder))
            continue;
        checking = true;
        current_check = check;
        run_error.clear();
        run_notices.clear();
        emit check_requested(check.folder, check.directories);
    }
}

void RunControl::close_down()
{
    if (closed)
        return;
    // From here on nothing is said and no run starts; what waited is still
    // carried out, as the user asked for it and the lock is free now.
    closed = true;
    // Must be false before finish_waiting_work() is called, whose loops over removals and
    // registrations do nothing while a run is busy.
    busy = false;
    checking = false;
    yielding = false;
    checks.clear();
    running.clear();
    run_error.clear();
    run_notices.clear();
    run_summary.reset();
    running_quietly = false;
    finish_waiting_work();
}

bool RunControl::is_known_during_run(const QString &path) const
{
    // A registered folder that waits for its removal counts as unknown, so it can be added again:
    // it is then removed, registered anew and indexed.
    return registrations.contains(path) || (registered.contains(path) && !removals.contains(path));
}

bool RunControl::register_now(const QString &path)
{
    bool added = false;
    try {
        added = db.add_folder(path);
    } catch (const std::exception &e) {
        show_box(BoxKind::Warning, QStringLiteral("Fehler"),
                 QStringLiteral("Der Ordner kann nicht gespeichert werden.\n%1")
                     .arg(orv::failure_text(e, db.db_name)));
        return false;
    }
    if (!added) {
        show_box(BoxKind::Warning, QStringLiteral("Info"), QStringLiteral("Ordner ist bereits vorhanden."));
        return false;
    }
    // Kept in step by hand, so that checks during a later run can rely on the list without reading
    // the database.
    registered.append(path);
    if (!closed)
        emit folders_changed();
    return true;
}

void RunControl::remove_now(const QString &path)
{
    try {
        db.remove_folder(path);
    } catch (const std::exception &e) {
        // After a failure the folder list is read again too, and `registered` keeps the folder.
        if (!closed)
            emit folders_changed();
        say(QStringLiteral("Entfernen fehlgeschlagen."));
        show_box(BoxKind::Warning, QStringLiteral("Fehler"),
                 QStringLiteral("Der Ordner konnte nicht entfernt werden.\n%1\n%2")
                     .arg(path, orv::failure_text(e, db.db_name)));
        return;
    }
    // Comes before the signals and the return for a closed window, because start_next_check()
    // drops checks by this list.
    registered.removeAll(path);
    if (closed)
        return;
    emit folders_changed();
    emit results_cleared();
    say(QStringLiteral("Ordner entfernt."));
}

void RunControl::report_run(int indexed, int skipped, bool was_cancelled, const QString &folder,
                            const QString &error, const QStringList &notices,
                            const std::optional<orv::RunSummary> &summary)
{
    // The run's notices are further lines of whichever box reports the run.
    QString more;
    // Each notice brings its own leading line break, so `more` can be appended as it is and adds
    // nothing when there are none.
    for (const QString &notice : notices)
        more += u'\n' + notice;
    // A run nobody asked for says what it did on the status line only.
    const bool quiet = quiet_report;
    // `quiet` is a copy, because a run that finishes inside a box's event loop would overwrite
    // quiet_report.
    const auto box = [&](BoxKind kind, const QString &title, const QString &text) {
        if (!quiet)
            show_box(kind, title, text);
    };
    // The box that reports the run offers the files it left out.
    const auto offer_unread = [&] {
        if (!quiet && !closed && summary && !summary->unread.isEmpty())
            emit unread_listed(folder, summary->unread);
    };
    // An error outranks this case, and a folder waiting for its removal is left to the branches
    // below.
    if (summary && summary->unreachable && error.isEmpty() && !removals.contains(folder)) {
        // Nothing of the folder was changed.
        const QString text = QStringLiteral("%1 ist nicht erreichbar; sein Index bleibt erhalten.")
                                 .arg(QDir::toNativeSeparators(folder));
        say(text);
        if (quiet)
            return;
        if (summary->found_empty && !closed)
            emit empty_folder_found(folder);
        else
            box(BoxKind::Warning, QStringLiteral("Nicht erreichbar"),
                summary->unreachable_reason.isEmpty() ? text : text + u'\n' + summary->unreachable_reason);
        return;
    }
    // The first case that matches reports the run. A run that both failed and was cancelled is
    // reported as failed, and a pending removal silences a cancelled or completed run but not an
    // error.
    if (!error.isEmpty()) {
        // The run's rows were not committed: never report it as done.
        say(QStringLiteral("Scan fehlgeschlagen: %1").arg(error));
        box(BoxKind::Warning, QStringLiteral("Fehler"),
            QStringLiteral("Scan fehlgeschlagen.\n%1").arg(error) + more);
    } else if (removals.contains(folder)) {
        // The folder goes right after this run; its removal reports.
    } else if (was_cancelled) {
        say(QStringLiteral("Abgebrochen. (%1 indiziert).").arg(indexed));
        offer_unread();
        box(BoxKind::Information, QStringLiteral("Abbruch"),
            QStringLiteral("Vorgang abgebrochen.\nBis dahin indiziert: %1").arg(indexed) + more);
    } else if (summary) {
        const QString counts = orv::summary_counts_text(*summary);
        say(QStringLiteral("Fertig. %1.").arg(counts));
        offer_unread();
        box(BoxKind::Information, QStringLiteral("Fertig"),
            QStringLiteral("Scan abgeschlossen!\n%1.").arg(counts) + more);
    } else {
        // No summary arrived, so the numbers of the finished signal are all there is to report.
        say(QStringLiteral("Fertig. %1 neu, %2 übersprungen.").arg(indexed).arg(skipped));
        box(BoxKind::Information, QStringLiteral("Fertig"),
            QStringLiteral("Scan abgeschlossen!\n%1 Dateien im Index.").arg(indexed) + more);
    }
}

void RunControl::finish_waiting_work()
{
    // One item at a time from the lists themselves: a box shown on the way
    // spins an event loop in which the window may close, and close_down then
    // carries out what is left.
    while (!busy && !removals.isEmpty())
        remove_now(removals.takeFirst());
    // `busy` is tested on every round because a slot may start a run while a box is shown; the
    // remaining entries then wait for the end of that run.
    while (!busy && !registrations.isEmpty()) {
        // Taken off the list before it is carried out, so a close_down() during its box does not
        // register it a second time.
        const QString path = registrations.takeFirst();
        if (!register_now(path))
            runs.removeAll(path);
    }
    if (closed) {
        runs.clear();
        run_options.clear();
    } else if (!busy && !runs.isEmpty()) {
        // Only one run is started; the next is taken when this one ends.
        const QString path = runs.takeFirst();
        // take() yields default options for a run queued without any, as add_folder() does, and
        // removes the entry so that it cannot apply to a later run.
        start_run(path, run_options.take(path));
    }
    // Changes found meanwhile wait for what the user asked for.
    start_next_check();
}

void RunControl::say(const QString &text)
{
    if (!closed)
        emit status_changed(text);
}

void RunControl::say_waiting(const QString &text)
{
    say(text);
    if (!closed)
        emit note_changed(text);
}

void RunControl::show_box(BoxKind kind, const QString &title, const QString &text)
{
    if (!closed)
        emit box_requested(kind, title, text);
}
