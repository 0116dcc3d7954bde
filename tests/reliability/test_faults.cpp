// SPDX-License-Identifier: GPL-3.0-or-later
// Faults from outside in the real window: a full disk and a database locked
// by another program. Each ends in a German message, the window stays usable
// and nothing committed before is lost.
#include "indexing/indexer_thread.h"
#include "store/sqlite.h"
#include "support/test_support.h"
#include "ui/modal_answerer.h"
#include "ui/orv_window.h"
#include "ui/window_probe.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <csignal>
#include <sys/resource.h>

#include <memory>

using orv::test::button;
using orv::test::child;
using orv::test::ModalAnswerer;
using orv::test::query_rows;
using orv::test::status;
using orv::test::TempHome;
using orv::test::UrlCatcher;

namespace {

// Counts the indexed files below a folder. Comparing a prefix of equal length, where LIKE would
// treat % and _ as wildcards, takes the path literally. The added slash keeps a sibling out: for
// "/t/gross", "/t/gross2/a.txt" does not count.
int documents_below(const QString &db, const QString &folder)
{
    return query_rows(db, "SELECT count(*) FROM documents WHERE substr(path, 1, length(?1)) = ?1",
                      {folder + u'/'})
        .value(0)
        .toInt();
}

// Limits the size of every file this process writes, as a full disk would,
// for its lifetime. SIGXFSZ is ignored so a write past the limit fails with
// an error instead of ending the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        // Ignored before the limit drops: the default action of SIGXFSZ would end the test at the
        // first write past it.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Lowers the soft limit and keeps the hard one, since an unprivileged process may raise
        // its soft limit again no further than the hard one.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The reverse order of the constructor: the limit is lifted while the signal is still
        // ignored, so no write in between can end the process.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void full_disk_fails_the_run_and_keeps_what_was_committed();
    void locked_database_data();
    void locked_database();

private:
    // Pointers, because one test object serves every test function and data row; init() builds a
    // fresh set for each and cleanup() takes it down.
    std::unique_ptr<TempHome> home;
    std::unique_ptr<QTemporaryDir> tree;
    std::unique_ptr<ModalAnswerer> modal;
    std::unique_ptr<OrvWindow> window;
    QString kept; // a folder indexed before the fault

    bool wait_idle(int ms = 60000) { return orv::test::wait_idle(*window, ms); }
};

// Runs before each test function and each data row, so all of them start from 20 committed files
// in `kept`, a listed folder and an idle window.
void TestFaults::init()
{
    home = std::make_unique<TempHome>();
    tree = std::make_unique<QTemporaryDir>();
    modal = std::make_unique<ModalAnswerer>();
    window = std::make_unique<OrvWindow>();
    window->show();
    kept = tree->path() + QStringLiteral("/bleibt");
    for (int i = 0; i < 20; ++i)
        orv::test::write_file(QStringLiteral("%1/k%2.txt").arg(kept).arg(i), "Vertrag Miete Wohnung");
    QVERIFY(window->store().add_folder(kept));
    // The folder went straight into the store, so the window has to read the list again to show
    // it; the removal case later selects it as row 0.
    window->load_saved_folders();
    window->start_indexing(kept);
    QVERIFY(wait_idle());
    // The tests count the boxes in seen() from zero, so whatever the first run showed must not
    // remain.
    modal->clear();
}

// Takes things down in the reverse order of init(), so the window goes while its home and the
// folders it indexed still exist.
void TestFaults::cleanup()
{
    window.reset();
    modal.reset();
    tree.reset();
    home.reset();
}

void TestFaults::full_disk_fails_the_run_and_keeps_what_was_committed()
{
    const QString big = tree->path() + QStringLiteral("/gross");
    // Eight files of 512 KiB make 4 MiB of text, sixteen times the 256 KiB of growth allowed
    // below. Each has its own letter, 'a' to 'h'.
    for (int i = 0; i < 8; ++i)
        orv::test::write_file(QStringLiteral("%1/b%2.txt").arg(big).arg(i),
                              QByteArray("Bericht ") + QByteArray(512 * 1024, 'a' + i));
    const QString db = window->store().db_name;
    {
        // Measured from the present size, so the database can still grow a little before writes
        // fail. The limit holds for the whole process, the indexing thread included, and the block
        // keeps it until the run has ended.
        FileSizeLimit limit(QFileInfo(db).size() + 256 * 1024);
        window->start_indexing(big);
        QVERIFY(wait_idle());
    }
    QVERIFY2(status(*window).startsWith(QStringLiteral("Scan fehlgeschlagen: ")),
             qPrintable(status(*window)));
    QCOMPARE(modal->seen().size(), 1);
    QCOMPARE(modal->seen()[0].icon, QMessageBox::Warning);
    // In German, with what to do; SQLite's words only as the detail at the end.
    const QString told = modal->seen()[0].text;
    QVERIFY2(told.contains(QStringLiteral("Die Indexdatei %1 hat die größte Dateigröße erreicht, die das "
                                          "System erlaubt. Entfernen Sie Ordner")
                               .arg(db)) &&
                 told.endsWith(QStringLiteral("(SQLite: disk I/O error)")),
             qPrintable(told));
    QCOMPARE(query_rows(db, "PRAGMA integrity_check"), QStringList{QStringLiteral("ok")});
    QCOMPARE(documents_below(db, kept), 20);
    // The failed run left no row behind, which is why the next one reports all eight files as new.
    QCOMPARE(documents_below(db, big), 0);

    // With space again, the next run succeeds.
    modal->clear();
    window->start_indexing(big);
    QVERIFY(wait_idle());
    QCOMPARE(status(*window),
             QStringLiteral("Fertig. 8 neu, 0 geändert, 0 entfernt, 0 unverändert, 0 übersprungen."));
    QCOMPARE(documents_below(db, big), 8);
    QCOMPARE(documents_below(db, kept), 20);
}

