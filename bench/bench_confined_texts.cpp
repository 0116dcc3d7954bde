// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the extraction helper's sandbox costs any text: every document of
// a folder that the helper reads (PDFs, office documents, e-books) is read
// twice, by orv-extract, which confines itself, and by
// bench_extract_unconfined, the same helper built without its sandbox, each
// through the program's own conversation with its helper. The two texts must
// be the same byte for byte, and so must the outcome (text, nothing, helper
// ended, deadline passed). Every file where they differ is listed with both
// outcomes; a confined helper that died is named with its signal (SIGSYS:
// the filter killed it).
//
//   bench_confined_texts --corpus DIR [--jobs N] [--deadline-s S]
//
// Prints a line per difference, then the counts by format; the exit status
// is 1 when any file differs. --jobs runs that many pairs of helpers at once
// (default 2).
#include "indexing/extract_helper_process.h"
#include "indexing/helper_conversation.h"
#include "indexing/regular_file.h"
#include "indexing/text_extraction.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

namespace {

// Main gathers the documents, sorts them by path and starts the threads, each of which owns one
// confined and one unconfined helper. The threads claim documents from a shared counter, and
// read_with gives one Answer per helper. The two answers are compared, and under one mutex the
// result goes into the tally of the file's extension. Once the threads are joined, main adds the
// tallies up and derives the exit status from the number of differing files.
struct Answer
{
    // Failed from the start, so that read_with can return early when the document does not open or
    // the helper does not run.
    orv::HelperConversation::Outcome outcome = orv::HelperConversation::Outcome::Failed;
    QByteArray text;
    int signal = 0;      // the signal that ended a helper that died
    int exit_status = 0; // or its exit status
    double seconds = 0;
};

QString describe(const Answer &answer)
{
    using Outcome = orv::HelperConversation::Outcome;
    switch (answer.outcome) {
    case Outcome::Text:
        return QStringLiteral("text of %1 bytes").arg(answer.text.size());
    case Outcome::Nothing:
        return QStringLiteral("nothing (damaged or locked)");
    case Outcome::TooLong:
        return QStringLiteral("too long");
    case Outcome::TimedOut:
        return QStringLiteral("timed out");
    case Outcome::Abandoned:
        return QStringLiteral("abandoned");
    case Outcome::Failed:
        // The abbreviation comes without its prefix: SIGSYS gives "SYS", hence the SIG in the
        // text. A signal takes precedence over the exit status, which is shown only when the
        // signal is 0.
        if (answer.signal != 0)
            return QStringLiteral("helper killed by SIG%1")
                .arg(QString::fromUtf8(sigabbrev_np(answer.signal)));
        return QStringLiteral("helper ended with status %1").arg(answer.exit_status);
    }
    return {};
}

// Reads one document with one helper. The helper is asked to be running before each document,
// because an earlier one may have ended it.
Answer read_with(orv::ExtractHelperProcess &helper, const QString &path, orv::DocumentFormat format,
                 std::chrono::milliseconds deadline)
{
    Answer answer;
    QElapsedTimer timer;
    // Started before the file is opened and the helper asked for, so the seconds include any start
    // of the helper.
    timer.start();
    const orv::FileDescriptor document = orv::open_regular_file_descriptor(path);
    if (!document || helper.ensure_running() != orv::ExtractHelperProcess::Start::Running)
        return answer;
    {
        // The inner scope destroys the conversation before the helper is asked how it ended.
        orv::HelperConversation::Options options;
        options.page_deadline = deadline;
        orv::HelperConversation conversation(helper, std::move(options));
        answer.outcome = conversation.extract(document, format, answer.text);
    }
    if (answer.outcome == orv::HelperConversation::Outcome::Failed) {
        answer.signal = helper.end_signal();
        answer.exit_status = helper.exit_status();
    }
    answer.seconds = double(timer.nsecsElapsed()) / 1e9;
    return answer;
}

// Signal, exit status and time are not compared: two Failed answers without text are the same,
// even if one helper got a signal and the other exited.
bool same(const Answer &a, const Answer &b)
{
    return a.outcome == b.outcome && a.text == b.text;
}

// In each tally files is identical plus differing. confined_killed is counted apart from both, and
// bytes adds up the texts of the unconfined helper.
struct Tally
{
    int files = 0;
    int identical = 0;
    int differing = 0;
    int confined_killed = 0;
    qint64 bytes = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString corpus;
    int jobs = 2;
    int deadline_s = 60;
    const QStringList arguments = app.arguments();
    // An option that stands last without its value falls through to the usage message. Text that
    // is not a number converts to 0 and is raised to 1, so "--jobs x" runs one pair.
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"--corpus" && i + 1 < arguments.size())
            corpus = arguments[++i];
        else if (arguments[i] == u"--jobs" && i + 1 < arguments.size())
            jobs = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == u"--deadline-s" && i + 1 < arguments.size())
            deadline_s = std::max(1, arguments[++i].toInt());
        else {
            std::fprintf(stderr, "usage: bench_confined_texts --corpus DIR [--jobs N] [--deadline-s S]\n");
            return 2;
        }
    }
    if (corpus.isEmpty()) {
        std::fprintf(stderr, "bench_confined_texts: --corpus DIR is needed\n");
        return 2;
    }
    const QString bin = QCoreApplication::applicationDirPath();
    const QString confined_program = bin + u"/orv-extract";
    const QString unconfined_program = bin + u"/bench_extract_unconfined";
    // Checked before any reading, so that a missing program ends with status 2 instead of showing
    // up as a Failed answer for each document.
    for (const QString &program : {confined_program, unconfined_program}) {
        if (!QFileInfo(program).isExecutable()) {
            std::fprintf(stderr, "bench_confined_texts: %s is missing\n", qPrintable(program));
            return 2;
        }
    }

    struct Item
    {
        QString path;
        orv::FileType type;
    };
    std::vector<Item> items;
    // Hidden files are read too; symbolic links are neither listed nor followed.
    QDirIterator it(corpus, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const orv::FileType type = orv::file_type(QFileInfo(path).fileName());
        if (type.reading == orv::FileType::Reading::Helper)
            items.push_back({path, type});
    }
    // A fixed order, whatever order the directories give, so that a document keeps its index, on
    // which the order of the two helpers depends.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.path < b.path; });
    std::printf("%zu documents for the helper under %s, %d pairs of helpers\n", items.size(),
                qPrintable(corpus), jobs);
    std::fflush(stdout);

    const std::chrono::milliseconds deadline{qint64(deadline_s) * 1000};
    // Each increment hands out one index to one thread, so no document is read by two pairs.
    std::atomic<size_t> next{0};
    // Guards the tallies, both sums of seconds and the printed lines.
    std::mutex out;
    std::map<QString, Tally> tallies; // by extension
    double confined_seconds = 0;
    double unconfined_seconds = 0;
    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) {
        // j is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below; items no longer changes, so
        // it is read without the lock.
        threads.emplace_back([&, j] {
            // Both helpers get the same second argument, so that it cannot be the cause of a
            // difference.
            orv::ExtractHelperProcess confined(confined_program, qint64(2) << 30);
            orv::ExtractHelperProcess unconfined(unconfined_program, qint64(2) << 30);
            for (size_t i = next++; i < items.size(); i = next++) {
                const Item &item = items[i];
                // The order alternates, so that both meet the same machine.
                Answer a;
                Answer b;
                // Thread 0 reads document 4 confined first and document 5 unconfined first; thread
                // 1 does the reverse. The second reading can profit from the file already being in
                // the page cache, and so neither helper has that advantage throughout.
                if ((i + size_t(j)) % 2 == 0) {
                    a = read_with(confined, item.path, item.type.format, deadline);
                    b = read_with(unconfined, item.path, item.type.format, deadline);
                } else {
                    b = read_with(unconfined, item.path, item.type.format, deadline);
                    a = read_with(confined, item.path, item.type.format, deadline);
                }
                // Compared before the lock is taken, so that long texts do not hold up the other
                // threads.
                const bool equal = same(a, b);
                // Held to the end of the iteration, so the lines about one file stay together.
                const std::lock_guard lock(out);
                confined_seconds += a.seconds;
                unconfined_seconds += b.seconds;
                Tally &tally = tallies[orv::file_extension(QFileInfo(item.path).fileName())];
                ++tally.files;
                tally.bytes += b.text.size();
                if (a.outcome == orv::HelperConversation::Outcome::Failed && a.signal != 0)
                    ++tally.confined_killed;
                if (equal) {
                    ++tally.identical;
                    continue;
                }
                ++tally.differing;
                std::printf("DIFFERS %s\n  confined:   %s\n  unconfined: %s\n", qPrintable(item.path),
                            qPrintable(describe(a)), qPrintable(describe(b)));
                if (a.outcome == b.outcome && a.outcome == orv::HelperConversation::Outcome::Text) {
                    // Gives the index of the first unequal byte: "abc" and "abd" give 2. Where one
                    // text is the beginning of the other, it is the length of the shorter.
                    qsizetype at = 0;
                    while (at < a.text.size() && at < b.text.size() && a.text[at] == b.text[at])
                        ++at;
                    std::printf("  first difference at byte %lld\n", static_cast<long long>(at));
                }
                std::fflush(stdout);
            }
        });
    }
    // The tallies and sums are read without the lock from here on, which needs every thread to
    // have ended.
    for (std::thread &thread : threads)
        thread.join();

    Tally all;
    std::printf("\n%-7s %7s %9s %9s %14s %14s\n", "format", "files", "identical", "differing",
                "killed confined", "text (MB)");
    for (const auto &[extension, tally] : tallies) {
        std::printf("%-7s %7d %9d %9d %14d %14.1f\n", qPrintable(extension), tally.files, tally.identical,
                    tally.differing, tally.confined_killed, double(tally.bytes) / 1e6);
        all.files += tally.files;
        all.identical += tally.identical;
        all.differing += tally.differing;
        all.confined_killed += tally.confined_killed;
        all.bytes += tally.bytes;
    }
    std::printf("%-7s %7d %9d %9d %14d %14.1f\n", "all", all.files, all.identical, all.differing,
                all.confined_killed, double(all.bytes) / 1e6);
    // The seconds add up over all threads, so with two pairs they can exceed the wall time.
    std::printf("reading: confined %.2f s, unconfined %.2f s (summed over the pairs); wall %.2f s\n",
                confined_seconds, unconfined_seconds, double(wall.nsecsElapsed()) / 1e9);
    if (all.differing == 0)
        std::printf("SAME: every document gave the same outcome and text in the sandbox\n");
    else
        std::printf("MISMATCH: %d of %d documents differ\n", all.differing, all.files);
    return all.differing == 0 ? 0 : 1;
}
