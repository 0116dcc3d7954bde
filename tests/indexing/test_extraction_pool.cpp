// SPDX-License-Identifier: GPL-3.0-or-later
// The extraction pool and its PDF helpers: PDFs that never end or take all
// memory, helpers that die or hang, results in the order of submission, and
// that no helper is left running.
#include "indexing/extraction_pool.h"
#include "support/pdf_maker.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

#include <unistd.h>

using orv::ExtractionPool;
using orv::ExtractionSettings;
using orv::test::write_file;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

ExtractionSettings settings(int helpers, std::chrono::milliseconds deadline)
{
    ExtractionSettings settings = ExtractionSettings::defaults();
    settings.helpers = helpers;
    settings.page_deadline = deadline;
    return settings;
}

// Makes the helpers started meanwhile misbehave on the files named in
// `faults` (see orv-pdf-text: "crash:NAME/hang:NAME/slow:NAME").
class HelperFaults
{
public:
    explicit HelperFaults(const QByteArray &faults) { qputenv("ORV_PDF_HELPER_FAULTS", faults); }
    ~HelperFaults() { qunsetenv("ORV_PDF_HELPER_FAULTS"); }
};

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
    void memory_limit();
    void results_come_in_submission_order();
    void missing_helper();
    void cancel_abandons_the_look_ahead();
    void destroying_the_pool_kills_its_helpers();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::atomic<bool> keep_going{true};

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
    pool.submit(path, 0);
    pool.submit(good, 0);
    QCOMPARE(pool.take(), std::nullopt);
    QCOMPARE(pool.take(), std::optional<QString>("Danach\n"));
    const ExtractionPool::Stats stats = pool.stats();
    // The picture bomb may also hit the memory limit first.
    QCOMPARE(stats.timeouts + stats.failures, 1);
    QCOMPARE(stats.helper_starts, 2);
}

void TestExtractionPool::misbehaving_helper_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<std::optional<QString>>("text");
    QTest::addColumn<int>("timeouts");
    QTest::addColumn<int>("failures");

    // Each fault strikes after the first of five pages was sent.
    QTest::newRow("helper kills itself") << QByteArray("crash") << std::optional<QString>() << 0 << 1;
    QTest::newRow("helper stops answering") << QByteArray("hang") << std::optional<QString>() << 1 << 0;
    // 400 ms a page, 2 s for the file: the deadline is per page.
    QTest::newRow("slow pages") << QByteArray("slow") << std::optional<QString>("1\n2\n3\n4\n5\n") << 0 << 0;
}

void TestExtractionPool::misbehaving_helper()
{
    QFETCH(QByteArray, fault);
    QFETCH(std::optional<QString>, text);
    QFETCH(int, timeouts);
    QFETCH(int, failures);
    const QString bad = write_pdf("bad.pdf", orv::test::make_pdf({"1", "2", "3", "4", "5"}));
    const QString good = write_pdf("good.pdf", orv::test::make_pdf({"Danach"}));
    const HelperFaults faults(fault + ":bad.pdf");

    ExtractionPool pool(settings(1, 1000ms), keep_going);
    pool.submit(bad, 0);
    pool.submit(good, 0);
    QCOMPARE(pool.take(), text);
    QCOMPARE(pool.take(), std::optional<QString>("Danach\n"));
    QCOMPARE(pool.stats().timeouts, timeouts);
    QCOMPARE(pool.stats().failures, failures);
    QCOMPARE(pool.stats().helper_starts, 1 + timeouts + failures);
}