void TestFaults::locked_database_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("lock");
    // Whether the action has to report the lock; false means it must succeed despite it.
    QTest::addColumn<bool>("fails");
    // A writer's reserved lock leaves readers alone; an exclusive lock does not.
    QTest::newRow("search, write transaction") << "search" << QByteArray("BEGIN IMMEDIATE") << false;
    QTest::newRow("search, exclusive lock") << "search" << QByteArray("BEGIN EXCLUSIVE") << true;
    QTest::newRow("remove, write transaction") << "remove" << QByteArray("BEGIN IMMEDIATE") << true;
    QTest::newRow("run, write transaction") << "run" << QByteArray("BEGIN IMMEDIATE") << true;
}

void TestFaults::locked_database()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, lock);
    QFETCH(bool, fails);

    const QString db = window->store().db_name;
    auto *browser = child<QTextBrowser>(*window, "result_browser");
    browser->setHtml(QStringLiteral("<p>vorher</p>"));
    // SQLite locks connections against each other even within one process, so this one stands in
    // for another program. It holds its lock until the ROLLBACK below.
    orv::sql::Connection other(db);
    other.exec(lock.constData());

    QElapsedTimer clock;
    clock.start();
    if (action == u"search") {
        child<QLineEdit>(*window, "input_search")->setText(QStringLiteral("Vertrag"));
        QTest::keyClick(child<QLineEdit>(*window, "input_search"), Qt::Key_Return);
        // Waits well past the 7 seconds allowed below, so a slow answer is reported with its time
        // and not as a bare timeout.
        QVERIFY(orv::test::wait_searched(*window, 20000));
        if (fails) {
            QVERIFY2(status(*window).startsWith(QStringLiteral("Suche fehlgeschlagen: ")),
                     qPrintable(status(*window)));
            // A failed search leaves the earlier page in place.
            QCOMPARE(browser->toPlainText(), QStringLiteral("vorher"));
        } else {
            QCOMPARE(status(*window), QStringLiteral("20 relevante Treffer."));
        }
    } else if (action == u"remove") {
        auto *list = child<QListWidget>(*window, "folder_list");
        list->setCurrentRow(0);
        // Queued before the click, because the confirmation box opens during it. That box becomes
        // seen()[0] and the warning about the lock seen()[1].
        modal->answer_box(QMessageBox::Yes);
        for (QPushButton *b : window->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral(" - Entfernen"))
                b->click();
        QVERIFY(wait_idle());
        QCOMPARE(modal->seen().size(), 2);
        QCOMPARE(modal->seen()[1].icon, QMessageBox::Warning);
        // A removal that failed must not take the folder off the list.
        QCOMPARE(list->count(), 1);
    } else {
        window->start_indexing(kept);
        QVERIFY(wait_idle(20000));
        QVERIFY2(status(*window).startsWith(QStringLiteral("Scan fehlgeschlagen: ")),
                 qPrintable(status(*window)));
        QCOMPARE(modal->seen().last().icon, QMessageBox::Warning);
    }
    if (fails) {
        // A failed search reports in the status line, the other two actions in a box, so the last
        // box is read just for those.
        const QString told = action == u"search" ? status(*window) : modal->seen().last().text;
        QVERIFY2(told.contains(QStringLiteral("Der Index ist gerade gesperrt")) &&
                     told.endsWith(QStringLiteral("(SQLite: database is locked)")),
                 qPrintable(told));
    }
    // Taken while the lock is still held, so it covers any waiting for the lock as well as the
    // answer.
    const qint64 took = clock.elapsed();
    QVERIFY2(took < 7000, qPrintable(QStringLiteral("took %1 ms").arg(took)));
    qInfo().noquote() << action << lock << "answered after" << took << "ms";

    // Released before the checks, as an exclusive lock would keep them from reading too.
    other.exec("ROLLBACK");
    // Nothing was lost, and the window works again.
    QCOMPARE(documents_below(db, kept), 20);
    QCOMPARE(window->store().get_folders(), QStringList{kept});
    child<QLineEdit>(*window, "input_search")->setText(QStringLiteral("Vertrag"));
    QTest::keyClick(child<QLineEdit>(*window, "input_search"), Qt::Key_Return);
    QVERIFY(orv::test::wait_searched(*window));
    QCOMPARE(status(*window), QStringLiteral("20 relevante Treffer."));
}

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
