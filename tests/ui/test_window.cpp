// SPDX-License-Identifier: GPL-3.0-or-later
// The window as it comes up: widgets, texts, styles, the folder list, and a
// start-up that cannot open its database.
#include "store/database_handler.h"
#include "support/test_support.h"
#include "ui/orv_window.h"
#include "ui/path_item_delegate.h"
#include "ui/startup.h"
#include "ui/window_probe.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

using orv::test::button;
using orv::test::child;
using orv::test::status;
using orv::test::TempHome;
using orv::test::UrlCatcher;

// Compares the window built on a fresh temporary home with fixed German texts, sizes and styles.
// Every test makes its own home before anything opens the database, and the class has no fields,
// so nothing carries over from one test to the next. The folder tests first register paths through
// a DatabaseHandler, which is gone before the window reads the same database. The last test runs
// the whole start-up on a data folder spoiled beforehand, once for each row of its data function,
// and answers the message box from a timer.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void widget_tree_and_initial_state();
    void folder_list_in_path_order_with_tool_tips();
    void long_folder_paths_are_elided_in_the_middle();
    void startup_failure_shows_message_and_exits_non_zero_data();
    void startup_failure_shows_message_and_exits_non_zero();
};

namespace {} // namespace

void TestWindow::widget_tree_and_initial_state()
{
    // Declared before the window, so it is destroyed after it: the window still has its home while
    // it closes.
    TempHome home;
    OrvWindow window;
    window.show();
    // isVisible() is true only when all parents are shown too, so the visibility checks below need
    // the window on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.windowTitle(), QStringLiteral("ORV Text Search v3.0 (Fuzzy)"));
    // Holds only where the screen has room for this size and the frame; on a smaller one the
    // window takes less.
    QCOMPARE(window.size(), QSize(1000, 700));

    auto *splitter = window.centralWidget()->findChild<QSplitter *>();
    QVERIFY(splitter);
    QCOMPARE(splitter->orientation(), Qt::Horizontal);
    QCOMPARE(splitter->count(), 2);
    auto *left = qobject_cast<QFrame *>(splitter->widget(0));
    QVERIFY(left);
    // Equal minimum and maximum widths fix the panel at 250, so the splitter cannot resize it.
    QCOMPARE(left->minimumWidth(), 250);
    QCOMPARE(left->maximumWidth(), 250);
    QCOMPARE(left->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    // Compares the exact class name, where a qobject_cast would let a subclass through as well.
    QCOMPARE(splitter->widget(1)->metaObject()->className(), "QWidget");

    // Looked up without a name, so it relies on the heading being the first label found in the
    // panel.
    auto *heading = left->findChild<QLabel *>();
    QCOMPARE(heading->text(), QStringLiteral("📂 Meine Ordner"));
    QCOMPARE(heading->styleSheet(), QStringLiteral("font-weight: bold; font-size: 14px;"));

    auto *folders = child<QListWidget>(window, "folder_list");
    QCOMPARE(folders->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(folders->count(), 0);
    QVERIFY(folders->isEnabled());

    // Order in the left panel, top to bottom, with the stretch before rescan.
    auto *layout = qobject_cast<QVBoxLayout *>(left->layout());
    // The stretch counts as an item: it takes index 4 and has no widget, which puts the last two
    // buttons at 5 and 6.
    QCOMPARE(layout->count(), 7);
    QCOMPARE(layout->itemAt(2)->widget(), button(window, QStringLiteral(" + Hinzufügen")));
    QCOMPARE(layout->itemAt(3)->widget(), button(window, QStringLiteral(" - Entfernen")));
    QVERIFY(layout->itemAt(4)->spacerItem());
    auto *rescan = child<QPushButton>(window, "btn_rescan");
    auto *cancel = child<QPushButton>(window, "btn_cancel");
    QCOMPARE(layout->itemAt(5)->widget(), rescan);
    QCOMPARE(layout->itemAt(6)->widget(), cancel);
    QCOMPARE(rescan->text(), QStringLiteral(" ↻ Neu scannen"));
    QVERIFY(rescan->isVisible());
    QCOMPARE(cancel->text(), QStringLiteral("🛑 Abbrechen"));
    QCOMPARE(cancel->styleSheet(),
             QStringLiteral("background-color: #ffcccc; color: #cc0000; font-weight: bold;"));
    // The rescan button in the same panel is visible, so this one is hidden itself and not merely
    // through its parent.
    QVERIFY(!cancel->isVisible());

    auto *input = child<QLineEdit>(window, "input_search");
    QCOMPARE(input->placeholderText(), QStringLiteral("Suchbegriff... (Fuzzy aktiv)"));
    QCOMPARE(input->styleSheet(), QStringLiteral("padding: 8px; font-size: 14px;"));
    QVERIFY(input->isEnabled());
    // The keyboard focus starts where a user types first.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // focusWidget() is null while no window of the application is active, hence the wait before
    // it.
    QCOMPARE(QApplication::focusWidget(), input);
    auto *search = button(window, QStringLiteral("Suchen"));
    QCOMPARE(search->minimumWidth(), 100);
    QCOMPARE(search->maximumWidth(), 100);

    auto *status = child<QLabel>(window, "lbl_status");
    QCOMPARE(status->text(), QStringLiteral("Bereit."));
    QCOMPARE(status->styleSheet(), QStringLiteral("color: #666;"));
    QVERIFY(!child<QProgressBar>(window, "progress_bar")->isVisible());

    auto *browser = child<QTextBrowser>(window, "result_browser");
    QCOMPARE(browser->styleSheet(), QStringLiteral("background-color: white; border: 1px solid #ccc;"));
    // With both off, a click on a link only emits a signal; otherwise the browser would try to
    // load the target itself and replace the page.
    QVERIFY(!browser->openExternalLinks());
    QVERIFY(!browser->openLinks());
    // With no folder yet, the page says how to add one.
    QCOMPARE(browser->toPlainText(),
             QStringLiteral("Noch kein Ordner registriert.\nFügen Sie links mit „+ Hinzufügen“ einen Ordner "
                            "hinzu; seine Dateien werden dann gelesen und sind hier zu finden."));
}

void TestWindow::folder_list_in_path_order_with_tool_tips()
{
    TempHome home;
    {
        DatabaseHandler db;
        // Added in an order other than the expected one, so a list in order of insertion would
        // fail. Nothing here creates these directories.
        for (const char *path : {"/b", "/a/x", "/A"})
            QVERIFY(db.add_folder(QString::fromUtf8(path)));
    }
    // Not shown, and no event loop runs before the list is read: the constructor itself has to
    // fill it.
    OrvWindow window;
    auto *folders = child<QListWidget>(window, "folder_list");
    QStringList texts, tips;
    for (int i = 0; i < folders->count(); ++i) {
        texts << folders->item(i)->text();
        tips << folders->item(i)->toolTip();
    }
    const QStringList expected{QStringLiteral("/A"), QStringLiteral("/a/x"), QStringLiteral("/b")};
    QCOMPARE(texts, expected);
    QCOMPARE(tips, expected);
}

void TestWindow::long_folder_paths_are_elided_in_the_middle()
{
    TempHome home;
    // Two folders that differ only at the end, far beyond the list's width.
    const QString common = QStringLiteral("/home/anna/Dokumente/") + QStringLiteral("Archiv/").repeated(30);
    // In the order the list is expected to show them, because the loop below compares item i with
    // paths[i].
    const QStringList paths{common + QStringLiteral("Rechnungen 2023"),
                            common + QStringLiteral("Rechnungen 2024"), QStringLiteral("/kurz")};
    {
        DatabaseHandler db;
        for (const QString &path : paths)
            QVERIFY(db.add_folder(path));
    }
    OrvWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *folders = child<QListWidget>(window, "folder_list");
    // Null if the list uses another delegate; the shortened text can only be asked of this one.
    auto *delegate = qobject_cast<PathItemDelegate *>(folders->itemDelegate());
    QVERIFY(delegate);

    QStringList shown;
    for (int i = 0; i < folders->count(); ++i) {
        QListWidgetItem *item = folders->item(i);
        // What the handlers read back, and the tool tip, stay the whole path.
        QCOMPARE(item->text(), paths[i]);
        QCOMPARE(item->toolTip(), paths[i]);
        const QString text = delegate->shown_text(folders->model()->index(i, 0));
        shown << text;
        // Measured in the list's own font against the width left inside its frame.
        QVERIFY2(folders->fontMetrics().horizontalAdvance(text) <= folders->viewport()->width(),
                 qPrintable(text));
    }
    // The beginning and the end stay visible: the two long folders can be
    // told apart.
    for (int i = 0; i < 2; ++i) {
        // U+2026 is the ellipsis. The last 15 characters are the whole final folder name,
        // "Rechnungen 2023" or "Rechnungen 2024", so the year has to survive the shortening.
        QVERIFY2(shown[i].startsWith(QStringLiteral("/home/anna/")) && shown[i].contains(QChar(0x2026)) &&
                     shown[i].endsWith(paths[i].right(15)),
                 qPrintable(shown[i]));
    }
    QVERIFY(shown[0] != shown[1]);
    QCOMPARE(shown[2], QStringLiteral("/kurz"));
    QVERIFY(!folders->horizontalScrollBar()->isVisible());
}

void TestWindow::startup_failure_shows_message_and_exits_non_zero_data()
{
    // Selects how the test spoils the data folder. The second column is a part of the expected
    // message, with %1 standing for the temporary home, known only once the test runs.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("told");
    QTest::newRow("no data folder")
        << "no data folder"
        << "Der Datenordner %1/.local/share/ORV_Search kann nicht angelegt werden. "
           "Prüfen Sie,";
    QTest::newRow("not a database") << "not a database"
                                    << "Die Datei %1/.local/share/ORV_Search/orv_index.db ist kein Index "
                                       "dieses Programms. Schließen Sie das Programm";
    // Its fault, "folder", matches neither comparison in the test and so reaches the final else.
    QTest::newRow("a folder in its place")
        << "folder"
        << "Die Indexdatei %1/.local/share/ORV_Search/orv_index.db kann nicht geöffnet werden. "
           "Prüfen Sie,";
}

void TestWindow::startup_failure_shows_message_and_exits_non_zero()
{
    QFETCH(QString, fault);
    QFETCH(QString, told);
    TempHome home;
    const QString db_name = home.path() + QStringLiteral("/.local/share/ORV_Search/orv_index.db");
    // A plain file at .local keeps any directory from being made below it; 8192 times 'x' lacks
    // the header an SQLite file starts with; a directory at the database's path cannot be opened
    // as a file.
    if (fault == u"no data folder")
        orv::test::write_file(home.path() + QStringLiteral("/.local"), "a file where a directory must go");
    else if (fault == u"not a database")
        orv::test::write_file(db_name, QByteArray(8192, 'x'));
    else
        QVERIFY(QDir().mkpath(db_name));

    QString box_text;
    QTimer answer;
    // The message box blocks run_program in an event loop of its own, where this timer still
    // fires. Ticks without a message box do nothing; one that finds it keeps the text and closes
    // it.
    connect(&answer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            box_text = box->text();
            box->accept();
        }
    });
    // Has to run before the call below, which would otherwise wait for an answer forever.
    answer.start(20);
    const int code = orv::run_program(*qApp);
    QCOMPARE(code, 1);
    QVERIFY2(box_text.startsWith(QStringLiteral("Die Datenbank kann nicht geöffnet werden.")),
             qPrintable(box_text));
    QVERIFY(box_text.contains(db_name));
    // What went wrong and what to do, in German.
    QVERIFY2(box_text.contains(told.arg(home.path())), qPrintable(box_text));

    // The start-up installed Qt's German texts before anything was shown.
    QMessageBox question;
    // Never shown, only read for its button texts. It must be made after run_program, since the
    // translation has to be installed when the buttons get their texts.
    question.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // The '&' marking the keyboard shortcut is removed, as its place is not what is tested.
    QCOMPARE(question.button(QMessageBox::Yes)->text().remove(u'&'), QStringLiteral("Ja"));
    QCOMPARE(question.button(QMessageBox::No)->text().remove(u'&'), QStringLiteral("Nein"));
}

// Creates the one QApplication of the process, which the start-up test hands to run_program as
// qApp.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