void TestExtractionPool::memory_limit()
{
    // The same page twice, once with a 128 MB string in its content, which
    // the library holds whole: past a helper's memory limit, that file gives
    // nothing (the helper ends, not the deadline), and the next file is read.
    const QString hungry = write_pdf("hungry.pdf", orv::test::make_memory_hungry_pdf(128 << 20));
    const QString modest = write_pdf("modest.pdf", orv::test::make_memory_hungry_pdf(1024));
    ExtractionSettings limited = settings(1, 30s);
    limited.memory_limit = 32 << 20;

    ExtractionPool pool(limited, keep_going);
    pool.submit(modest, 0);
    pool.submit(hungry, 0);
    pool.submit(modest, 0);
    QCOMPARE(pool.take(), std::optional<QString>("Hallo\n"));
    QCOMPARE(pool.take(), std::nullopt);
    QCOMPARE(pool.take(), std::optional<QString>("Hallo\n"));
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
        std::optional<QString> text;
    };
    QList<File> files;
    QByteArray faults;
    for (int i = 0; i < 20; ++i) {
        const QString word = QStringLiteral("Datei%1").arg(i);
        const QString name = QStringLiteral("p%1.pdf").arg(i);
        files.append({write_pdf(name, orv::test::make_pdf({word})), word + "\n"});
        if (i % 7 == 0)
            faults += "slow:" + name.toUtf8() + "/";
    }
    files.insert(3, {dir->filePath("broken.pdf"), std::nullopt});
    write_file(files[3].path, "kein PDF");
    files.insert(9, {dir->filePath("missing.pdf"), std::nullopt});
    const HelperFaults slow(faults);

    ExtractionPool pool(settings(4, 30s), keep_going);
    for (const File &file : files)
        pool.submit(file.path, 1000);
    QCOMPARE(pool.pending(), files.size());
    for (const File &file : files)
        QCOMPARE(pool.take(), file.text);
    QCOMPARE(pool.pending(), 0);
    QCOMPARE(pool.bytes_held(), 0);
    QVERIFY(pool.stats().helper_starts <= 4); // each thread keeps its helper
}

void TestExtractionPool::missing_helper()
{
    // Without its helper every PDF gives nothing, and nothing waits for it.
    const QString pdf = write_pdf("a.pdf", orv::test::make_pdf({"Text"}));
    ExtractionSettings broken = settings(1, 30s);
    broken.helper_path = dir->filePath("no-such-helper");

    ExtractionPool pool(broken, keep_going);
    pool.submit(pdf, 0);
    pool.submit(pdf, 0);
    QCOMPARE(pool.take(), std::nullopt);
    QCOMPARE(pool.take(), std::nullopt);
    QCOMPARE(pool.stats().failures, 2);
    QCOMPARE(pool.stats().timeouts, 0);
}

void TestExtractionPool::cancel_abandons_the_look_ahead()
{
    // After a cancellation the oldest file (the one in hand) is finished;
    // the helpers working on files beyond it are killed at once, although
    // they would hang until the 60 s deadline.
    const QString in_hand = write_pdf("in_hand.pdf", orv::test::make_pdf({"1", "2", "3"}));
    const QString ahead = write_pdf("ahead.pdf", orv::test::make_pdf({"x"}));
    const HelperFaults faults("slow:in_hand.pdf/hang:ahead.pdf");

    ExtractionPool pool(settings(3, 60s), keep_going);
    pool.submit(in_hand, 0);
    pool.submit(ahead, 0);
    pool.submit(ahead, 0);
    QTRY_COMPARE(helpers_running().size(), 3);
    keep_going = false;
    QTRY_COMPARE_WITH_TIMEOUT(helpers_running().size(), 1, 5000);
    QCOMPARE(pool.take(), std::optional<QString>("1\n2\n3\n"));
    QCOMPARE(pool.stats().timeouts, 0);
}

void TestExtractionPool::destroying_the_pool_kills_its_helpers()
{
    const QString stuck = write_pdf("stuck.pdf", orv::test::make_pdf({"x"}));
    const HelperFaults faults("hang:stuck.pdf");
    {
        ExtractionPool pool(settings(3, 60s), keep_going);
        for (int i = 0; i < 5; ++i)
            pool.submit(stuck, 0);
        QTRY_COMPARE(helpers_running().size(), 3);
    }
    // Killed and reaped by the time the destructor returns.
    QCOMPARE(helpers_running(), QList<int>());
}

QTEST_MAIN(TestExtractionPool)
#include "test_extraction_pool.moc"
