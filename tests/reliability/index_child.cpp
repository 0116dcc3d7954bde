// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one indexing run in a process of its own, so that a test can kill it
// at any moment: `index_child FOLDER DB`. Prints "P" for each file announced
// and "F indexed skipped cancelled" at the end, one line each, unbuffered.
#include "indexing/indexer_thread.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: index_child FOLDER DB\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    IndexerThread worker(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    QObject::connect(
        &worker, &IndexerThread::progress_signal, &worker, [](const QString &) { std::fputs("P\n", stdout); },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &IndexerThread::error_signal, &worker,
        [](const QString &message) { std::fprintf(stdout, "E %s\n", qPrintable(message)); },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &IndexerThread::finished_signal, &worker,
        [](int indexed, int skipped, bool cancelled) {
            std::fprintf(stdout, "F %d %d %d\n", indexed, skipped, cancelled ? 1 : 0);
        },
        Qt::DirectConnection);
    worker.start();
    worker.wait();
    return 0;
}
