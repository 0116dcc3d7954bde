// SPDX-License-Identifier: GPL-3.0-or-later
// Runs after the first, on a real corpus: how long a run over the unchanged
// folder takes beside a first run; that after a few changes exactly those
// rows change; what twenty kills with SIGKILL during a run leave behind; and
// how long a stop takes while a very large text is being inserted.
//
//   bench_incremental --corpus DIR [--rounds N]        first and unchanged runs
//   bench_incremental --corpus DIR --changes           3 changed, 1 added, 1 deleted
//   bench_incremental --corpus DIR --kills N           kill -9 at N moments
//   bench_incremental --big-text MIB [--rounds N]      stop during its insertion
//
// DIR is only read: --changes and --kills work on a copy of it in a
// temporary directory. Pin it to a number of cores with taskset; the
// worker's helpers follow the cores it may use.
#include "indexing/indexer_thread.h"
#include "indexing/run_summary.h"
#include "proc_status.h"
#include "store/database_handler.h"
#include "store/sqlite.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

// Main picks one of four measurements, each of which runs the real worker on a database that
// fresh_db makes. folder_rows reduces an index to a row number and a text hash per path, so that
// two states of it can be compared, and integrity checks the database after a kill or a stop. For
// the kills the program starts itself again with --child, so that the indexing process can die
// while the parent goes on to inspect what is left. The exit status is 0 when the runs or checks
// of the chosen measurement succeeded.
struct RunResult
{
    double seconds = 0;
    orv::RunSummary summary;
    QString error;
};

