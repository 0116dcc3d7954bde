// SPDX-License-Identifier: GPL-3.0-or-later
// The extraction helper in its sandbox, in real indexing runs: the installed
// helper is confined before it reads, a helper turned hostile by a document
// is stopped (the call fails, or the helper is killed) and the run goes on
// with a fresh helper, a helper that cannot confine itself reads nothing and
// the run says so, and a kernel without Landlock is told once per process.
#include "extract/sandbox/sandbox.h"
#include "indexing/extraction_pool.h"
#include "indexing/extraction_settings.h"
#include "indexing/indexer_thread.h"
#include "indexing/look_ahead_walk.h"
#include "indexing/text_extraction.h"
#include "store/database_handler.h"
#include "support/indexer_run.h"
#include "support/pdf_maker.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <unistd.h>

using orv::test::query_rows;
using orv::test::TempHome;
using orv::test::write_file;
using namespace std::chrono_literals;

namespace {

const QString kUnconfinedNotice = QStringLiteral("Der Dokument-Leser kann nicht abgeschirmt werden; PDF-, "
                                                 "Office- und E-Book-Dateien wurden übersprungen.");
const QString kLandlockNote = QStringLiteral(
    "Der Kernel bietet kein Landlock: den Dokument-Leser schirmt allein sein seccomp-Filter ab.");

QString hostile_helper_path()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/hostile_extract_helper");
}

// Has the helpers started during its lifetime meet another kernel (see
// hostile_helper.cpp): "without-landlock", "without-filter", or "off" for
// no sandbox at all; empty for the kernel as it is.
class SandboxKernel
{
public:
    explicit SandboxKernel(const QString &kernel)
    {
        if (!kernel.isEmpty())
            qputenv("ORV_EXTRACT_TEST_SANDBOX", kernel.toUtf8());
    }
    ~SandboxKernel() { qunsetenv("ORV_EXTRACT_TEST_SANDBOX"); }
    SandboxKernel(const SandboxKernel &) = delete;
    SandboxKernel &operator=(const SandboxKernel &) = delete;
};

using Run = orv::test::IndexerRun;

// One run with the hostile helper, its signals received queued, as the
// window receives them.
Run run_indexer(const QString &folder, const QString &db_name, int helpers = 1)
{
    orv::ExtractionSettings settings = orv::ExtractionSettings::defaults();
    settings.helper_path = hostile_helper_path();
    settings.helpers = helpers;
    settings.page_deadline = 10s;
    orv::test::IndexerRunSetup setup;
    setup.extraction = settings;
    setup.deadline_ms = 60'000;
    return orv::test::run_indexer(folder, db_name, setup);
}

// The stored texts by file name.
QMap<QString, QString> contents(const QString &db_name)
{
    QMap<QString, QString> texts;
    for (const QString &row : query_rows(db_name, "SELECT filename, content FROM documents"))
        texts.insert(row.section(u'|', 0, 0), row.section(u'|', 1));
    return texts;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestHelperSandbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void installed_helper_is_confined();
    void dense_pages_read_as_without_sandbox_data();
    void dense_pages_read_as_without_sandbox();
    void attacks_data();
    void attacks();
    void helper_that_cannot_confine_itself_reads_nothing();
    void kernel_without_landlock_is_told_once_data();
    void kernel_without_landlock_is_told_once();

private:
    std::unique_ptr<TempHome> home;
    QString db_name;
    QString folder;
    QString outside; // beside the folder, never handed to a helper
};

void TestHelperSandbox::initTestCase()
{
    QVERIFY(QFileInfo(hostile_helper_path()).isExecutable());
}

void TestHelperSandbox::init()
{
    home = std::make_unique<TempHome>();
    DatabaseHandler handler;
    db_name = handler.db_name;
    folder = home->path() + "/ordner";
    outside = home->path() + "/draussen";
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(outside));
}

void TestHelperSandbox::cleanup()
{
    home.reset();
}

