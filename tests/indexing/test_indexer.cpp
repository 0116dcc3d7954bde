// SPDX-License-Identifier: GPL-3.0-or-later
// The indexing worker: what a run stores, what it reports, how it stops (at
// once, also in the middle of a PDF that never ends), what it says when its
// helper is missing, and how it ends when the database fails it.
#include "indexing/extraction_settings.h"
#include "indexing/indexer_thread.h"
#include "indexing/indexing_trace.h"
#include "indexing/insertion_memory.h"
#include "indexing/look_ahead_walk.h"
#include "indexing/tree_walk.h"
#include "office/office_fixtures.h"
#include "store/database_handler.h"
#include "store/sqlite.h"
#include "support/indexer_run.h"
#include "support/pdf_maker.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using orv::test::HelperFaults;
using orv::test::insert_document;
using orv::test::query_rows;
using orv::test::run_indexer;
using orv::test::TempHome;
using orv::test::write_file;

namespace {

using Run = orv::test::IndexerRun;
using Options = orv::test::IndexerRunSetup;

QStringList rows(const QString &db_name)
{
    return query_rows(db_name, "SELECT filename, path, content FROM documents ORDER BY rowid");
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

orv::ExtractionSettings extraction(int helpers, std::chrono::milliseconds deadline = std::chrono::seconds(60))
{
    orv::ExtractionSettings settings = orv::ExtractionSettings::defaults();
    settings.helpers = helpers;
    settings.page_deadline = deadline;
    return settings;
}

// The files of the walk of `folder`, in walk order.
QStringList walk_order(const QString &folder)
{
    QStringList paths;
    orv::TreeWalk walk(folder);
    while (const std::optional<orv::WalkStep> step = walk.next()) {
        if (step->kind == orv::WalkStep::Kind::File)
            paths << step->path;
    }
    return paths;
}

} // namespace

class TestIndexer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void empty_folder();
    void five_files();
    void second_run_replaces_the_first();
    void stop_before_the_first_file();
    void stop_during_the_fifth_of_ten_files();
    void stop_during_the_last_file();
    void stop_with_files_extracted_ahead();
    void stop_in_a_never_ending_pdf();
    void parallel_and_one_helper_runs_agree_data();
    void parallel_and_one_helper_runs_agree();
    void bad_pdfs_are_skipped_and_the_run_goes_on();
    void texts_beyond_the_length_limit_data();
    void texts_beyond_the_length_limit();
    void texts_beyond_the_memory_data();
    void texts_beyond_the_memory();
    void huge_sparse_file_beside_a_normal_one();
    void stop_while_a_huge_text_file_is_read();
    void unavailable_helper_is_reported_once_data();
    void unavailable_helper_is_reported_once();
    void links();
    void fifo_is_announced_and_skipped();
    void name_without_a_text_form_is_announced_and_skipped();
    void folder_path_ending_in_separator();
    void vanished_folder();
    void commit_waits_for_a_reader();
    void failed_run_data();
    void failed_run();

private:
    std::unique_ptr<TempHome> home;
    QString db_name;
    QString folder;
};

void TestIndexer::init()
{
    home = std::make_unique<TempHome>();
    DatabaseHandler handler;
    db_name = handler.db_name;
    folder = home->path() + "/docs";
    QVERIFY(QDir().mkpath(folder));
}

void TestIndexer::cleanup()
{
    home.reset();
}

void TestIndexer::empty_folder()
{
    const Run run = run_indexer(folder, db_name);
    QCOMPARE(run.events, QStringList{"finished 0 0 0"});
    QCOMPARE(rows(db_name), QStringList());
}

void TestIndexer::five_files()
{
    write_file(folder + "/a.txt", "  Alpha\r\nzwei\r\n");
    write_file(folder + "/b.txt", "");
    write_file(folder + "/c.txt", "  \r\n\t\n \xc2\xa0 \n");
    write_file(folder + "/d.pdf", orv::test::make_pdf({"Delta"}));
    write_file(folder + "/e.jpg", "\xff\xd8\xff\xe0 Alpha");
    insert_document(db_name, "old.txt", folder + "/old.txt", "from before");
    insert_document(db_name, "n.txt", folder + "2/n.txt", "a neighbour's document");

    const Run run = run_indexer(folder, db_name);
    QVERIFY(run.ended_once());
    QCOMPARE(run.events.last(), QString("finished 2 3 0"));
    QCOMPARE(run.error(), QString());
    // Every file is announced, by its name, supported or not.
    QCOMPARE(sorted(run.progress()), (QStringList{"Lese: a.txt...", "Lese: b.txt...", "Lese: c.txt...",
                                                  "Lese: d.pdf...", "Lese: e.jpg..."}));
    // The text is stored as extracted, not trimmed; the neighbour keeps its row.
    QCOMPARE(sorted(rows(db_name)),
             (QStringList{"a.txt|" + folder + "/a.txt|  Alpha\nzwei\n", "d.pdf|" + folder + "/d.pdf|Delta\n",
                          "n.txt|" + folder + "2/n.txt|a neighbour's document"}));
}

