// SPDX-License-Identifier: GPL-3.0-or-later
// The window never waits for a search: it runs on a thread of its own, a new
// query or Escape stops it, and only the latest query's result is shown.
#include "store/sqlite.h"
#include "support/test_support.h"
#include "ui/orv_window.h"
#include "ui/window_probe.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <memory>
#include <random>

using orv::test::child;
using orv::test::status;
using orv::test::TempHome;

namespace {

// Enough long documents that a query of two common words, whose 200 most
// relevant rows are scored, keeps the search busy for a while.
void fill(const QString &db_name)
{
    const char *const words[] = {"Vertrag", "Rechnung", "Mieter", "Zahlung", "Frist", "Kündigung",
                                 "Betrag",  "Konto",    "Datum",  "Anlage",  "Seite", "Vermieter"};
    std::mt19937 rng(7);
    orv::sql::Connection db(db_name);
    db.exec("BEGIN");
    orv::sql::Statement insert(db, "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)");
    for (int i = 0; i < 1500; ++i) {
        QString text;
        while (text.size() < 6000)
            text += QString::fromUtf8(words[rng() % std::size(words)]) + u' ';
        const QString name = QStringLiteral("brief%1.txt").arg(i);
        insert.reset();
        insert.bind(1, name);
        insert.bind(2, QStringLiteral("/d/") + name);
        insert.bind(3, text);
        orv::sql::run_to_end(insert);
    }
    db.exec("COMMIT");
}

// The longest time between two ticks of a 5 ms timer that both saw a search
// running.
class StallMeter : public QObject
{
public:
    explicit StallMeter(const OrvWindow &window) : window_(window)
    {
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(5);
        clock_.start();
    }
    qint64 longest_ms = 0;
    int ticks_while_searching = 0;

private:
    void tick()
    {
        const qint64 now = clock_.elapsed();
        const bool searching = window_.is_searching();
        if (searching && last_searching_)
            longest_ms = std::max(longest_ms, now - last_);
        if (searching)
            ++ticks_while_searching;
        last_ = now;
        last_searching_ = searching;
    }

    const OrvWindow &window_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    bool last_searching_ = false;
};

} // namespace

class TestSearchResponsive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void superseded_and_cancelled_searches();

private:
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<OrvWindow> window_;
};

void TestSearchResponsive::initTestCase()
{
    home_ = std::make_unique<TempHome>();
    window_ = std::make_unique<OrvWindow>();
    fill(window_->store().db_name);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestSearchResponsive::cleanupTestCase()
{
    window_.reset();
    home_.reset();
}

void TestSearchResponsive::superseded_and_cancelled_searches()
{
    OrvWindow &window = *window_;
    auto *input = child<QLineEdit>(window, "input_search");
    auto *browser = child<QTextBrowser>(window, "result_browser");
    browser->setHtml(QStringLiteral("<p>vorher</p>"));
    int pages = 0;
    connect(browser, &QTextBrowser::textChanged, this, [&] { ++pages; });
    StallMeter meter(window);

    // Another connection's exclusive lock, as an indexing run holds it once
    // its transaction outgrows the page cache, keeps every search waiting.
    auto writer = std::make_unique<orv::sql::Connection>(window.store().db_name);
    writer->exec("BEGIN EXCLUSIVE");

    // Escape stops a waiting search, and the page says so instead of
    // showing the earlier hits as its answer.
    input->setText(QStringLiteral("Vertarg Rechnugn"));
    QTest::keyClick(input, Qt::Key_Return);
    QCOMPARE(status(window), QStringLiteral("Suche läuft..."));
    QVERIFY(window.is_searching());
    QTest::qWait(100);
    QTest::keyClick(input, Qt::Key_Escape);
    QCOMPARE(status(window), QStringLiteral("Suche abgebrochen."));
    QVERIFY(!window.is_searching());
    QTest::qWait(300);
    QCOMPARE(pages, 1);
    QVERIFY2(browser->toPlainText().startsWith(QStringLiteral("Suche abgebrochen.")),
             qPrintable(browser->toPlainText()));
    pages = 0;

    // A waiting query, superseded by another one and then by a third that
    // runs once the lock is gone: only the last is shown, once.
    input->setText(QStringLiteral("Mietre Zahlnug"));
    QTest::keyClick(input, Qt::Key_Return);
    QTest::qWait(50);
    input->setText(QStringLiteral("Kündgiung"));
    QTest::keyClick(input, Qt::Key_Return);
    QTest::qWait(50);
    input->setText(QStringLiteral("Vertrag Frist"));
    QTest::keyClick(input, Qt::Key_Return);
    QTest::qWait(100);
    QCOMPARE(pages, 0);
    writer.reset();
    QVERIFY(orv::test::wait_searched(window));
    QCOMPARE(pages, 1);
    QCOMPARE(status(window), QStringLiteral("50 relevante Treffer."));

    // The same query as the window's store gives it.
    const QList<SearchHit> hits = window.store().search(QStringLiteral("Vertrag Frist"));
    QCOMPARE(hits.size(), 50);
    QCOMPARE(browser->toPlainText().left(hits.first().filename.size()), hits.first().filename);
    QVERIFY(browser->toPlainText().contains(hits.last().path));

    // A query longer than 200 characters is searched cut, and the status
    // line says so.
    input->setText(QStringLiteral("Vertrag ") + QString(300, u'x'));
    QTest::keyClick(input, Qt::Key_Return);
    QVERIFY(orv::test::wait_searched(window));
    QVERIFY2(status(window).endsWith(QStringLiteral(" relevante Treffer. Gesucht wurde nach den ersten 200 "
                                                    "Zeichen der Eingabe.")),
             qPrintable(status(window)));

    QVERIFY2(meter.ticks_while_searching > 10, qPrintable(QString::number(meter.ticks_while_searching)));
    QVERIFY2(meter.longest_ms < 50, qPrintable(QStringLiteral("stalled %1 ms").arg(meter.longest_ms)));
}

QTEST_MAIN(TestSearchResponsive)
#include "test_search_responsive.moc"