void TestHelperSandbox::installed_helper_is_confined()
{
    // Seen from outside, waiting for its next file: the helper beside the
    // program runs under a seccomp filter with no_new_privs, holds only its
    // channel, and has told the program so.
    const QString pdf = folder + "/a.pdf";
    write_file(pdf, orv::test::make_pdf({"Text"}));
    std::atomic<bool> keep_going{true};
    orv::ExtractionSettings settings = orv::ExtractionSettings::defaults();
    settings.helpers = 1;
    orv::ExtractionPool pool(settings, keep_going);
    pool.submit(pdf, orv::file_type(pdf), 0, orv::LookAheadWalk::kDefaultLengthLimit);
    QCOMPARE(pool.take().text, std::optional<QByteArray>("Text\n"));
    const QList<int> helpers = orv::test::child_processes(int(::getpid()));
    QCOMPARE(helpers.size(), 1);
    const QString status = QString::fromLatin1(read_file(QStringLiteral("/proc/%1/status").arg(helpers[0])));
    QVERIFY2(status.contains(QRegularExpression("\nSeccomp:\t2\n")), qPrintable(status));
    QVERIFY(status.contains(QRegularExpression("\nNoNewPrivs:\t1\n")));
    QCOMPARE(
        QDir(QStringLiteral("/proc/%1/fd").arg(helpers[0])).entryList(QDir::System | QDir::NoDotAndDotDot),
        (QStringList{"0", "1", "2", "3"}));

    QVERIFY(pool.stats().sandbox);
    const orv::sandbox::Report report = orv::sandbox::Report::from_flags(*pool.stats().sandbox);
    QVERIFY(report.confined());
    QCOMPARE(report.landlock_files, orv::sandbox::landlock_abi() > 0);
}

void TestHelperSandbox::dense_pages_read_as_without_sandbox_data()
{
    // poppler sorts a full page's words with qsort(), which asks the kernel
    // for the machine's memory first.
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::newRow("page of 128 lines") << 128 << 1;
    QTest::newRow("page of 200 lines") << 200 << 1;
    QTest::newRow("table of 20 x 7 cells") << 20 << 7;
}

void TestHelperSandbox::dense_pages_read_as_without_sandbox()
{
    // The installed helper in its sandbox gives the text the same helper
    // gives without it, every cell of it.
    QFETCH(int, rows);
    QFETCH(int, columns);
    const QString pdf = folder + "/dense.pdf";
    write_file(pdf, orv::test::make_dense_pdf(rows, columns));
    auto read = [&](const QString &helper) {
        std::atomic<bool> keep_going{true};
        orv::ExtractionSettings settings = orv::ExtractionSettings::defaults();
        settings.helpers = 1;
        if (!helper.isEmpty())
            settings.helper_path = helper;
        orv::ExtractionPool pool(settings, keep_going);
        pool.submit(pdf, orv::file_type(pdf), 0, orv::LookAheadWalk::kDefaultLengthLimit);
        return pool.take();
    };
    const orv::ExtractionPool::Taken confined = read({});
    orv::ExtractionPool::Taken unconfined;
    {
        const SandboxKernel off("off");
        unconfined = read(hostile_helper_path());
    }
    QCOMPARE(confined.failure, orv::ExtractionPool::Failure::None);
    QVERIFY(confined.text);
    QCOMPARE(confined.text, unconfined.text);
    const QString text = QString::fromUtf8(*confined.text);
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const QString cell = QStringLiteral("Z%1S%2").arg(row).arg(column);
            QVERIFY2(text.contains(QRegularExpression("\\b" + cell + "\\b")), qPrintable(cell));
        }
    }
}

void TestHelperSandbox::attacks_data()
{
    // The kernel the helper meets, what a hostile document makes it try
    // (with a file outside the folder to aim at), and what becomes of the
    // document: "denied ENAME" (stored: the call failed), "skipped" (the
    // filter killed the helper) or "allowed" (no sandbox: the attempt works,
    // which shows that the attempt is real).
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");
    const struct
    {
        const char *action;
        const char *target;
        const char *confined;
        const char *unconfined;
    } attacks[] = {
        {"open-read", "geheim.txt", "denied EACCES", "allowed"},
        {"open-write", "opfer.txt", "denied EACCES", "allowed"},
        {"create", "neu.txt", "denied EACCES", "allowed"},
        {"stat-path", "geheim.txt", "denied EACCES", "allowed 14"},
        {"socket", "", "skipped", "allowed"},
        {"execve", "von-execve.txt", "skipped", "skipped"}, // replaced by the shell
        {"fork", "von-fork.txt", "skipped", "allowed"},
        {"ptrace", "", "skipped", "allowed"},
    };
    const struct
    {
        const char *name;
        const char *kernel;
    } kernels[] = {{"sandbox", ""}, {"sandbox without Landlock", "without-landlock"}, {"no sandbox", "off"}};
    for (const auto &kernel : kernels) {
        for (const auto &attack : attacks) {
            QTest::addRow("%s, %s", kernel.name, attack.action)
                << kernel.kernel << attack.action << attack.target
                << (QByteArray(kernel.kernel) == "off" ? attack.unconfined : attack.confined);
        }
    }
}