void TestIndexer::second_run_replaces_the_first()
{
    write_file(folder + "/a.txt", "erste Fassung");
    write_file(folder + "/sub/b.md", "bleibt");
    QCOMPARE(run_indexer(folder, db_name).events.last(), QString("finished 2 0 0"));
    write_file(folder + "/a.txt", "zweite Fassung");
    // Only the changed file is read again.
    QCOMPARE(run_indexer(folder, db_name).events.last(), QString("finished 1 0 0"));
    QCOMPARE(sorted(rows(db_name)), (QStringList{"a.txt|" + folder + "/a.txt|zweite Fassung",
                                                 "b.md|" + folder + "/sub/b.md|bleibt"}));
}

void TestIndexer::stop_before_the_first_file()
{
    write_file(folder + "/a.txt", "Alpha");
    insert_document(db_name, "old.txt", folder + "/old.txt", "from before");
    Options options;
    options.stop_before_start = true;
    const Run run = run_indexer(folder, db_name, options);
    QCOMPARE(run.events, QStringList{"finished 0 0 1"});
    // Nothing was read, and nothing of the folder's index was lost.
    QCOMPARE(rows(db_name), QStringList{"old.txt|" + folder + "/old.txt|from before"});
}

void TestIndexer::stop_during_the_fifth_of_ten_files()
{
    for (int i = 0; i < 10; ++i)
        write_file(folder + QString("/f%1.txt").arg(i), QString("Text %1").arg(i).toUtf8());
    int announced = 0;
    Options options;
    options.on_progress = [&](IndexerThread &worker, const QString &) {
        if (++announced == 5)
            worker.stop();
    };
    const Run run = run_indexer(folder, db_name, options);
    QVERIFY(run.ended_once());
    // The file in hand when stop() came is finished, inserted and committed.
    QCOMPARE(run.events.last(), QString("finished 5 0 1"));
    QCOMPARE(run.progress().size(), 5);
    QCOMPARE(rows(db_name).size(), 5);
}

void TestIndexer::stop_during_the_last_file()
{
    // Nothing was left undone, so the run is not reported as cancelled.
    write_file(folder + "/a.txt", "Alpha");
    write_file(folder + "/b.txt", "Beta");
    int announced = 0;
    Options options;
    options.on_progress = [&](IndexerThread &worker, const QString &) {
        if (++announced == 2)
            worker.stop();
    };
    QCOMPARE(run_indexer(folder, db_name, options).events.last(), QString("finished 2 0 0"));
}

void TestIndexer::stop_with_files_extracted_ahead()
{
    // When a text file is in hand, the pool has started on the files after
    // it. Exactly the files up to the one in hand are counted and stored;
    // the helpers beyond it would hang for the whole 60 s deadline, so the
    // run only ends in time because they are abandoned.
    for (int i = 0; i < 12; ++i) {
        if (i % 2)
            write_file(folder + QString("/f%1.txt").arg(i), QString("Text %1").arg(i).toUtf8());
        else
            write_file(folder + QString("/f%1.pdf").arg(i),
                       orv::test::make_pdf({QString("Seite %1").arg(i)}));
    }
    const QStringList order = walk_order(folder);
    // The first text file from the fifth file on: stopped there, it is still
    // read to its end and counted.
    qsizetype last = 4;
    while (!order[last].endsWith(".txt"))
        ++last;
    HelperFaults faults;
    for (const QString &path : order.mid(last + 1))
        faults.add("hang", path);
    int announced = 0;
    Options options;
    options.extraction = extraction(4);
    options.on_progress = [&](IndexerThread &worker, const QString &) {
        if (++announced == last + 1)
            worker.stop();
    };

    const Run run = run_indexer(folder, db_name, options);
    QVERIFY2(!run.timed_out, "the run waited for the files extracted ahead");
    QCOMPARE(run.events.last(), QString("finished %1 0 1").arg(last + 1));
    QStringList stored;
    for (const QString &row : rows(db_name))
        stored << row.section('|', 1, 1);
    QCOMPARE(stored, order.mid(0, last + 1));
    QCOMPARE(orv::test::child_processes(int(::getpid())), QList<int>());
}

