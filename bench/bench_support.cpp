// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_support.h"

#include "store/database_handler.h"
#include "store/search_text.h"
#include "store/snippet.h"
#include "store/sqlite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orv::bench {

using orv::search::full_text_expression;
using orv::search::query_words;

// Times a callable, runs the plain SQL statements that a search is compared with, and measures the
// memory of one search. full_text_rows() counts what literal_rows() returns and turns an SQL error
// into 0. The memory figure takes two processes: peak_extra_mib() starts this program again with
// --probe, and there memory_probe() prints two KiB numbers that the parent reads back as MiB.
// measure() needs at least one run, because its percentiles index the sorted times.
Figures measure(int runs, const std::function<void()> &run)
{
    run(); // warm the page cache and the thread pool
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // With 21 runs the median is index int(10.5) = 10 and the 95th percentile index int(19.95) =
    // 19.
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
    return {at(0.5), at(0.95)};
}

std::vector<Row> literal_rows(const QString &db_name, const QString &query, bool listing)
{
    orv::sql::Connection db(db_name);
    const char *sql = listing
                          ? "SELECT filename, path, snippet(documents, 2, '<b>', '</b>', '...', 15), content "
                            "FROM documents LIMIT 1000"
                          : "SELECT filename, path, snippet(documents, 2, '<b>', '</b>', '...', 15), content "
                            "FROM documents WHERE documents MATCH ? LIMIT 200";
    orv::sql::Statement select(db, sql);
    if (!listing)
        select.bind(1, full_text_expression(query_words(query)));
    std::vector<Row> rows;
    while (select.step())
        rows.push_back({select.text(0), select.text(1), select.text(2), select.text(3)});
    return rows;
}

namespace {

qint64 status_kib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

void memory_probe(DatabaseHandler &store, const QString &query)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 resets VmHWM to the present resident size, so that the peak of start-up does not
    // count. On failure nothing is printed, which the parent reports as -1.
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return;
    // QFile buffers the write; closing hands it to the kernel before the baseline is read.
    clear.close();
    const qint64 before = status_kib("VmRSS:");
    store.search(query);
    std::printf("%lld %lld\n", (long long)(status_kib("VmHWM:") - before),
                (long long)(sqlite3_memory_highwater(0) / 1024));
}

std::pair<double, double> peak_extra_mib(const QString &cache, const QString &query)
{
    QProcess child;
    QStringList args{QStringLiteral("--cache"), cache, QStringLiteral("--probe"), query};
    // The child decides afresh how excerpts are made, so a forced snippet() has to be passed on.
    if (!orv::snippet::matches_linked_sqlite())
        args.append(QStringLiteral("--fts5-snippets"));
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForFinished(-1);
    // Only the last line counts, as the child may print progress before it.
    const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (out.size() != 2)
        return {-1, -1};
    return {out[0].toDouble() / 1024.0, out[1].toDouble() / 1024.0};
}

int full_text_rows(const QString &db_name, const QString &query)
{
    try {
        return int(literal_rows(db_name, query, false).size());
    } catch (const orv::sql::Error &) {
        return 0;
    }
}

} // namespace orv::bench