void TestHelperSandbox::attacks()
{
    // The hostile document comes first; the ordinary PDFs after it, in a
    // subfolder, are read by a fresh helper of the run's one pool thread.
    QFETCH(QString, kernel);
    QFETCH(QString, action);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    const QString secret = outside + "/geheim.txt";
    const QString victim = outside + "/opfer.txt";
    write_file(secret, "Geheimnis 4711");
    write_file(victim, "unverändert");
    const QString aimed_at = target.isEmpty() ? QString() : outside + "/" + target;
    write_file(folder + "/angriff.pdf", ("hostile:" + action + " " + aimed_at + "\n").toUtf8());
    write_file(folder + "/notiz.txt", "Notiz");
    write_file(folder + "/sub/eins.pdf", orv::test::make_pdf({"Eins"}));
    write_file(folder + "/sub/zwei.pdf", orv::test::make_pdf({"Zwei"}));

    const SandboxKernel sandbox(kernel);
    const Run run = run_indexer(folder, db_name);
    QVERIFY(run.ended());
    QCOMPARE(run.error(), QString());
    QCOMPARE(run.notices(), QStringList());
    const QMap<QString, QString> texts = contents(db_name);
    QCOMPARE(texts.value("notiz.txt"), QString("Notiz"));
    QCOMPARE(texts.value("eins.pdf"), QString("Eins\n"));
    QCOMPARE(texts.value("zwei.pdf"), QString("Zwei\n"));
    if (expected == "skipped") {
        QVERIFY(!texts.contains("angriff.pdf"));
        QCOMPARE(run.skipped, 1);
        QCOMPARE(run.indexed, 3);
        // Recorded, to be named in the run's final box, as a helper that ended.
        QCOMPARE(DatabaseHandler().unread_files(folder),
                 (QList<orv::UnreadFile>{{folder + "/angriff.pdf", orv::FileOutcome::HelperKilled}}));
    } else {
        // An attempt that worked goes on with what it read.
        const QString text = texts.value("angriff.pdf");
        const QString said = "hostile:" + action + " " + expected;
        QCOMPARE(expected.startsWith("allowed") ? text.left(said.size()) : text, said);
        QCOMPARE(run.skipped, 0);
        QCOMPARE(run.indexed, 4);
    }

    // What the attempt did outside the folder: nothing in the sandbox.
    const bool unconfined = kernel == "off";
    if (action == "open-read")
        QCOMPARE(texts.value("angriff.pdf").contains("Geheimnis 4711"), unconfined);
    else if (action == "open-write")
        QCOMPARE(read_file(victim) == "unverändert", !unconfined);
    else if (!aimed_at.isEmpty() && action != "stat-path")
        QCOMPARE(QFileInfo::exists(aimed_at), unconfined);
    QCOMPARE(read_file(secret), QByteArray("Geheimnis 4711"));
}

void TestHelperSandbox::helper_that_cannot_confine_itself_reads_nothing()
{
    // On a kernel without seccomp filters the helper says how little it
    // could confine itself and ends before it reads: the run's PDFs are
    // skipped, the text file indexed, and the run's notice says why, once,
    // in each run.
    write_file(folder + "/a.pdf", orv::test::make_pdf({"Eins"}));
    write_file(folder + "/b.txt", "Text");
    write_file(folder + "/sub/c.pdf", orv::test::make_pdf({"Zwei"}));
    const SandboxKernel sandbox("without-filter");
    for (int i = 0; i < 2; ++i) {
        const Run run = run_indexer(folder, db_name, 2);
        QVERIFY(run.ended());
        QCOMPARE(run.notices(), QStringList{kUnconfinedNotice});
        // The text file is read once; the PDFs are tried again each run.
        QCOMPARE(run.indexed, i == 0 ? 1 : 0);
        QCOMPARE(run.skipped, 2);
        QCOMPARE(contents(db_name).keys(), QStringList{"b.txt"});
    }
}

void TestHelperSandbox::kernel_without_landlock_is_told_once_data()
{
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<int>("notes");
    QTest::newRow("kernel without Landlock") << "without-landlock" << 1;
    QTest::newRow("kernel as it is") << "" << (orv::sandbox::landlock_abi() > 0 ? 0 : 1);
}

void TestHelperSandbox::kernel_without_landlock_is_told_once()
{
    // Where the kernel has no Landlock the filter alone confines the helper:
    // the program says so on standard error, once however many helpers and
    // runs it starts, and reads its PDFs all the same.
    QFETCH(QString, kernel);
    QFETCH(int, notes);
    for (int i = 0; i < 3; ++i)
        write_file(folder + QStringLiteral("/%1.pdf").arg(i), orv::test::make_pdf({QString::number(i)}));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORV_EXTRACT_TEST_SANDBOX", kernel);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationDirPath() + "/index_child",
                {folder, db_name, hostile_helper_path(), "2"});
    QVERIFY(child.waitForFinished(120'000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).split(u'\n').filter(u"F "),
             (QStringList{"F 3 0 0", "F 3 0 0"}));
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    QCOMPARE(errors.count(kLandlockNote), notes);
}

QTEST_MAIN(TestHelperSandbox)
#include "test_helper_sandbox.moc"
