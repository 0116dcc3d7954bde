// SPDX-License-Identifier: GPL-3.0-or-later
// The extraction pool and its helpers: PDFs that never end or take all
// memory, helpers that die, hang or break the protocol, a helper that cannot
// be had, results in the order of submission, and that no helper is left
// running.
#include "indexing/extraction_pool.h"
#include "indexing/indexing_trace.h"
#include "indexing/look_ahead_walk.h"
#include "support/pdf_maker.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

#include <csignal>

#include <unistd.h>

using orv::DocumentFormat;
using orv::ExtractionPool;
using orv::ExtractionSettings;
using orv::test::HelperFaults;
using orv::test::write_file;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(ExtractionPool::HelperProblem)
Q_DECLARE_METATYPE(ExtractionPool::Failure)

namespace {

ExtractionSettings settings(int helpers, std::chrono::milliseconds deadline)
{
    ExtractionSettings settings = ExtractionSettings::defaults();
    settings.helpers = helpers;
    settings.page_deadline = deadline;
    return settings;
}

QList<int> helpers_running()
{
    return orv::test::child_processes(int(::getpid()));
}

} // namespace

class TestExtractionPool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void endless_pdfs_data();
    void endless_pdfs();
    void misbehaving_helper_data();
    void misbehaving_helper();
    void broken_conversation_data();
    void broken_conversation();
    void memory_limit();
    void results_come_in_submission_order();
    void unavailable_helper_data();
    void unavailable_helper();
    void cancel_abandons_every_file_at_once();
    void destroying_the_pool_kills_its_helpers();
    void helper_has_only_its_channel();
    void look_ahead_gives_only_the_file_in_hand();
    void look_ahead_keeps_to_its_budget();
    void text_larger_than_its_file_is_charged_as_it_grows();
    void look_ahead_keeps_to_its_budget_as_texts_grow();
    void documents_run_ahead_of_plain_text();
    void plain_text_no_thread_began_is_read_by_the_taker();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::atomic<bool> keep_going{true};
    // Why the file taken last gave no text.
    ExtractionPool::Failure failure = ExtractionPool::Failure::None;
    int helper_signal = 0;

    std::optional<QByteArray> take(ExtractionPool &pool)
    {
        const ExtractionPool::Taken taken = pool.take();
        failure = taken.failure;
        helper_signal = taken.helper_signal;
        return taken.abandoned ? std::optional<QByteArray>("<abandoned>") : taken.text;
    }
    void submit(ExtractionPool &pool, const QString &path, qint64 charge = 0)
    {
        pool.submit(path, {orv::FileType::Reading::Helper, DocumentFormat::Pdf}, charge,
                    orv::LookAheadWalk::kDefaultLengthLimit);
    }

    QString write_pdf(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir->filePath(name);
        write_file(path, bytes);
        return path;
    }
};

void TestExtractionPool::init()
{
    dir = std::make_unique<QTemporaryDir>();
    keep_going = true;
}

void TestExtractionPool::cleanup()
{
    dir.reset();
    QCOMPARE(helpers_running(), QList<int>());
}

void TestExtractionPool::endless_pdfs_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<QString>("fixture");

    QTest::newRow("form XObjects drawing each other twice") << orv::test::make_xobject_bomb_pdf() << "";
    QTest::newRow("AcroForm fields listing their kid twice") << orv::test::make_field_tree_bomb_pdf() << "";
    // The same faults in files from public PDF test suites, and a content
    // stream that decodes to a huge picture.
    for (const char *name :
         {"hang-acroform-exponential-field-tree.pdf", "hang-form-xobject-exponential-2pow40.pdf",
          "hang-jbig2-content-bomb-memory.pdf"})
        QTest::newRow(name) << QByteArray() << name;
}

