// SPDX-License-Identifier: GPL-3.0-or-later
// Runs an indexing run in a process of its own, so that a test can kill it
// at any moment or read what the program writes to standard error:
// `index_child FOLDER DB [HELPER [RUNS]]`, with the program's own helper or
// HELPER, RUNS runs one after the other (1), each after the first reading
// every file again. Prints "P" for each file
// announced, "N notice" for a notice and "F indexed skipped cancelled" at the
// end of each run, one line each, unbuffered.
#include "indexing/extraction_settings.h"
#include "indexing/indexer_thread.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: index_child FOLDER DB [HELPER [RUNS]]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int runs = argc > 4 ? QByteArray(argv[4]).toInt() : 1;
    for (int run = 0; run < runs; ++run) {
        IndexerThread worker(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
        if (argc > 3) {
            orv::ExtractionSettings settings = orv::ExtractionSettings::defaults();
            settings.helper_path = QString::fromLocal8Bit(argv[3]);
            worker.set_extraction_settings(settings);
        }
        orv::RunOptions options;
        options.read_everything = run > 0;
        worker.set_options(options);
        QObject::connect(
            &worker, &IndexerThread::progress_signal, &worker,
            [](const QString &) { std::fputs("P\n", stdout); }, Qt::DirectConnection);
        QObject::connect(
            &worker, &IndexerThread::error_signal, &worker,
            [](const QString &message) { std::fprintf(stdout, "E %s\n", qPrintable(message)); },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &IndexerThread::notice_signal, &worker,
            [](const QString &message) { std::fprintf(stdout, "N %s\n", qPrintable(message)); },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &IndexerThread::finished_signal, &worker,
            [](int indexed, int skipped, bool cancelled) {
                std::fprintf(stdout, "F %d %d %d\n", indexed, skipped, cancelled ? 1 : 0);
            },
            Qt::DirectConnection);
        worker.start();
        worker.wait();
    }
    return 0;
}