void TestIndexer::stop_in_a_never_ending_pdf()
{
    // A PDF that keeps poppler busy for minutes, in hand when the run is
    // stopped 1.5 s into it: the run ends at once, that file counts for
    // nothing, and the files before it are committed.
    write_file(folder + "/a.txt", "Alpha");
    write_file(folder + "/b.txt", "Beta");
    write_file(folder + "/sub/endlos.pdf", orv::test::make_xobject_bomb_pdf());
    write_file(folder + "/sub/tief/danach.txt", "nie erreicht");

    Run run;
    QObject receiver;
    IndexerThread worker(folder, db_name);
    std::atomic<bool> in_pdf{false};
    QObject::connect(&worker, &IndexerThread::progress_signal, [&](const QString &text) {
        if (text == "Lese: endlos.pdf...")
            in_pdf = true;
    });
    QObject::connect(
        &worker, &IndexerThread::finished_signal, &receiver,
        [&](int indexed, int skipped, bool was_cancelled) {
            run.events << QString("finished %1 %2 %3").arg(indexed).arg(skipped).arg(was_cancelled);
        },
        Qt::QueuedConnection);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(in_pdf, 20000);
    QTest::qWait(1500);
    QVERIFY(worker.isRunning());

    QElapsedTimer clock;
    clock.start();
    worker.stop();
    QVERIFY(worker.wait(QDeadlineTimer(30'000)));
    const qint64 took = clock.elapsed();
    qInfo("the run ended %lld ms after stop()", took);
    QVERIFY2(took < 3000, qPrintable(QString::number(took)));
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    QCOMPARE(run.events, QStringList{"finished 2 0 1"});
    QCOMPARE(sorted(rows(db_name)),
             (QStringList{"a.txt|" + folder + "/a.txt|Alpha", "b.txt|" + folder + "/b.txt|Beta"}));
    QCOMPARE(orv::test::child_processes(int(::getpid())), QList<int>());
}

void TestIndexer::parallel_and_one_helper_runs_agree_data()
{
    // How far the parallel run reads ahead; each must store and report what
    // the single helper does.
    QTest::addColumn<QString>("variant");
    QTest::newRow("own settings") << "own";
    QTest::newRow("room for two PDFs") << "two";
    QTest::newRow("no room: one file at a time") << "none";
    QTest::newRow("traced") << "traced";
}

void TestIndexer::parallel_and_one_helper_runs_agree()
{
    // A tree of PDFs, office documents, text and other files, with a slow
    // PDF early (so later files are done first), a slow office document, and
    // a PDF and an office document whose helper dies: four helpers and one
    // give the same announcements, counts and rows in the same order.
    QFETCH(QString, variant);
    const std::vector<orv::test::Fixture> office = orv::test::complete_fixtures();
    int n = 0;
    const auto pdf = [&](const QString &dir, int pages) {
        QStringList texts;
        for (int p = 0; p < pages; ++p)
            texts << QString("Datei %1 Seite %2").arg(n).arg(p);
        write_file(folder + dir + QString("/p%1.pdf").arg(n++), orv::test::make_pdf(texts));
    };
    const auto text = [&](const QString &dir, const QByteArray &bytes) {
        write_file(folder + dir + QString("/t%1.txt").arg(n++), bytes);
    };
    int next_office = 0;
    const auto office_document = [&](const QString &dir) {
        const orv::test::Fixture &fixture = office[size_t(next_office++) % office.size()];
        const QString path = folder + dir + QString("/o%1.%2").arg(n++).arg(fixture.name);
        write_file(path, QByteArray::fromStdString(fixture.archive));
        return path;
    };
    QStringList office_paths;
    for (const QString dir : {"", "/a", "/a/b", "/c"}) {
        for (int i = 0; i < 4; ++i) {
            pdf(dir, 1 + i % 3);
            text(dir, "Text " + QByteArray::number(n));
            if (i % 2)
                office_paths << office_document(dir);
        }
        text(dir, "");
        text(dir, " \n\t");
        write_file(folder + dir + QString("/bild%1.jpg").arg(n++), "\xff\xd8");
    }
    write_file(folder + "/kaputt.pdf", "%PDF-1.4 kaputt");
    write_file(folder + "/kaputt.xlsx", QByteArray::fromStdString(office[1].archive).chopped(100));
    HelperFaults faults("slow", folder + "/p0.pdf");
    faults.add("crash", folder + "/a/p13.pdf");
    faults.add("slow", office_paths[1]);
    faults.add("crash", office_paths[5]);

    Options parallel;
    parallel.extraction = extraction(4);
    if (variant == "two")
        parallel.extraction->look_ahead_bytes = 2 * orv::test::make_pdf({"Datei 0 Seite 0"}).size();
    if (variant == "none")
        parallel.extraction->look_ahead_bytes = 0;
    if (variant == "traced")
        parallel.extraction->trace = std::make_shared<orv::IndexingTrace>();
    const Run first = run_indexer(folder, db_name, parallel);
    const QStringList first_rows = rows(db_name);
    Options single;
    single.extraction = extraction(1);
    single.run.read_everything = true;
    const Run second = run_indexer(folder, db_name, single);

    QCOMPARE(first.events.last(), QString("finished 38 16 0"));
    QCOMPARE(second.events, first.events);
    QCOMPARE(rows(db_name), first_rows);
    QStringList announced;
    for (const QString &path : walk_order(folder))
        announced << "Lese: " + QFileInfo(path).fileName() + "...";
    QCOMPARE(first.progress(), announced);

    if (const std::shared_ptr<orv::IndexingTrace> trace = parallel.extraction->trace) {
        // Every file went through the worker's stages in order, and every
        // file that is read was extracted between its hand-over and its
        // taking, on one of the four threads or by the worker (4).
        using Stage = orv::IndexingTrace::Stage;
        const auto at = [](const orv::IndexingTrace::File &file, Stage stage) {
            return file.wall[size_t(stage)];
        };
        int walked = 0;
        for (const orv::IndexingTrace::File &file : trace->files()) {
            QVERIFY2(at(file, Stage::Stepped) >= 0, qPrintable(file.path));
            QVERIFY(at(file, Stage::Taken) >= at(file, Stage::Stepped));
            QVERIFY(at(file, Stage::Inserted) >= at(file, Stage::Taken));
            if (!file.path.endsWith(".jpg")) {
                QVERIFY2(at(file, Stage::Submitted) >= 0, qPrintable(file.path));
                QVERIFY(at(file, Stage::ExtractStarted) >= at(file, Stage::Submitted));
                QVERIFY(at(file, Stage::ExtractEnded) >= at(file, Stage::ExtractStarted));
                QVERIFY(at(file, Stage::Taken) >= at(file, Stage::ExtractEnded));
                QVERIFY(file.helper >= 0 && file.helper <= 4);
            }
            ++walked;
        }
        QCOMPARE(walked, announced.size());
        QVERIFY(trace->run().commit_ended >= trace->run().commit_started);
    }
}

void TestIndexer::bad_pdfs_are_skipped_and_the_run_goes_on()
{
    // Each costs its helper, and the file after it is read by a fresh one.
    write_file(folder + "/endlos.pdf", orv::test::make_xobject_bomb_pdf());
    write_file(folder + "/formular.pdf", orv::test::make_field_tree_bomb_pdf());
    write_file(folder + "/absturz.pdf", orv::test::make_pdf({"nie gelesen"}));
    write_file(folder + "/danach.txt", "Text");
    write_file(folder + "/gut.pdf", orv::test::make_pdf({"Gut"}));
    const HelperFaults faults("crash", folder + "/absturz.pdf");
    Options options;
    options.extraction = extraction(1, std::chrono::milliseconds(1500));

    const Run run = run_indexer(folder, db_name, options);
    QCOMPARE(run.events.last(), QString("finished 2 3 0"));
    QCOMPARE(run.progress().size(), 5);
    QCOMPARE(sorted(rows(db_name)), (QStringList{"danach.txt|" + folder + "/danach.txt|Text",
                                                 "gut.pdf|" + folder + "/gut.pdf|Gut\n"}));
}

void TestIndexer::texts_beyond_the_length_limit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("extra"); // bytes beyond the longest text a row can hold
    QTest::addColumn<bool>("stored");

    QTest::newRow("plain text, the longest") << "lang.txt" << 0 << true;
    QTest::newRow("plain text, one byte more") << "lang.txt" << 1 << false;
    // The stand-in helper answers with the file's bytes.
    QTest::newRow("helper text, the longest") << "lang.pdf" << 0 << true;
    QTest::newRow("helper text, one byte more") << "lang.pdf" << 1 << false;
}

void TestIndexer::texts_beyond_the_length_limit()
{
    // With SQLite's length limit lowered on the worker's connection, the
    // longest text a row can hold beside its name and path is stored, and
    // one byte more is skipped before it is read whole; the run goes on.
    QFETCH(QString, name);
    QFETCH(int, extra);
    QFETCH(bool, stored);
    constexpr int limit = 200'000;
    const QString path = folder + "/" + name;
    const orv::WalkStep step{orv::WalkStep::Kind::File, name, path};
    const qint64 longest = orv::LookAheadWalk::longest_storable_text(limit, step);
    QVERIFY(longest > limit - 1000);
    const QByteArray text = QByteArray("Wort ").repeated(int(longest + extra) / 5 + 1).left(longest + extra);
    write_file(path, text);
    write_file(folder + "/sub/danach.txt", "Danach");
    Options options;
    options.extraction = extraction(2);
    options.extraction->helper_path = orv::test::fake_helper_path();
    options.extraction->length_limit = limit;
    const auto trace = std::make_shared<orv::IndexingTrace>();
    options.extraction->trace = trace;

    const Run run = run_indexer(folder, db_name, options);
    QCOMPARE(run.error(), QString());
    QCOMPARE(run.events.last(), stored ? QString("finished 2 0 0") : QString("finished 1 1 0"));
    QStringList expected{"danach.txt|" + folder + "/sub/danach.txt|Danach"};
    if (stored)
        expected.prepend(name + "|" + path + "|" + QString::fromUtf8(text));
    QCOMPARE(rows(db_name), expected);
    // A text too long was given up by the pool, not handed to the worker.
    const std::vector<orv::IndexingTrace::File> files = trace->files();
    const auto file = std::find_if(files.begin(), files.end(), [&](const auto &f) { return f.path == path; });
    QVERIFY(file != files.end());
    QCOMPARE(file->text_bytes, stored ? longest : 0);
}

void TestIndexer::texts_beyond_the_memory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // of text: "words" (one repeated), "numbers" (all distinct)
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("known"); // whether the memory is known
    QTest::addColumn<bool>("stored");

    // With 24 MB to spare: a text of 4 MB whose insertion needs about
    // 12 MB is stored; one of 4 MB of distinct numbers needs about 90 MB,
    // and is skipped once it is read; a text of 12 MB would need 36 MB
    // even at best, and is given up while it is read, as plain text or from
    // the helper.
    QTest::newRow("few terms, stored") << "woerter.txt"
                                       << "words" << 4 << 1 << true << true;
    QTest::newRow("distinct terms, skipped before insertion") << "zahlen.txt"
                                                              << "numbers" << 4 << 1 << true << false;
    QTest::newRow("two of them, both skipped") << "zahlen.txt"
                                               << "numbers" << 4 << 2 << true << false;
    QTest::newRow("too long to hold, plain text") << "lang.txt"
                                                  << "words" << 12 << 1 << true << false;
    // The stand-in helper answers with the file's bytes.
    QTest::newRow("too long to hold, from the helper") << "lang.pdf"
                                                       << "words" << 12 << 1 << true << false;
    QTest::newRow("memory not known: stored") << "zahlen.txt"
                                              << "numbers" << 4 << 1 << false << true;
}

void TestIndexer::texts_beyond_the_memory()
{
    // A text whose insertion needs more memory than the system can give is
    // skipped, the files around it are stored, and the run says once how
    // many it skipped so.
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(int, megabytes);
    QFETCH(int, copies);
    QFETCH(bool, known);
    QFETCH(bool, stored);
    const qint64 bytes = qint64(megabytes) << 20;
    QByteArray text;
    text.reserve(bytes + 16);
    for (int i = 0; text.size() < bytes; ++i)
        text += kind == "words" ? QByteArray("Wort ") : QByteArray::number(i) + ' ';
    write_file(folder + "/a.txt", "Vorher");
    QStringList paths;
    for (int i = 0; i < copies; ++i) {
        paths << folder + QString("/gross%1/").arg(i) + name;
        write_file(paths.last(), text);
    }
    write_file(folder + "/z/danach.txt", "Danach");
    Options options;
    options.extraction = extraction(2);
    options.extraction->helper_path = orv::test::fake_helper_path();
    options.extraction->available_memory = [known] {
        return known ? orv::insertion_memory::kReserve + (qint64(24) << 20) : qint64(-1);
    };

    const Run run = run_indexer(folder, db_name, options);
    QCOMPARE(run.error(), QString());
    const int big = stored ? copies : 0;
    QCOMPARE(run.events.last(), QString("finished %1 %2 0").arg(2 + big).arg(copies - big));
    QStringList expected{"a.txt", "danach.txt"};
    if (stored)
        expected << name;
    QCOMPARE(sorted(query_rows(db_name, "SELECT filename FROM documents")), sorted(expected));
    const QStringList notices = run.events.filter(QRegularExpression("^notice "));
    if (stored) {
        QCOMPARE(notices, QStringList());
    } else {
        const QString notice =
            copies == 1 ? QString("1 sehr große Datei wurde übersprungen: der Arbeitsspeicher reicht nicht, "
                                  "um sie zu speichern.")
                        : QString("%1 sehr große Dateien wurden übersprungen: der Arbeitsspeicher reicht "
                                  "nicht, um sie zu speichern.")
                              .arg(copies);
        QCOMPARE(notices, QStringList{"notice " + notice});
        QVERIFY(run.events.at(run.events.size() - 2).startsWith("notice "));
    }
}

void TestIndexer::huge_sparse_file_beside_a_normal_one()
{
    // A sparse 10 GB text file, whose text no row can hold: skipped after
    // counting the first 10^9 characters, never held; its neighbour is
    // indexed.
    const QString huge = folder + "/riesig.txt";
    write_file(huge, "Anfang");
    if (!QFile(huge).resize(qint64(10) << 30))
        QSKIP("this file system refuses a sparse 10 GB file");
    write_file(folder + "/normal.txt", "Normaler Text");

    const Run run = run_indexer(folder, db_name);
    QCOMPARE(run.error(), QString());
    QCOMPARE(run.events.last(), QString("finished 1 1 0"));
    QCOMPARE(rows(db_name), QStringList{"normal.txt|" + folder + "/normal.txt|Normaler Text"});
}

void TestIndexer::stop_while_a_huge_text_file_is_read()
{
    // Stopped as the walk reaches a 4 TiB sparse file, whose counting goes
    // on for the first 10^9 characters: the reading ends at once and the
    // file counts for nothing (read to its end it would be skipped).
    const QString huge = folder + "/riesig.txt";
    write_file(huge, "Anfang");
    if (!QFile(huge).resize(qint64(4) << 40))
        QSKIP("this file system refuses a sparse 4 TiB file");
    write_file(folder + "/sub/nie.txt", "nie erreicht");
    Options options;
    options.on_progress = [](IndexerThread &worker, const QString &text) {
        if (text == "Lese: riesig.txt...")
            worker.stop();
    };

    const Run run = run_indexer(folder, db_name, options);
    QCOMPARE(run.events, (QStringList{"progress Lese: riesig.txt...", "finished 0 0 1"}));
    QCOMPARE(rows(db_name), QStringList());
}

void TestIndexer::unavailable_helper_is_reported_once_data()
{
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QString>("notice");

    QTest::newRow("missing") << "fehlt/orv-extract"
                             << "Der Dokument-Leser %1 fehlt; PDF-, Office- und E-Book-Dateien wurden "
                                "übersprungen.";
    QTest::newRow("cannot be started") << "ordner"
                                       << "Der Dokument-Leser %1 kann nicht gestartet werden; PDF-, Office- "
                                          "und E-Book-Dateien wurden übersprungen.";
}

void TestIndexer::unavailable_helper_is_reported_once()
{
    // Its PDFs and office documents are skipped and counted, the text files
    // indexed, and the run says once, right before its end, what happened.
    QFETCH(QString, helper);
    QFETCH(QString, notice);
    const QString helper_path = home->path() + "/" + helper;
    QVERIFY(QDir().mkpath(home->path() + "/ordner"));
    write_file(folder + "/a.pdf", orv::test::make_pdf({"Eins"}));
    write_file(folder + "/b.txt", "Text");
    write_file(folder + "/sub/c.pdf", orv::test::make_pdf({"Zwei"}));
    write_file(folder + "/sub/d.docx", QByteArray::fromStdString(orv::test::complete_fixtures()[0].archive));
    Options options;
    options.extraction = extraction(2);
    options.extraction->helper_path = helper_path;

    const Run run = run_indexer(folder, db_name, options);
    QVERIFY(run.ended_once());
    QCOMPARE(run.events.filter(QRegularExpression("^notice ")),
             QStringList{"notice " + notice.arg(QDir::toNativeSeparators(helper_path))});
    QVERIFY(run.events.at(run.events.size() - 2).startsWith("notice "));
    QCOMPARE(run.events.last(), QString("finished 1 3 0"));

    // A run without documents for the helper needs none, and says nothing
    // of it.
    QFile::remove(folder + "/a.pdf");
    QFile::remove(folder + "/sub/c.pdf");
    QFile::remove(folder + "/sub/d.docx");
    QCOMPARE(run_indexer(folder, db_name, options).events.last(), QString("finished 0 0 0"));
    QCOMPARE(run_indexer(folder, db_name, options).events.filter(QRegularExpression("^notice ")),
             QStringList());
}

void TestIndexer::links()
{
    write_file(folder + "/sub/inner.txt", "innen");
    write_file(home->path() + "/elsewhere/far.txt", "weit weg");
    QVERIFY(QFile::link(folder + "/sub", folder + "/linked_dir"));
    QVERIFY(QFile::link(home->path() + "/elsewhere", folder + "/linked_outside"));
    QVERIFY(QFile::link(home->path() + "/elsewhere/far.txt", folder + "/linked_file.txt"));
    QVERIFY(QFile::link(folder + "/nowhere.txt", folder + "/dangling.txt"));

    const Run run = run_indexer(folder, db_name);
    QCOMPARE(run.events.last(), QString("finished 2 1 0"));
    QCOMPARE(sorted(run.progress()),
             (QStringList{"Lese: dangling.txt...", "Lese: inner.txt...", "Lese: linked_file.txt..."}));
    QCOMPARE(sorted(rows(db_name)), (QStringList{"inner.txt|" + folder + "/sub/inner.txt|innen",
                                                 "linked_file.txt|" + folder + "/linked_file.txt|weit weg"}));
}

void TestIndexer::fifo_is_announced_and_skipped()
{
    const QString fifo = folder + "/x.txt";
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    write_file(folder + "/y.txt", "lesbar");
    Options options;
    options.unblock = [&] {
        // A reader waiting on the FIFO gets end of file once a writer came
        // and went.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    };
    const Run run = run_indexer(folder, db_name, options);
    QVERIFY2(!run.timed_out, "the run waited on a FIFO");
    QCOMPARE(run.events.last(), QString("finished 1 1 0"));
    QCOMPARE(sorted(run.progress()), (QStringList{"Lese: x.txt...", "Lese: y.txt..."}));
}

void TestIndexer::name_without_a_text_form_is_announced_and_skipped()
{
    // The file's name is not valid UTF-8; its text form is the real name of
    // its neighbour, which must not be stored a second time in its stead.
    const orv::test::RemoveTree cleanup(folder);
    orv::test::write_raw_file(QFile::encodeName(folder) + "/kaputt\xff.txt", "unlesbar");
    const QString shown = QString::fromUtf16(u"kaputt\ufffd.txt");
    write_file(folder + "/" + shown, "Nachbar");

    const Run run = run_indexer(folder, db_name);
    QCOMPARE(run.events.last(), QString("finished 1 1 0"));
    QCOMPARE(run.progress(), (QStringList{"Lese: " + shown + "...", "Lese: " + shown + "..."}));
    QCOMPARE(rows(db_name), QStringList{shown + "|" + folder + "/" + shown + "|Nachbar"});
}

void TestIndexer::folder_path_ending_in_separator()
{
    // The folder path is used exactly as registered, and a separator it ends
    // with is not doubled; its old documents are found by the same prefix.
    write_file(folder + "/a.txt", "Alpha");
    write_file(folder + "/sub/b.txt", "Beta");
    insert_document(db_name, "old.txt", folder + "/old.txt", "from before");
    const Run run = run_indexer(folder + "/", db_name);
    QCOMPARE(run.events.last(), QString("finished 2 0 0"));
    QCOMPARE(sorted(rows(db_name)),
             (QStringList{"a.txt|" + folder + "/a.txt|Alpha", "b.txt|" + folder + "/sub/b.txt|Beta"}));
}

void TestIndexer::vanished_folder()
{
    insert_document(db_name, "old.txt", folder + "/gone/old.txt", "from before");
    const Run run = run_indexer(folder + "/gone", db_name);
    QCOMPARE(run.events, QStringList{"finished 0 0 0"});
    // Its documents stay until it comes back or is removed from the list.
    QCOMPARE(rows(db_name), QStringList{"old.txt|" + folder + "/gone/old.txt|from before"});
    QCOMPARE(query_rows(db_name, "SELECT path, incomplete, unreachable FROM folder_states"),
             QStringList{folder + "/gone|0|Der Ordner ist nicht vorhanden."});
}

void TestIndexer::commit_waits_for_a_reader()
{
    // A reader holds its shared lock across the worker's commit and lets go
    // after a second: the commit waits for it, and the run keeps its rows.
    write_file(folder + "/a.txt", "Alpha");
    write_file(folder + "/b.txt", "Beta");
    orv::sql::Connection other(db_name);
    std::thread reader;
    Options options;
    options.on_progress = [&](IndexerThread &, const QString &) {
        if (reader.joinable())
            return;
        other.exec("BEGIN");
        other.exec("SELECT count(*) FROM folders");
        reader = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            other.exec("ROLLBACK");
        });
    };

    const Run run = run_indexer(folder, db_name, options);
    reader.join();
    QCOMPARE(run.error(), QString());
    QCOMPARE(run.events.last(), QString("finished 2 0 0"));
    QCOMPARE(sorted(rows(db_name)),
             (QStringList{"a.txt|" + folder + "/a.txt|Alpha", "b.txt|" + folder + "/b.txt|Beta"}));
}