void TestExtractionPool::endless_pdfs()
{
    // Each file is cut off, its helper replaced, and the next file is read.
    QFETCH(QByteArray, pdf);
    QFETCH(QString, fixture);
    QString path;
    if (fixture.isEmpty()) {
        path = write_pdf("endless.pdf", pdf);
    } else {
        path = QStringLiteral(ORV_FIXTURES_DIR "/pdf/") + fixture;
        if (!QFileInfo::exists(path))
            QSKIP("the shared PDF fixtures are not there");
    }
    const QString good = write_pdf("good.pdf", orv::test::make_pdf({"Danach"}));

    ExtractionPool pool(settings(1, 1500ms), keep_going);
    submit(pool, path);
    submit(pool, good);
    QCOMPARE(take(pool), std::nullopt);
    QCOMPARE(take(pool), std::optional<QByteArray>("Danach\n"));
    const ExtractionPool::Stats stats = pool.stats();
    // The picture bomb may also hit the memory limit first.
    QCOMPARE(stats.timeouts + stats.failures, 1);
    QCOMPARE(stats.helper_starts, 2);
}

void TestExtractionPool::misbehaving_helper_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<std::optional<QByteArray>>("text");
    QTest::addColumn<int>("timeouts");
    QTest::addColumn<int>("failures");
    QTest::addColumn<ExtractionPool::Failure>("failure");

    // Each fault strikes after the first of five pages was sent.
    QTest::newRow("helper kills itself") << QByteArray("crash") << std::optional<QByteArray>() << 0 << 1
                                         << ExtractionPool::Failure::HelperKilled;
    QTest::newRow("helper stops answering") << QByteArray("hang") << std::optional<QByteArray>() << 1 << 0
                                            << ExtractionPool::Failure::HelperTimeout;
    // 400 ms a page, 2 s for the file: the deadline is per page.
    QTest::newRow("slow pages") << QByteArray("slow") << std::optional<QByteArray>("1\n2\n3\n4\n5\n") << 0
                                << 0 << ExtractionPool::Failure::None;
}

void TestExtractionPool::misbehaving_helper()
{
    QFETCH(QByteArray, fault);
    QFETCH(std::optional<QByteArray>, text);
    QFETCH(int, timeouts);
    QFETCH(int, failures);
    QFETCH(ExtractionPool::Failure, failure);
    const QString bad = write_pdf("bad.pdf", orv::test::make_pdf({"1", "2", "3", "4", "5"}));
    const QString good = write_pdf("good.pdf", orv::test::make_pdf({"Danach"}));
    const HelperFaults faults(fault.constData(), bad);

    ExtractionPool pool(settings(1, 1000ms), keep_going);
    submit(pool, bad);
    submit(pool, good);
    QCOMPARE(take(pool), text);
    QCOMPARE(this->failure, failure);
    // The helper killed itself with SIGKILL; the one that hung was killed.
    QCOMPARE(helper_signal, failure == ExtractionPool::Failure::HelperKilled ? SIGKILL : 0);
    QCOMPARE(take(pool), std::optional<QByteArray>("Danach\n"));
    QCOMPARE(pool.stats().timeouts, timeouts);
    QCOMPARE(pool.stats().failures, failures);
    QCOMPARE(pool.stats().helper_starts, 1 + timeouts + failures);
}

void TestExtractionPool::broken_conversation_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("fake");
    QTest::addColumn<int>("failures");
    QTest::addColumn<ExtractionPool::Failure>("failure");
    QTest::addColumn<int>("deadline_ms");

    // A stand-in helper that breaks the protocol on the first document.
    const auto killed = ExtractionPool::Failure::HelperKilled;
    QTest::newRow("garbage") << QByteArray("garbage") << true << 1 << killed << 5000;
    QTest::newRow("half a frame, then it dies") << QByteArray("half-frame") << true << 1 << killed << 5000;
    QTest::newRow("an answer to another request")
        << QByteArray("wrong-request") << true << 1 << killed << 5000;
    QTest::newRow("a frame longer than allowed")
        << QByteArray("oversized-frame") << true << 1 << killed << 5000;
    QTest::newRow("no sandbox report before the answer")
        << QByteArray("no-report") << true << 1 << killed << 5000;
    // Pieces without text, every 50 ms and forever: they do not put off the
    // deadline.
    QTest::newRow("empty pieces forever")
        << QByteArray("empty-pieces") << true << 0 << ExtractionPool::Failure::HelperTimeout << 600;
    // The real helper, and an allocation that fails in the middle of the
    // second page's frame on the program's side.
    QTest::newRow("exception in the middle of a frame")
        << QByteArray() << false << 0 << ExtractionPool::Failure::NoMemory << 5000;
}

