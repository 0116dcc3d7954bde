// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/indexer_run.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QRegularExpression>

namespace orv::test {

namespace {

// Picks the events of one kind, in order, and cuts the kind off. `kind` carries its trailing
// space: "progress " turns "progress Lese: a.pdf..." into "Lese: a.pdf...".
QStringList events_of(const QStringList &events, const QString &kind)
{
    QStringList texts;
    for (const QString &event : events) {
        if (event.startsWith(kind))
            texts << event.mid(kind.size());
    }
    return texts;
}

} // namespace

QStringList IndexerRun::progress() const
{
    return events_of(events, "progress ");
}

QStringList IndexerRun::read_files() const
{
    // mid(6) drops "Lese: " and chopped(3) the three dots, so "Lese: a.pdf..." gives "a.pdf".
    // Every progress text is cut this way, whatever it says.
    QStringList names;
    for (const QString &text : progress())
        names << text.mid(6).chopped(3);
    return names;
}

QStringList IndexerRun::notices() const
{
    return events_of(events, "notice ");
}

QString IndexerRun::error() const
{
    // The first error when there are several; value(0) gives an empty string for an empty list.
    return events_of(events, "error ").value(0);
}

bool IndexerRun::ended_once() const
{
    // The count comes first: it also keeps last() from being called on an empty list.
    return events.filter(QRegularExpression("^finished ")).size() == 1 &&
           events.last().startsWith("finished ");
}

// The queued signals pile up as events for `receiver` while wait() blocks this thread, and run
// their lambdas here once the worker has ended. So `run` needs no lock.
IndexerRun run_indexer(const QString &folder, const QString &db_name, const IndexerRunSetup &setup)
{
    IndexerRun run;
    QObject receiver;
    IndexerThread worker(folder, db_name);
    QObject::connect(
        &worker, &IndexerThread::progress_signal, &receiver,
        [&](const QString &text) { run.events << "progress " + text; }, Qt::QueuedConnection);
    QObject::connect(
        &worker, &IndexerThread::error_signal, &receiver,
        [&](const QString &text) { run.events << "error " + text; }, Qt::QueuedConnection);
    QObject::connect(
        &worker, &IndexerThread::notice_signal, &receiver,
        [&](const QString &text) { run.events << "notice " + text; }, Qt::QueuedConnection);
    QObject::connect(
        &worker, &IndexerThread::count_signal, &receiver,
        [&](int handled, int total) {
            run.counts.append({handled, total});
        },
        Qt::QueuedConnection);
    QObject::connect(
        &worker, &IndexerThread::summary_signal, &receiver,
        [&](const orv::RunSummary &summary) { run.summary = summary; }, Qt::QueuedConnection);
    QObject::connect(
        &worker, &IndexerThread::finished_signal, &receiver,
        [&](int indexed, int skipped, bool was_cancelled) {
            run.events << QString("finished %1 %2 %3").arg(indexed).arg(skipped).arg(was_cancelled);
            run.indexed = indexed;
            run.skipped = skipped;
            run.was_cancelled = was_cancelled;
            ++run.finished;
        },
        Qt::QueuedConnection);
    // No receiver object is given, so the callback runs directly in the emitting thread; what it
    // shares with the test must bear that.
    if (setup.on_progress) {
        QObject::connect(&worker, &IndexerThread::progress_signal,
                         [&](const QString &text) { setup.on_progress(worker, text); });
    }
    if (setup.extraction)
        worker.set_extraction_settings(*setup.extraction);
    worker.set_options(setup.run);
    if (setup.stop_before_start)
        worker.stop();
    worker.start();
    const QDeadlineTimer deadline =
        setup.deadline_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(setup.deadline_ms);
    if (!worker.wait(deadline)) {
        // Stays set even when the run ends properly after being freed, so ended() is false then.
        run.timed_out = true;
        if (setup.unblock)
            setup.unblock();
        else
            worker.stop();
        // Without a limit: a QThread must not be destroyed while it runs, and the lambdas refer to
        // locals of this function.
        worker.wait();
    }
    // No event loop has run since start(), so without this call the events, counts and summary
    // would stay at their defaults.
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    return run;
}

} // namespace orv::test