void TestIndexer::failed_run_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");

    QTest::newRow("database cannot be opened") << "unopenable"
                                               << "Die Datenbank";
    QTest::newRow("database without the schema") << "no schema"
                                                 << "Die alten Einträge von";
    QTest::newRow("write lock held past the timeout") << "write lock"
                                                      << "kann nicht in den Index geschrieben";
    QTest::newRow("read lock held through the commit") << "read lock"
                                                       << "Der Index kann nicht gespeichert";
}

void TestIndexer::failed_run()
{
    // Each run fails in a different place; each ends with the error, then
    // its one finished_signal, and leaves nothing of its own in the index.
    QFETCH(QString, failure);
    QFETCH(QString, message);
    write_file(folder + "/a.txt", "Alpha");
    write_file(folder + "/b.txt", "Beta");
    insert_document(db_name, "old.txt", folder + "/old.txt", "from before");
    insert_document(db_name, "other.txt", "/other/other.txt", "another folder");

    QString target = db_name;
    if (failure == "unopenable") {
        write_file(home->path() + "/plain-file", "x");
        target = home->path() + "/plain-file/orv_index.db";
    } else if (failure == "no schema") {
        target = home->path() + "/empty.db";
    }

    // A second connection that takes a lock while the worker announces its
    // first file, and keeps it until the run has ended.
    orv::sql::Connection other(db_name);
    bool locked = false;
    Options options;
    options.on_progress = [&](IndexerThread &, const QString &) {
        if (std::exchange(locked, true))
            return;
        if (failure == "write lock") {
            other.exec("BEGIN IMMEDIATE");
        } else if (failure == "read lock") {
            // A reader keeps its shared lock to the end of its transaction;
            // the worker can insert but not commit meanwhile.
            other.exec("BEGIN");
            other.exec("SELECT count(*) FROM folders");
        }
    };

    const Run run = run_indexer(folder, target, options);
    if (failure == "write lock" || failure == "read lock")
        other.exec("ROLLBACK");

    QVERIFY(run.ended_once());
    QVERIFY2(run.error().contains(message), qPrintable(run.error()));
    QVERIFY(run.events.at(run.events.size() - 2).startsWith("error "));
    QCOMPARE(run.indexed, 0);
    QCOMPARE(run.was_cancelled, false);
    const QStringList left = rows(db_name);
    if (failure == "write lock" || failure == "read lock") {
        // Nothing is deleted before the walk has gone through; the
        // insertions were never committed, nor the FTS5 option written with
        // them.
        QCOMPARE(left, (QStringList{"old.txt|" + folder + "/old.txt|from before",
                                    "other.txt|/other/other.txt|another folder"}));
        QCOMPARE(query_rows(db_name, "SELECT k FROM documents_config WHERE k = 'automerge'"), QStringList());
    } else {
        QCOMPARE(left.size(), 2); // this database was never reached
    }
}

QTEST_MAIN(TestIndexer)
#include "test_indexer.moc"