void TestExtractionPool::broken_conversation()
{
    // The first file gives nothing; its helper is killed, so the next file
    // gets its own text from a fresh helper, never what the first one would
    // still have said.
    QFETCH(QByteArray, document);
    QFETCH(bool, fake);
    QFETCH(int, failures);
    QFETCH(ExtractionPool::Failure, failure);
    QFETCH(int, deadline_ms);
    ExtractionSettings chosen = settings(1, std::chrono::milliseconds(deadline_ms));
    QString first;
    QString next;
    QByteArray next_text;
    int frames = 0;
    if (fake) {
        chosen.helper_path = orv::test::fake_helper_path();
        first = write_pdf("first.pdf", document);
        next = write_pdf("next.pdf", "Eigener Text");
        next_text = "Eigener Text";
    } else {
        first = write_pdf("first.pdf", orv::test::make_pdf({"Seite eins", "Seite zwei", "Seite drei"}));
        next = write_pdf("next.pdf", orv::test::make_pdf({"Eigener Text"}));
        next_text = "Eigener Text\n";
        chosen.text_frame_fault = [&frames] {
            if (++frames == 2)
                throw std::bad_alloc();
        };
    }

    ExtractionPool pool(chosen, keep_going);
    submit(pool, first);
    submit(pool, next);
    QCOMPARE(take(pool), std::nullopt);
    QCOMPARE(this->failure, failure);
    QCOMPARE(take(pool), std::optional<QByteArray>(next_text));
    QCOMPARE(pool.stats().failures, failures);
    QCOMPARE(pool.stats().timeouts, failure == ExtractionPool::Failure::HelperTimeout ? 1 : 0);
    QCOMPARE(pool.stats().helper_starts, 2);
}

void TestExtractionPool::memory_limit()
{
    // The same page twice, once with a 128 MB string in its content, which
    // the library holds whole: past a helper's memory limit, that file gives
    // nothing (the helper ends, not the deadline), and the next file is read.
    const QString hungry = write_pdf("hungry.pdf", orv::test::make_memory_hungry_pdf(128 << 20));
    const QString modest = write_pdf("modest.pdf", orv::test::make_memory_hungry_pdf(1024));
    // A file larger than the limit, which the helper maps whole: the mapping
    // is not counted, and the library never reads the object that makes the
    // file large.
    const QString big = write_pdf("big.pdf", orv::test::make_memory_hungry_pdf(1024, 48 << 20));
    ExtractionSettings limited = settings(1, 30s);
    limited.memory_limit = 32 << 20;

    ExtractionPool pool(limited, keep_going);
    submit(pool, modest);
    submit(pool, hungry);
    submit(pool, modest);
    submit(pool, big);
    QCOMPARE(take(pool), std::optional<QByteArray>("Hallo\n"));
    QCOMPARE(take(pool), std::nullopt);
    // The helper ended by itself, with the status of a failed allocation.
    QCOMPARE(failure, ExtractionPool::Failure::HelperKilled);
    QCOMPARE(helper_signal, 0);
    QCOMPARE(take(pool), std::optional<QByteArray>("Hallo\n"));
    QCOMPARE(take(pool), std::optional<QByteArray>("Hallo\n"));
    QCOMPARE(pool.stats().timeouts, 0);
    QCOMPARE(pool.stats().failures, 1);
}