// Runs a new worker to its end and blocks meanwhile. The result is read only after wait(), when
// the worker thread can no longer write to it; an empty error means that no error was signalled.
RunResult run_worker(const QString &folder, const QString &db, const orv::RunOptions &options = {})
{
    RunResult result;
    IndexerThread worker(folder, db);
    worker.set_options(options);
    // Direct, so the lambda runs in the thread that emits the signal. A queued call would need
    // this thread's event loop, which does not run while it blocks in wait().
    QObject::connect(
        &worker, &IndexerThread::summary_signal, &worker,
        [&](const orv::RunSummary &summary) { result.summary = summary; }, Qt::DirectConnection);
    QObject::connect(
        &worker, &IndexerThread::error_signal, &worker, [&](const QString &error) { result.error = error; },
        Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    worker.start();
    worker.wait();
    result.seconds = timer.nsecsElapsed() / 1e9;
    return result;
}

// Takes a copy, since it sorts. 3, 1, 2 give 2; 1, 2, 3, 4 give 2.5; no values give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The name is that of the home directory. Calling again with the same name deletes the earlier
// database with everything beside it; two names keep two databases side by side. HOME stays
// changed for the rest of the process and for the children it starts.
QString fresh_db(const QTemporaryDir &dir, const QString &name)
{
    // The schema as the program makes it, in a home of its own.
    const QString home = dir.path() + u'/' + name;
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    const DatabaseHandler store;
    return store.db_name;
}

// path -> "rowid|hash of content"
std::map<QString, QString> folder_rows(const QString &db, const QString &folder)
{
    std::map<QString, QString> rows;
    orv::sql::Connection connection(db);
    // Compares the prefix literally: with LIKE, a % or _ in a folder's name would act as a
    // wildcard.
    orv::sql::Statement select(connection, "SELECT rowid, path, content FROM documents "
                                           "WHERE substr(path, 1, length(?1)) = ?1");
    // The slash keeps out neighbours whose names merely begin alike: "/a/corpus/" does not match
    // "/a/corpus2/x.txt".
    select.bind(1, folder + u'/');
    while (select.step()) {
        const QByteArray hash =
            QCryptographicHash::hash(select.text(2).toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
        // With the row number in the value, a row that was deleted and inserted again under
        // another number counts as changed even if its text is the same.
        rows[select.text(1)] = QString::number(select.int64(0)) + u'|' + QString::fromLatin1(hash);
    }
    return rows;
}

QString integrity(const QString &db)
{
    orv::sql::Connection connection(db);
    orv::sql::Statement check(connection, "PRAGMA integrity_check");
    QString verdict = check.step() ? check.text(0) : QStringLiteral("(nothing)");
    try {
        connection.exec("INSERT INTO documents(documents) VALUES('integrity-check')");
    } catch (const orv::sql::Error &e) {
        verdict += QStringLiteral(", FTS5: ") + QString::fromUtf8(e.what());
    }
    return verdict;
}

// The target must not exist yet, or cp would put the copy inside it. -a keeps the modification
// times, and -1 waits without a time limit.
bool copy_tree(const QString &from, const QString &to)
{
    QProcess cp;
    cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
    return cp.waitForFinished(-1) && cp.exitCode() == 0;
}

QStringList all_files(const QString &root)
{
    QStringList files;
    QDir::Filters filters = QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks;
    // Directories still to be read wait on a stack instead of in recursive calls. Links are left
    // out, so a link to a parent cannot cause a loop, and the final sort makes the order
    // independent of the stack.
    std::vector<QString> stack{root};
    while (!stack.empty()) {
        const QString dir = stack.back();
        stack.pop_back();
        for (const QString &name : QDir(dir).entryList(filters, QDir::Name))
            files << dir + u'/' + name;
        for (const QString &name : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
            stack.push_back(dir + u'/' + name);
    }
    files.sort();
    return files;
}

int first_and_unchanged(const QString &corpus, int rounds)
{
    QTemporaryDir dir;
    std::vector<double> first, unchanged;
    int files = 0;
    for (int round = 0; round < rounds; ++round) {
        // The same name each round wipes the previous database, so that the first run starts from
        // nothing again; the second run then finds the index the first has just made.
        const QString db = fresh_db(dir, QStringLiteral("bench.db"));
        const RunResult full = run_worker(corpus, db);
        const RunResult again = run_worker(corpus, db);
        if (!full.error.isEmpty() || !again.error.isEmpty()) {
            std::fprintf(stderr, "run failed: %s%s\n", qPrintable(full.error), qPrintable(again.error));
            return 1;
        }
        first.push_back(full.seconds);
        unchanged.push_back(again.seconds);
        files = again.summary.handled();
        std::printf("round %d: first %.2f s (%s), unchanged %.3f s (%s)\n", round + 1, full.seconds,
                    qPrintable(orv::summary_counts_text(full.summary)), again.seconds,
                    qPrintable(orv::summary_counts_text(again.summary)));
        std::fflush(stdout);
    }
    const double f = median(first), u = median(unchanged);
    std::printf("files %d  first run %.2f s  unchanged run %.3f s  ratio %.4f  (medians of %d)\n", files, f,
                u, u / f, rounds);
    // The peak of this process over all rounds, not of a single run.
    std::printf("peak RSS %ld MB\n", orv::bench::status_kb("VmHWM") / 1024);
    return 0;
}

// Compares the rows before and after the edits and expects exactly the five touched paths to
// differ. The corpus must yield at least four stored .txt or .html files: three to change and one
// to delete.
int changes(const QString &corpus)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/corpus");
    if (!copy_tree(corpus, folder))
        return 1;
    const QString db = fresh_db(dir, QStringLiteral("bench.db"));
    const RunResult full = run_worker(folder, db);
    const std::map<QString, QString> before = folder_rows(db, folder);

    // Three stored text files change, one file is added, one deleted.
    QStringList texts;
    // Chosen from the stored rows, not from the disk, so that each chosen file has a row that can
    // change or vanish.
    for (const auto &[path, row] : before) {
        if (path.endsWith(QStringLiteral(".txt")) || path.endsWith(QStringLiteral(".html")))
            texts << path;
    }
    // A fixed seed over the sorted paths of the map picks the same files again for the same
    // corpus.
    std::mt19937 random(22);
    std::shuffle(texts.begin(), texts.end(), random);
    QStringList expected;
    for (int i = 0; i < 3; ++i) {
        QFile file(texts[i]);
        if (!file.open(QIODevice::Append))
            return 1;
        file.write("\nGeändert beim Messen\n");
        expected << texts[i];
    }
    const QString added = folder + QStringLiteral("/neu beim Messen.txt");
    {
        // The scope closes the file, so its text is written out before the worker runs.
        QFile file(added);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("Eine neue Datei\n");
    }
    expected << added;
    QFile::remove(texts[3]);
    expected << texts[3];
    expected.sort();

    const RunResult again = run_worker(folder, db);
    const std::map<QString, QString> after = folder_rows(db, folder);
    QStringList differing;
    // Finds the rows that changed or vanished; the loop after it finds only new paths, so no path
    // is listed twice.
    for (const auto &[path, row] : before) {
        const auto it = after.find(path);
        if (it == after.end() || it->second != row)
            differing << path;
    }
    for (const auto &[path, row] : after) {
        if (!before.count(path))
            differing << path;
    }
    // Both lists are sorted because the comparison below depends on their order.
    differing.sort();
    std::printf("first run: %s (%.2f s)\n", qPrintable(orv::summary_counts_text(full.summary)), full.seconds);
    std::printf("after 3 changed, 1 added, 1 deleted: %s (%.3f s)\n",
                qPrintable(orv::summary_counts_text(again.summary)), again.seconds);
    std::printf("rows that differ: %lld, exactly the five: %s\n", static_cast<long long>(differing.size()),
                differing == expected ? "yes" : "NO");
    return differing == expected ? 0 : 1;
}

// The run in a process of its own, to be killed: prints "P" for each file
// announced.
int child(const QString &folder, const QString &db)
{
    // Unbuffered, so that each "P" reaches the pipe at once; letters still in a buffer would be
    // lost with the kill and missing from the parent's count.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    IndexerThread worker(folder, db);
    QObject::connect(
        &worker, &IndexerThread::progress_signal, &worker, [](const QString &) { std::fputs("P\n", stdout); },
        Qt::DirectConnection);
    worker.start();
    worker.wait();
    std::fputs("F\n", stdout);
    return 0;
}

// Indexes a copy, makes all its files newer and keeps that database as the baseline from which
// every kill starts. The number of moments must be at least 2, since the spacing divides by
// moments - 1.
int kills(const QString &corpus, int moments)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/corpus");
    if (!copy_tree(corpus, folder))
        return 1;
    const QString db = fresh_db(dir, QStringLiteral("bench.db"));
    run_worker(folder, db);
    const std::map<QString, QString> indexed = folder_rows(db, folder);
    // Every file is one second newer: the next run reads all of them again.
    for (const QString &path : all_files(folder)) {
        struct stat info
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        const utimbuf times{info.st_atime, info.st_mtime + 1};
        ::utime(QFile::encodeName(path).constData(), &times);
    }
    const QString baseline = db + QStringLiteral(".baseline");
    // Taken after the first index but before any run has seen the newer times, so each run from it
    // has all the files to read again.
    QFile::copy(db, baseline);
    const QString self = QCoreApplication::applicationFilePath();
    // How long a whole run takes, to spread the moments over it.
    const auto full_run = [&] {
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.start(self, {QStringLiteral("--child"), folder, db});
        process.waitForFinished(-1);
        return timer.elapsed();
    };
    const qint64 whole = full_run();
    std::printf("a whole run of %zu stored files: %lld ms\n", indexed.size(), static_cast<long long>(whole));
    int failures = 0;
    for (int moment = 0; moment < moments; ++moment) {
        QFile::remove(db);
        // A journal left by the previous kill has to go with its database; SQLite could otherwise
        // roll it back into the restored copy. The database itself is removed because QFile::copy
        // does not overwrite.
        QFile::remove(db + QStringLiteral("-journal"));
        QFile::copy(baseline, db);
        // For a whole run of 1000 ms and 20 moments, moment 0 kills at 0 ms, moment 10 at 526 ms
        // and moment 19 at 1050 ms, the extra 50 ms aiming past the end of the run.
        const qint64 at = whole * moment / (moments - 1) + (moment == moments - 1 ? 50 : 0);
        QProcess process;
        process.start(self, {QStringLiteral("--child"), folder, db});
        process.waitForStarted();
        QThread::msleep(static_cast<unsigned long>(at));
        // No event loop runs here, so this call lets QProcess take in what the pipe already holds.
        process.waitForReadyRead(0);
        const int announced = int(process.readAllStandardOutput().count('P'));
        process.kill();
        // Waits until the process is gone, so that it no longer holds the database when the checks
        // open it.
        process.waitForFinished(-1);

        const QString verdict = integrity(db);
        const std::map<QString, QString> left = folder_rows(db, folder);
        int old_rows = 0, new_rows = 0;
        // Only the times of the files changed, not their texts, so a row counted as new is one
        // that was written again under another number.
        for (const auto &[path, row] : indexed) {
            const auto it = left.find(path);
            if (it == left.end())
                continue;
            (it->second == row ? old_rows : new_rows)++;
        }
        // Equal sizes rule out extra paths, and the sum of old and new rules out lost ones. A
        // mixture of old and new rows is accepted.
        const bool whole_index = left.size() == indexed.size() && old_rows + new_rows == int(indexed.size());
        QString mark;
        {
            // The scope closes the connection before the next run needs the database. "-" means
            // that the folder has no row in folder_states.
            orv::sql::Connection connection(db);
            orv::sql::Statement select(connection, "SELECT incomplete FROM folder_states WHERE path = ?1");
            select.bind(1, folder);
            mark = select.step() ? select.text(0) : QStringLiteral("-");
        }
        // And the next run finishes it.
        const RunResult next = run_worker(folder, db);
        const bool finished = folder_rows(db, folder).size() == indexed.size() && next.error.isEmpty();
        const bool ok = verdict == QStringLiteral("ok") && whole_index && finished;
        failures += ok ? 0 : 1;
        std::printf("kill %2d at %5lld ms (%4d announced): %s; %zu of %zu rows (%d old, %d new); marked "
                    "unfinished %s; next run %s in %.2f s%s\n",
                    moment + 1, static_cast<long long>(at), announced, qPrintable(verdict), left.size(),
                    indexed.size(), old_rows, new_rows, qPrintable(mark),
                    qPrintable(orv::summary_counts_text(next.summary)), next.seconds, ok ? "" : "  FAILED");
        std::fflush(stdout);
    }
    std::printf("%d of %d kills left a whole index\n", moments - failures, moments);
    return failures == 0 ? 0 : 1;
}

// Measures one uninterrupted run, whose duration sets the moments of the stops that follow, and
// whose database is the pattern for a complete row. At least one round is needed, since the
// longest stop is looked up at the end.
int big_text(int mib, int rounds)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/gross");
    QDir().mkpath(folder);
    {
        // Words of a large vocabulary, as in a log or a dump.
        QFile file(folder + QStringLiteral("/riesig.txt"));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        std::mt19937 random(21);
        QByteArray block;
        const qint64 total = qint64(mib) << 20;
        // Written in blocks of at least 1 MiB, each ending on a whole word: for 3 MiB, three
        // blocks that may be a few bytes longer. The fixed seed gives the same text every time.
        for (qint64 written = 0; written < total; written += block.size()) {
            block.clear();
            while (block.size() < (1 << 20))
                block += "wort" + QByteArray::number(random() % 200000) + ' ';
            file.write(block);
        }
    }
    QDir().mkpath(dir.path() + QStringLiteral("/leer"));
    const QString db = fresh_db(dir, QStringLiteral("bench.db"));
    // Once whole, for how long it takes and what SQLite holds on the way
    // (the text is read, then taken apart into terms, then committed), then
    // stopped at moments within.
    std::atomic<bool> watching{true};
    QString held;
    std::thread watch([&] {
        for (int second = 0; watching; ++second) {
            // Only the watching thread writes this string, and it is printed after the join. The
            // shift turns bytes into MiB, so " 3:512" means 512 MiB in the third second.
            held += QStringLiteral(" %1:%2").arg(second).arg(sqlite3_memory_used() >> 20);
            // Ten short sleeps instead of one of a second, so that the end of the run is noticed
            // within about 100 ms.
            for (int i = 0; i < 10 && watching; ++i)
                QThread::msleep(100);
        }
    });
    const RunResult whole = run_worker(folder, db);
    watching = false;
    watch.join();
    std::printf("SQLite's heap during the run, second:MiB:%s\n", qPrintable(held));
    std::printf("%d MiB text: run %.2f s, %s%s\n", mib, whole.seconds,
                qPrintable(orv::summary_counts_text(whole.summary)),
                whole.error.isEmpty() ? "" : qPrintable(u" error: " + whole.error));
    std::vector<double> stops;
    bool clean = true;
    for (int round = 0; round < rounds; ++round) {
        // Three rounds stop at 20, 50 and 80 percent of the whole run's time. With a single round
        // the divisor is raised to 1, and the stop comes at 20 percent.
        const double fraction = 0.2 + 0.6 * round / std::max(1, rounds - 1);
        const QString stopped_db = fresh_db(dir, QStringLiteral("stopped.db"));
        IndexerThread worker(folder, stopped_db);
        worker.start();
        QThread::usleep(static_cast<unsigned long>(whole.seconds * fraction * 1e6));
        QElapsedTimer timer;
        timer.start();
        worker.stop();
        worker.wait();
        const double seconds = timer.nsecsElapsed() / 1e9;
        stops.push_back(seconds);
        // An insertion the stop left ends by itself; the next run waits for
        // it, and so does this check.
        run_worker(dir.path() + QStringLiteral("/leer"), stopped_db);
        // The timer has run on since the stop, so this includes the seconds above and the whole
        // run over the empty folder.
        const double straggled = timer.nsecsElapsed() / 1e9;
        const auto rows = folder_rows(stopped_db, folder);
        const QString verdict = integrity(stopped_db);
        // Stopped in time, it leaves no row; too late, one whole row.
        const bool whole_row = rows.size() == 1 && rows == folder_rows(db, folder);
        const bool ok = (rows.empty() || whole_row) && verdict == QStringLiteral("ok");
        clean = clean && ok;
        std::printf("stop at %.0f%% of the run: ended %.3f s later (the write lock free %.3f s later); rows "
                    "%zu; %s%s\n",
                    fraction * 100, seconds, straggled, rows.size(), qPrintable(verdict),
                    ok ? "" : "  FAILED");
        std::fflush(stdout);
    }
    std::printf("stop to end: median %.3f s, longest %.3f s (%d stops)\n", median(stops),
                *std::max_element(stops.begin(), stops.end()), rounds);
    return clean ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Gives the argument after the first occurrence of the name, or the fallback if the name is
    // missing or stands last.
    const auto value = [&](const QString &name, const QString &fallback = {}) {
        const qsizetype i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    // Recognised only as the first argument, where kills puts it, followed by the folder and the
    // database.
    if (args.value(1) == QStringLiteral("--child"))
        return child(args.value(2), args.value(3));
    const int rounds = value(QStringLiteral("--rounds"), QStringLiteral("3")).toInt();
    // Handled before the corpus is asked for, because this measurement makes its own text.
    if (args.contains(QStringLiteral("--big-text")))
        return big_text(value(QStringLiteral("--big-text")).toInt(), rounds);
    const QString corpus = value(QStringLiteral("--corpus"));
    if (corpus.isEmpty()) {
        std::fprintf(stderr, "usage: see the top of bench_incremental.cpp\n");
        return 2;
    }
    if (args.contains(QStringLiteral("--changes")))
        return changes(corpus);
    if (args.contains(QStringLiteral("--kills")))
        return kills(corpus, value(QStringLiteral("--kills")).toInt());
    return first_and_unchanged(corpus, rounds);
}