void TestExtractionPool::results_come_in_submission_order()
{
    // Slow files early make later ones finish first; each text still comes
    // back in its place, and the look-ahead's bytes are given back.
    struct File
    {
        QString path;
        std::optional<QByteArray> text;
        ExtractionPool::Failure failure = ExtractionPool::Failure::None;
    };
    QList<File> files;
    HelperFaults slow;
    for (int i = 0; i < 20; ++i) {
        const QString word = QStringLiteral("Datei%1").arg(i);
        const QString name = QStringLiteral("p%1.pdf").arg(i);
        files.append({write_pdf(name, orv::test::make_pdf({word})), word.toUtf8() + "\n", {}});
        if (i % 7 == 0)
            slow.add("slow", files.last().path);
    }
    files.insert(3, {dir->filePath("broken.pdf"), std::nullopt, ExtractionPool::Failure::Damaged});
    write_file(files[3].path, "kein PDF");
    files.insert(9, {dir->filePath("missing.pdf"), std::nullopt, ExtractionPool::Failure::Unreadable});

    ExtractionPool pool(settings(4, 30s), keep_going);
    for (const File &file : files)
        submit(pool, file.path, 1000);
    QCOMPARE(pool.pending(), files.size());
    for (const File &file : files) {
        QCOMPARE(take(pool), file.text);
        QCOMPARE(failure, file.failure);
    }
    QCOMPARE(pool.pending(), 0);
    QCOMPARE(pool.bytes_held(), 0);
    QVERIFY(pool.stats().helper_starts <= 4); // each thread keeps its helper
}

void TestExtractionPool::unavailable_helper_data()
{
    QTest::addColumn<QString>("helper");
    QTest::addColumn<ExtractionPool::HelperProblem>("problem");

    QTest::newRow("missing") << "no-such-helper" << ExtractionPool::HelperProblem::Missing;
    QTest::newRow("a directory") << "directory" << ExtractionPool::HelperProblem::Unstartable;
    QTest::newRow("not a program") << "text" << ExtractionPool::HelperProblem::Unstartable;
    // What the dynamic loader does when a library of the helper is missing.
    QTest::newRow("cannot load its libraries") << "script" << ExtractionPool::HelperProblem::Unstartable;
}

void TestExtractionPool::unavailable_helper()
{
    // Without its helper every PDF gives nothing, nothing waits for it, and
    // the pool tells why; later files do not try again.
    QFETCH(QString, helper);
    QFETCH(ExtractionPool::HelperProblem, problem);
    const QString pdf = write_pdf("a.pdf", orv::test::make_pdf({"Text"}));
    const QString path = dir->filePath(helper);
    if (helper == "directory") {
        QVERIFY(QDir().mkpath(path));
    } else if (helper == "text") {
        write_file(path, "kein Programm");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else if (helper == "script") {
        write_file(path, "#!/bin/sh\nexit 127\n");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    ExtractionSettings broken = settings(2, 30s);
    broken.helper_path = path;

    ExtractionPool pool(broken, keep_going);
    QCOMPARE(pool.helper_problem(), ExtractionPool::HelperProblem::None);
    for (int i = 0; i < 4; ++i)
        submit(pool, pdf);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(take(pool), std::nullopt);
        QCOMPARE(failure, ExtractionPool::Failure::HelperUnavailable);
    }
    QCOMPARE(pool.helper_problem(), problem);
    QCOMPARE(pool.stats().failures, 4);
    QCOMPARE(pool.stats().timeouts, 0);
    QVERIFY(pool.stats().helper_starts <= 2);
}

void TestExtractionPool::cancel_abandons_every_file_at_once()
{
    // After a cancellation every file being extracted is abandoned and its
    // helper killed at once, the file in hand too, although each would hang
    // until the 60 s deadline; a file no thread has started is abandoned
    // without being started.
    const QString stuck = write_pdf("stuck.pdf", orv::test::make_pdf({"x"}));
    const HelperFaults faults("hang", stuck);

    ExtractionPool pool(settings(3, 60s), keep_going);
    for (int i = 0; i < 4; ++i)
        submit(pool, stuck);
    QTRY_COMPARE(helpers_running().size(), 3);
    keep_going = false;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 4; ++i) {
        const ExtractionPool::Taken taken = pool.take();
        QVERIFY(taken.abandoned);
        QCOMPARE(taken.text, std::nullopt);
    }
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(helpers_running().size(), 0, 3000);
    QCOMPARE(pool.stats().timeouts, 0);
}

void TestExtractionPool::destroying_the_pool_kills_its_helpers()
{
    const QString stuck = write_pdf("stuck.pdf", orv::test::make_pdf({"x"}));
    const HelperFaults faults("hang", stuck);
    {
        ExtractionPool pool(settings(3, 60s), keep_going);
        for (int i = 0; i < 5; ++i)
            submit(pool, stuck);
        QTRY_COMPARE(helpers_running().size(), 3);
    }
    // Killed and reaped by the time the destructor returns.
    QCOMPARE(helpers_running(), QList<int>());
}

void TestExtractionPool::helper_has_only_its_channel()
{
    // Its standard streams lead nowhere, and of the program's descriptors it
    // has its end of the channel alone, as descriptor 3; the document it got
    // is closed once mapped. It is the first the kernel kills for memory.
    const QString stuck = write_pdf("stuck.pdf", orv::test::make_pdf({"x"}));
    const HelperFaults faults("hang", stuck);
    ExtractionPool pool(settings(1, 60s), keep_going);
    submit(pool, stuck);
    const auto descriptors = [] {
        QStringList found;
        for (int pid : helpers_running()) {
            const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
            for (const QString &fd :
                 QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
                char target[256] = {};
                const ssize_t n = ::readlink(QFile::encodeName(dir + "/" + fd).constData(), target, 255);
                found << fd + " " + QString::fromLocal8Bit(target, n > 0 ? n : 0).section('[', 0, 0);
            }
        }
        return found;
    };
    // The helper has these four descriptors before the request comes too,
    // so the check waits until the document is mapped: from then on it
    // hangs holding the mapping. A helper can take seconds to start in a
    // sanitizer build on a busy machine.
    const QByteArray document = QFile::encodeName(QFileInfo(stuck).canonicalFilePath());
    const auto mapped = [&document] {
        const QList<int> helpers = helpers_running();
        for (int pid : helpers) {
            QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
            if (!maps.open(QIODevice::ReadOnly) || !maps.readAll().contains(document))
                return false;
        }
        return !helpers.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(mapped(), 30'000);
    QTRY_COMPARE_WITH_TIMEOUT(descriptors(),
                              (QStringList{"0 /dev/null", "1 /dev/null", "2 /dev/null", "3 socket:"}), 5'000);
    // And when memory runs out, the kernel kills it before the program.
    for (int pid : helpers_running()) {
        QFile score(QStringLiteral("/proc/%1/oom_score_adj").arg(pid));
        QVERIFY(score.open(QIODevice::ReadOnly));
        QCOMPARE(score.readAll().trimmed(), QByteArray("1000"));
    }
    keep_going = false;
    QVERIFY(pool.take().abandoned);
}

void TestExtractionPool::look_ahead_gives_only_the_file_in_hand()
{
    // A text is handed out for the file the walk has in hand, asked for by
    // its path, and for no other path; a plain text file and a PDF alike.
    write_file(dir->filePath("a.txt"), "Alpha");
    write_pdf("b.pdf", orv::test::make_pdf({"Beta"}));
    orv::LookAheadWalk walk(dir->path(), settings(1, 30s), keep_going);
    QCOMPARE(walk.next()->kind, orv::WalkStep::Kind::Directory);
    int files = 0;
    while (const std::optional<orv::WalkStep> file = walk.next()) {
        ++files;
        QCOMPARE(walk.take_text(dir->filePath("c.txt")), std::nullopt);
        QCOMPARE(walk.take_text(file->path),
                 std::optional<QByteArray>(file->name == "a.txt" ? "Alpha" : "Beta\n"));
    }
    QCOMPARE(files, 2);
}

void TestExtractionPool::look_ahead_keeps_to_its_budget()
{
    // Files of 1,000 bytes and one of 50,000 in a budget of 8,000: whatever
    // the pool has done meanwhile, the look-ahead and the text in hand never
    // hold more than the budget, except the large file, which is handed out
    // alone and read on from only once it is stored; every text comes in walk
    // order.
    ExtractionSettings chosen = settings(3, 30s);
    chosen.look_ahead_bytes = 8000;
    QMap<QString, QByteArray> texts;
    for (int i = 0; i < 24; ++i) {
        const QString name = QStringLiteral("t%1.txt").arg(i, 2, 10, QChar(u'0'));
        texts[name] = QByteArray(i == 9 ? 50'000 : 1000, char('a' + i % 26));
        write_file(dir->filePath(name), texts[name]);
    }
    orv::LookAheadWalk walk(dir->path(), chosen, keep_going);
    int files = 0;
    qint64 most = 0;
    while (const std::optional<orv::WalkStep> step = walk.next()) {
        const qint64 held = walk.bytes_held();
        most = std::max(most, held);
        // The large file alone: its 50,000 bytes and what its step costs.
        QVERIFY2(held <= 8000 || (held >= 50'000 && held < 50'000 + 1000), qPrintable(QString::number(held)));
        if (step->kind == orv::WalkStep::Kind::Directory)
            continue;
        ++files;
        const std::optional<QByteArray> text = walk.take_text(step->path);
        QCOMPARE(text, std::optional<QByteArray>(texts.value(step->name)));
        if (text->size() > 8000)
            QCOMPARE(walk.bytes_held(), 0);
        else
            QVERIFY2(walk.bytes_held() + text->size() <= 8000,
                     qPrintable(QString::number(walk.bytes_held())));
    }
    QCOMPARE(files, 24);
    QVERIFY(most > 4000); // it did read ahead
}

void TestExtractionPool::text_larger_than_its_file_is_charged_as_it_grows()
{
    // A document's text can be many times its file (a spreadsheet's ten
    // times): while it is still being extracted, the pool counts what has
    // come of it, not the file's size, so that the look-ahead stops handing
    // out files.
    ExtractionSettings chosen = settings(1, 30s);
    chosen.helper_path = orv::test::fake_helper_path();
    ExtractionPool pool(chosen, keep_going);
    submit(pool, write_pdf("tabelle.pdf", "grow-and-wait"), 100);
    QCOMPARE(pool.bytes_held(), 100);
    const qint64 grown = 3 * qint64(orv::extract_protocol::kMaxPieceBytes);
    QTRY_COMPARE_WITH_TIMEOUT(pool.bytes_held(), grown, 10'000);
}

void TestExtractionPool::look_ahead_keeps_to_its_budget_as_texts_grow()
{
    // Twelve files of a few bytes with 3 MB of text each, three helpers and a
    // budget of 4 MB: charged their sizes, all twelve are handed out at once,
    // and unchecked their texts would all be held (36 MB). A growing text
    // waits for room instead; only the one the worker waits for grows beyond
    // the budget, as a large file is handed out alone.
    constexpr qint64 kText = 3 << 20;
    constexpr qint64 kBudget = 4 << 20;
    ExtractionSettings chosen = settings(3, 30s);
    chosen.helper_path = orv::test::fake_helper_path();
    chosen.look_ahead_bytes = kBudget;
    for (int i = 0; i < 12; ++i)
        write_pdf(QStringLiteral("d%1.pdf").arg(i, 2, 10, QChar(u'0')),
                  "expand " + QByteArray::number(kText));
    orv::LookAheadWalk walk(dir->path(), chosen, keep_going);
    int files = 0;
    while (const std::optional<orv::WalkStep> step = walk.next()) {
        if (step->kind == orv::WalkStep::Kind::Directory)
            continue;
        ++files;
        const std::optional<QByteArray> text = walk.take_text(step->path);
        QVERIFY(text);
        QCOMPARE(text->size(), kText);
        QCOMPARE(text->count('e'), kText);
        // While the worker holds it, the others stop growing: the one it
        // holds and what they had when it was taken.
        QThread::msleep(20);
        QVERIFY2(walk.bytes_held() + text->size() <= kBudget + kText,
                 qPrintable(QString::number(walk.bytes_held())));
    }
    QCOMPARE(files, 12);
    const ExtractionPool::Stats stats = walk.stats();
    QVERIFY2(stats.most_held <= kBudget + kText, qPrintable(QString::number(stats.most_held)));
    QVERIFY(stats.budget_waits > 0);
}

void TestExtractionPool::documents_run_ahead_of_plain_text()
{
    // Ten plain texts of 100 kB, then a PDF, in a budget of 1 MB, nothing
    // taken: a quarter of the budget of plain text is read ahead, and then
    // the PDF is begun before the other texts, which are read in a moment
    // when the worker comes to them, where the PDF would keep it waiting; and
    // the texts leave room for the PDF's.
    ExtractionSettings chosen = settings(2, 30s);
    chosen.look_ahead_bytes = 1'000'000;
    chosen.trace = std::make_shared<orv::IndexingTrace>();
    ExtractionPool pool(chosen, keep_going);
    // Everything is queued before a thread may begin anything, as the walk
    // hands out a directory's files in one go.
    keep_going = false;
    QList<QByteArray> texts;
    for (int i = 0; i < 10; ++i) {
        texts.append(QByteArray(100'000, char('a' + i)));
        const QString path = dir->filePath(QStringLiteral("t%1.txt").arg(i));
        write_file(path, texts.last());
        pool.submit(path, {orv::FileType::Reading::PlainText, DocumentFormat::Pdf}, 0,
                    orv::LookAheadWalk::kDefaultLengthLimit, 100'000);
    }
    submit(pool, write_pdf("d.pdf", orv::test::make_pdf({"Dokument"})));
    keep_going = true;
    pool.set_held_outside(0, 0); // wakes the threads
    const auto moment = [&](const QString &name, orv::IndexingTrace::Stage stage) {
        for (const orv::IndexingTrace::File &file : chosen.trace->files()) {
            if (file.path == dir->filePath(name))
                return file.wall[int(stage)];
        }
        return qint64(-1);
    };
    using Stage = orv::IndexingTrace::Stage;
    QTRY_VERIFY_WITH_TIMEOUT(moment("d.pdf", Stage::ExtractEnded) >= 0, 30'000);
    QTRY_VERIFY_WITH_TIMEOUT(moment("t3.txt", Stage::ExtractStarted) >= 0, 30'000);
    // 300 kB, past a quarter of the budget, then the PDF.
    QVERIFY(moment("t2.txt", Stage::ExtractStarted) < moment("d.pdf", Stage::ExtractStarted));
    QVERIFY(moment("d.pdf", Stage::ExtractStarted) < moment("t3.txt", Stage::ExtractStarted));
    // With no document waiting, plain text up to three quarters of the
    // budget, beside the PDF's text.
    QTRY_VERIFY_WITH_TIMEOUT(moment("t7.txt", Stage::ExtractEnded) >= 0, 30'000);
    QCOMPARE(pool.bytes_held(), 800'000 + 9);
    QCOMPARE(moment("t8.txt", Stage::ExtractStarted), -1);
    for (const QByteArray &text : texts)
        QCOMPARE(take(pool), std::optional<QByteArray>(text));
    QCOMPARE(take(pool), std::optional<QByteArray>("Dokument\n"));
    QVERIFY2(pool.stats().most_held <= 1'000'000, qPrintable(QString::number(pool.stats().most_held)));
    QCOMPARE(pool.stats().budget_waits, 0);
}

void TestExtractionPool::plain_text_no_thread_began_is_read_by_the_taker()
{
    // The only thread is at a document that does not end, and the plain text
    // before it has not been begun (no room while the worker held a text):
    // take() reads it itself instead of waiting for a thread.
    ExtractionSettings chosen = settings(1, 30s);
    chosen.helper_path = orv::test::fake_helper_path();
    chosen.look_ahead_bytes = 500;
    ExtractionPool pool(chosen, keep_going);
    pool.set_held_outside(0, 1);
    const QString text = dir->filePath("a.txt");
    write_file(text, QByteArray(1000, 'a'));
    pool.submit(text, {orv::FileType::Reading::PlainText, DocumentFormat::Pdf}, 0,
                orv::LookAheadWalk::kDefaultLengthLimit, 1000);
    submit(pool, write_pdf("endlos.pdf", "grow-and-wait"));
    QTRY_VERIFY_WITH_TIMEOUT(!helpers_running().isEmpty(), 30'000);
    pool.set_held_outside(0, 0);
    QCOMPARE(take(pool), std::optional<QByteArray>(QByteArray(1000, 'a')));
    QCOMPARE(pool.stats().read_by_taker, 1);
    keep_going = false;
    QVERIFY(pool.take().abandoned);
}

QTEST_MAIN(TestExtractionPool)
#include "test_extraction_pool.moc"
