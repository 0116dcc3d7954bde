// SPDX-License-Identifier: GPL-3.0-or-later
// The folder buttons and the control of indexing runs, driven in the real
// window with real folders and a real database.
#include "indexing/indexer_thread.h"
#include "store/sqlite.h"
#include "support/pdf_maker.h"
#include "support/test_support.h"
#include "ui/elided_label.h"
#include "ui/modal_answerer.h"
#include "ui/orv_window.h"
#include "ui/startup.h"
#include "ui/unread_files_dialog.h"
#include "ui/window_probe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolTip>
#include <QTreeWidget>

#include <memory>

using orv::test::button;
using orv::test::child;
using orv::test::HelperFaults;
using orv::test::ModalAnswerer;
using orv::test::query_rows;
using orv::test::status;
using orv::test::TempHome;
using orv::test::UrlCatcher;
using orv::test::write_lock_held;
using orv::test::write_slow_folder;

namespace {

// Returns the folder rows from top to bottom. Tests compare the result with a complete
// QStringList, so a wrong order or an extra row fails them as surely as a missing one.
QStringList listed(QWidget &window)
{
    auto *list = child<QListWidget>(window, "folder_list");
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// The whole text of a row must equal `path`. When none does, the test is marked as failed, but
// QVERIFY returns from this helper alone, so the caller runs on with the old selection.
void select_folder(QWidget &window, const QString &path)
{
    auto *list = child<QListWidget>(window, "folder_list");
    const auto items = list->findItems(path, Qt::MatchExactly);
    QVERIFY(!items.isEmpty());
    list->setCurrentItem(items.first());
}

// A folder of `count` small text files named f0000.txt ...
void fill_folder(const QString &dir, int count, const QByteArray &text = "Inhalt einer Datei")
{
    // The index is printed in base 10, four places wide and filled with zeros, so i = 42 gives
    // f0042.txt.
    for (int i = 0; i < count; ++i)
        orv::test::write_file(QStringLiteral("%1/f%2.txt").arg(dir).arg(i, 4, 10, QLatin1Char('0')), text);
}

// Counts the documents below a folder, those in its subfolders included. The added slash keeps
// neighbours out: for "/t/docs" the prefix is "/t/docs/", which "/t/docs2/a.txt" does not start
// with. Comparing with substr instead of LIKE means that a "_" or "%" in a path is no wildcard. An
// empty result gives 0.
int document_count(const QString &db_name, const QString &folder)
{
    return query_rows(db_name, "SELECT count(*) FROM documents WHERE substr(path, 1, length(?1)) = ?1",
                      {folder + QLatin1Char('/')})
        .value(0)
        .toInt();
}

// The widest the watched window has been since the watch began.
class WidthWatch : public QObject
{
public:
    // The width at the start counts as the first maximum, so `widest` has a meaning before the
    // first resize. Qt drops the filter when this object is destroyed, so a watch on the stack may
    // end before its window.
    explicit WidthWatch(QWidget &window) : widest(window.width()) { window.installEventFilter(this); }
    int widest;

protected:
    // A resize event arrives after the new geometry is set, so width() is already the new width
    // here. The maximum is kept, so a window that grows and shrinks back is still caught.
    // Returning false lets the window handle the event as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            widest = qMax(widest, static_cast<QWidget *>(watched)->width());
        return false;
    }
};

// Lets every pending layout request travel up to the window, one level of
// widgets a round, so that a size change a text asked for has happened.
void settle_layouts()
{
    // A null receiver means the pending layout requests of every object. Handling them can resize
    // widgets and post new requests to their parents, which the next round picks up; ten rounds
    // thus cover ten levels of nesting.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test function and each
// data row, so tests share no window, folder or list of seen dialogs. Private slots count as
// tests, while the plain private members below do not. A slot whose name ends in _data supplies
// the rows for the test of the same name.
class TestFolderActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancelled_dialog_changes_nothing();
    void new_folder_is_listed_and_indexed();
    void duplicate_folder_warns_and_starts_no_run();
    void removal_asks_first();
    void rescan_without_selection_informs();
    void keyboard_presses_buttons_and_finds_the_search_field();
    void unread_files_are_listed_with_their_reason();
    void busy_state_during_a_run();
    void cancel_during_a_run();
    void cancel_when_idle_does_nothing();
    void failing_run_is_never_reported_as_done();
    void folder_added_during_a_run_waits_for_it();
    void removing_the_folder_being_indexed_stops_the_run_first();
    void failing_removal_warns_and_keeps_the_list_truthful();
    void closing_during_a_run_commits_and_returns();
    void closing_in_a_never_ending_pdf_returns_at_once();
    void missing_helper_is_told_in_the_final_box();
    void many_runs_release_their_workers();
    void long_texts_keep_the_window_size();
    void standard_dialogs_speak_german_data();
    void standard_dialogs_speak_german();

private:
    // These four live for one test. init() creates them in this order and cleanup() releases them
    // in reverse, so that the window is gone before the things it works with.
    std::unique_ptr<TempHome> home;
    std::unique_ptr<QTemporaryDir> tree;
    std::unique_ptr<ModalAnswerer> modal;
    std::unique_ptr<OrvWindow> window;

    // Builds a path and creates nothing. Some removal tests register such a path without a folder
    // on disk, as they need just the entry.
    QString folder(const QString &name) const { return tree->path() + QLatin1Char('/') + name; }
    // Waits until the window is idle again and the run's box was answered.
    bool wait_idle(int timeout_ms = 60000) { return orv::test::wait_idle(*window, timeout_ms); }
};

// Runs before the first window exists. The German button names checked later, such as "Nein" as
// the default button and "Abbrechen" in Qt's folder dialog, depend on it.
void TestFolderActions::initTestCase()
{
    // As the program's start-up does.
    QVERIFY(orv::install_german_translations(*qApp));
}

// The home comes first, so that the window is constructed with it in place, and the answerer
// before the window, so that it is ready for any dialog. Waiting for exposure matters to the tests
// that check visibility, focus or size.
void TestFolderActions::init()
{
    home = std::make_unique<TempHome>();
    tree = std::make_unique<QTemporaryDir>();
    modal = std::make_unique<ModalAnswerer>();
    window = std::make_unique<OrvWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

// The closing tests have already reset the window themselves; a second reset() of an empty pointer
// does nothing.
void TestFolderActions::cleanup()
{
    window.reset();
    modal.reset();
    tree.reset();
    home.reset();
}

void TestFolderActions::cancelled_dialog_changes_nothing()
{
    // The empty path stands for a cancelled dialog. It has to be set before the click, because the
    // modal dialog is opened and answered while click() is still running.
    modal->answer_directory(QString());
    button(*window, QStringLiteral(" + Hinzufügen"))->click();
    QCOMPARE(modal->seen().size(), 1);
    QCOMPARE(modal->seen()[0].kind, QStringLiteral("dir"));
    QCOMPARE(modal->seen()[0].title, QStringLiteral("Ordner wählen"));
    QVERIFY(listed(*window).isEmpty());
    QVERIFY(!window->current_worker());
    QCOMPARE(status(*window), QStringLiteral("Bereit."));
}

void TestFolderActions::new_folder_is_listed_and_indexed()
{
    const QString docs = folder(QStringLiteral("Briefe"));
    fill_folder(docs, 12);
    // Files of a type that is not read are counted as skipped and get no document row. Hence 12
    // texts and 3 pictures give "12 neu" and "3 übersprungen" below, and a document count of 12.
    for (int i = 0; i < 3; ++i)
        orv::test::write_file(QStringLiteral("%1/bild%2.jpg").arg(docs).arg(i), "\xff\xd8\xff");
    // Registered before the new folder but expected after it in the list, which shows that the
    // rows are ordered by path and not by the time of adding.
    QVERIFY(window->store().add_folder(QStringLiteral("/zzz")));
    window->load_saved_folders();

    modal->answer_directory(docs);
    button(*window, QStringLiteral(" + Hinzufügen"))->click();
    // The run starts at once.
    QVERIFY(window->current_worker());
    QCOMPARE(window->current_worker()->folder_path, docs);
    QVERIFY(wait_idle());

    QCOMPARE(listed(*window), (QStringList{docs, QStringLiteral("/zzz")}));
    QCOMPARE(status(*window),
             QStringLiteral("Fertig. 12 neu, 0 geändert, 0 entfernt, 0 unverändert, 3 übersprungen."));
    // Entry 0 is the folder dialog and entry 1 the final box. The exact size also proves that no
    // further box came up on the way.
    QCOMPARE(modal->seen().size(), 2);
    QCOMPARE(modal->seen()[1].title, QStringLiteral("Fertig"));
    QCOMPARE(modal->seen()[1].text,
             QStringLiteral(
                 "Scan abgeschlossen!\n12 neu, 0 geändert, 0 entfernt, 0 unverändert, 3 übersprungen."));
    QCOMPARE(modal->seen()[1].icon, QMessageBox::Information);
    QCOMPARE(document_count(window->store().db_name, docs), 12);
}

void TestFolderActions::duplicate_folder_warns_and_starts_no_run()
{
    const QString docs = folder(QStringLiteral("docs"));
    QVERIFY(QDir().mkpath(docs));
    QVERIFY(window->store().add_folder(docs));
    window->load_saved_folders();

    modal->answer_directory(docs);
    button(*window, QStringLiteral(" + Hinzufügen"))->click();
    // Polled, not compared at once, so the warning may also appear after click() has returned.
    // Entry 0 is again the folder dialog.
    QTRY_COMPARE(modal->seen().size(), 2);
    QCOMPARE(modal->seen()[1].title, QStringLiteral("Info"));
    QCOMPARE(modal->seen()[1].text, QStringLiteral("Ordner ist bereits vorhanden."));
    QCOMPARE(modal->seen()[1].icon, QMessageBox::Warning);
    QVERIFY(!window->current_worker());
    QCOMPARE(listed(*window), QStringList{docs});
}

void TestFolderActions::removal_asks_first()
{
    auto *remove = button(*window, QStringLiteral(" - Entfernen"));
    auto *list = child<QListWidget>(*window, "folder_list");
    // No current item: nothing, not even a question; Delete on the list
    // neither.
    remove->click();
    // Focus and key shortcuts depend on an active window. Without this wait, a Delete that had no
    // effect would prove nothing about the missing selection.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    // Gives a question that is opened late the time to show up before its absence is checked.
    QTest::qWait(50);
    QVERIFY(modal->seen().isEmpty());

    const QString docs = folder(QStringLiteral("docs"));
    fill_folder(docs, 2);
    QVERIFY(window->store().add_folder(docs));
    window->load_saved_folders();
    window->start_indexing(docs);
    QVERIFY(wait_idle());
    // Drops the final box of the indexing run, so that the questions below count from 0.
    modal->clear();
    child<QTextBrowser>(*window, "result_browser")->setHtml(QStringLiteral("<p>alte Treffer</p>"));
    select_folder(*window, docs);

    const QString question = QStringLiteral("Ordner entfernen?\n%1\n\nDie Dateien selbst bleiben auf dem "
                                            "Datenträger; nur ihr Index wird gelöscht.")
                                 .arg(docs);
    modal->answer_box(QMessageBox::No);
    remove->click();
    QCOMPARE(modal->seen().size(), 1);
    QCOMPARE(modal->seen()[0].title, QStringLiteral("Löschen"));
    QCOMPARE(modal->seen()[0].text, question);
    QCOMPARE(listed(*window), QStringList{docs});
    // After "Nein" both halves are checked: the row in the list and the two documents in the
    // index.
    QCOMPARE(document_count(window->store().db_name, docs), 2);

    // Return alone (the default button) keeps the folder.
    remove->click();
    QCOMPARE(modal->seen().size(), 2);
    // No answer was set for this second box, so its default button decides. With "Nein" there, a
    // careless Return cannot delete an index.
    QCOMPARE(modal->seen()[1].default_button, QStringLiteral("Nein"));
    QCOMPARE(listed(*window), QStringList{docs});

    // Delete on the selected folder asks the same question.
    modal->answer_box(QMessageBox::Yes);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    list->setFocus();
    QCOMPARE(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_Delete);
    QTRY_COMPARE(modal->seen().size(), 3);
    QCOMPARE(modal->seen()[2].text, question);
    QTRY_VERIFY(listed(*window).isEmpty());
    // The list entry and the documents go together; a row left behind in the database would still
    // be found by a search.
    QCOMPARE(document_count(window->store().db_name, docs), 0);
    QCOMPARE(status(*window), QStringLiteral("Ordner entfernt."));
    // The old hits are gone; with no folder left, the page says what to do.
    QVERIFY(child<QTextBrowser>(*window, "result_browser")
                ->toPlainText()
                .startsWith(QStringLiteral("Noch kein Ordner registriert.")));
}

void TestFolderActions::rescan_without_selection_informs()
{
    button(*window, QStringLiteral(" ↻ Neu scannen"))->click();
    QCOMPARE(modal->seen().size(), 1);
    QCOMPARE(modal->seen()[0].title, QStringLiteral("Info"));
    QCOMPARE(modal->seen()[0].text, QStringLiteral("Bitte Ordner links auswählen."));
    QCOMPARE(modal->seen()[0].icon, QMessageBox::Information);
    QVERIFY(!window->current_worker());
}

void TestFolderActions::keyboard_presses_buttons_and_finds_the_search_field()
{
    // Called again before each group of keys, because a dialog that was open in between may have
    // taken the activation from the window.
    const auto activate = [&] {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    };
    // Return on a focused button presses it, as Space does.
    QVERIFY(activate());
    auto *rescan = button(*window, QStringLiteral(" ↻ Neu scannen"));
    rescan->setFocus();
    QTest::keyClick(rescan, Qt::Key_Return);
    QTRY_COMPARE(modal->seen().size(), 1);
    QCOMPARE(modal->seen()[0].text, QStringLiteral("Bitte Ordner links auswählen."));

    QVERIFY(activate());
    // Set before the key press, which opens the folder dialog; the empty path cancels it, so no
    // run starts and the rest of the test works on an idle window.
    modal->answer_directory(QString());
    auto *add = button(*window, QStringLiteral(" + Hinzufügen"));
    add->setFocus();
    QTest::keyClick(add, Qt::Key_Return);
    QTRY_COMPARE(modal->seen().size(), 2);
    QCOMPARE(modal->seen()[1].kind, QStringLiteral("dir"));

    // Ctrl+F from anywhere in the window: the search field, its text
    // selected for a new query.
    QVERIFY(activate());
    auto *input = child<QLineEdit>(*window, "input_search");
    // setText() leaves nothing selected, so the selection checked below can come only from Ctrl+F.
    input->setText(QStringLiteral("Miete"));
    auto *list = child<QListWidget>(*window, "folder_list");
    // The focus is moved away from the search field first, otherwise the check that Ctrl+F brings
    // it there would pass without the shortcut.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), input);
    QCOMPARE(input->selectedText(), QStringLiteral("Miete"));
    // Return in the field searches, it presses no button.
    QTest::keyClick(input, Qt::Key_Return);
    QVERIFY(orv::test::wait_searched(*window));
    QCOMPARE(status(*window), QStringLiteral("0 relevante Treffer."));
    // Still the two dialogs from before: a Return that had also pressed a button would have added
    // a third.
    QCOMPARE(modal->seen().size(), 2);
}

namespace {

// What an open list of unread files shows: "heading|path|path" per group.
QStringList groups_shown(UnreadFilesDialog &dialog)
{
    QStringList groups;
    auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("unread_tree"));
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = tree->topLevelItem(i);
        QStringList parts{group->text(0)};
        for (int j = 0; j < group->childCount(); ++j)
            parts << group->child(j)->text(0);
        groups << parts.join(u'|');
    }
    return groups;
}

// Runs `look` on the list of unread files once it is open, then closes it.
QTimer *when_list_opens(QObject *parent, std::function<void(UnreadFilesDialog &)> look)
{
    // The list is modal, so the code that opens it does not return until it is closed. A timer
    // still fires in the dialog's own event loop and can look at it from there. Other modal
    // windows, such as the final box, fail the cast and are left alone until the list appears.
    auto *timer = new QTimer(parent);
    QObject::connect(timer, &QTimer::timeout, parent, [timer, look] {
        if (auto *dialog = qobject_cast<UnreadFilesDialog *>(QApplication::activeModalWidget())) {
            // Stopped before `look` runs, since `look` may process events and would otherwise be
            // entered again. Callers also read the stopped timer as proof that the list was open:
            // if it never opens, isActive() stays true and their QTRY_VERIFY fails.
            timer->stop();
            look(*dialog);
            dialog->reject();
        }
    });
    timer->start(10);
    return timer;
}

} // namespace

void TestFolderActions::unread_files_are_listed_with_their_reason()
{
    const QString docs = folder(QStringLiteral("Briefe"));
    fill_folder(docs, 2);
    orv::test::write_file(docs + QStringLiteral("/bild.jpg"), "\xff\xd8\xff");
    orv::test::write_file(docs + QStringLiteral("/sub/foto.png"), "\x89PNG");
    // Named like a PDF but holding plain text, so it lands in the group for damaged files and not
    // in the one for unsupported types.
    orv::test::write_file(docs + QStringLiteral("/sub/notiz.pdf"), "kein PDF, nur Text");
    const QString unsupported = QStringLiteral("Dieser Dateityp wird nicht gelesen (2)");
    const QString damaged = QStringLiteral("Beschädigt, verschlüsselt oder nicht im Format ihrer Endung (1)");
    // One string per group, in the order shown: heading with its number of files, then the paths.
    // The groups of 2 and 1 add up to the 3 skipped files in the status line.
    const QStringList expected{
        unsupported + u'|' + docs + QStringLiteral("/bild.jpg|") + docs + QStringLiteral("/sub/foto.png"),
        damaged + u'|' + docs + QStringLiteral("/sub/notiz.pdf"),
    };
    QVERIFY(window->store().add_folder(docs));
    window->load_saved_folders();

    // The run's final box offers the list: under "Details" and in a dialog
    // of its own, from which a file's folder opens.
    UrlCatcher desktop;
    QStringList shown;
    // Has to be waiting before the run starts, because the final box and the list it opens are
    // both dealt with inside wait_idle().
    QTimer *looking = when_list_opens(this, [&](UnreadFilesDialog &dialog) {
        shown = groups_shown(dialog);
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("unread_tree"));
        // The first file of the second group is sub/notiz.pdf, so the folder expected to open is
        // docs/sub and not docs itself.
        tree->setCurrentItem(tree->topLevelItem(1)->child(0));
        dialog.findChild<QPushButton *>(QStringLiteral("btn_open_folder"))->click();
    });
    modal->answer_box(QStringLiteral("Nicht gelesene Dateien..."));
    window->start_indexing(docs);
    QVERIFY(wait_idle());
    QTRY_VERIFY(!looking->isActive());
    QVERIFY2(status(*window).endsWith(QStringLiteral(" 3 übersprungen.")), qPrintable(status(*window)));
    QCOMPARE(modal->seen().size(), 1);
    QCOMPARE(modal->seen()[0].title, QStringLiteral("Fertig"));
    // The three-argument arg() fills all places in one pass: %2, the folder, is used three times,
    // and a percent sign inside a path would not be taken for a place.
    QCOMPARE(modal->seen()[0].detailed,
             QStringLiteral("%1:\n%2/bild.jpg\n%2/sub/foto.png\n\n%3:\n%2/sub/notiz.pdf")
                 .arg(unsupported, docs, damaged));
    QCOMPARE(shown, expected);
    QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(docs + QStringLiteral("/sub"))});

    // Later, from the folder list's context menu: the same list, read from
    // the index.
    auto *list = child<QListWidget>(*window, "folder_list");
    // visualItemRect() gives viewport coordinates, the same kind a list view sends with
    // customContextMenuRequested. The signal is emitted by hand below, in place of a right click.
    const QPoint at = list->visualItemRect(list->item(0)).center();
    QTimer menu_answer;
    // An open menu holds up the code that shows it, so it too is answered from a timer. The timer
    // stops before the action is triggered, as the action opens a dialog whose event loop would
    // fire it again.
    connect(&menu_answer, &QTimer::timeout, this, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            menu_answer.stop();
            for (QAction *action : menu->actions())
                if (action->text() == QStringLiteral("Nicht gelesene Dateien..."))
                    action->trigger();
            menu->close();
        }
    });
    menu_answer.start(10);
    // Emptied so that the groups from the first look cannot satisfy the comparison at the end.
    shown.clear();
    looking = when_list_opens(this, [&](UnreadFilesDialog &dialog) {
        shown = groups_shown(dialog);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("unread_heading"))->text(),
                 QStringLiteral("3 Dateien von %1 sind nicht im Index, geordnet nach dem Grund:").arg(docs));
        // Return on a file opens its folder too, and the list stays open.
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("unread_tree"));
        // The first file of the first group is docs/bild.jpg, so this time docs itself opens. The
        // catcher still holds the URL from the final box's list, hence 2 here and 3 after the
        // button.
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        QTest::keyClick(tree, Qt::Key_Return);
        QCOMPARE(desktop.opened.size(), 2);
        QCOMPARE(desktop.opened.last(), QUrl::fromLocalFile(docs));
        QVERIFY(dialog.isVisible());
        // Return on the focused "Ordner öffnen" presses it.
        auto *open = dialog.findChild<QPushButton *>(QStringLiteral("btn_open_folder"));
        open->setFocus();
        QTest::keyClick(open, Qt::Key_Return);
        QCOMPARE(desktop.opened.size(), 3);
        QVERIFY(dialog.isVisible());
    });
    emit list->customContextMenuRequested(at);
    QTRY_VERIFY(!looking->isActive());
    QCOMPARE(shown, expected);
}

void TestFolderActions::busy_state_during_a_run()
{
    const QString docs = folder(QStringLiteral("Viele Dateien"));
    // Enough files to keep the run going while the checks of the busy state are made.
    fill_folder(docs, 300);
    QVERIFY(window->store().add_folder(docs));
    window->load_saved_folders();
    select_folder(*window, docs);
    auto *input = child<QLineEdit>(*window, "input_search");
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // The starting point for the last check of this test: a disabled widget loses the focus, so
    // the field can have it at the end only if the window gives it back.
    QCOMPARE(QApplication::focusWidget(), input);

    button(*window, QStringLiteral(" ↻ Neu scannen"))->click();
    // The status line names the folder by the last part of its path, not by the full path.
    QCOMPARE(status(*window), QStringLiteral("Starte... Viele Dateien"));
    QVERIFY(!child<QLineEdit>(*window, "input_search")->isEnabled());
    QVERIFY(!child<QListWidget>(*window, "folder_list")->isEnabled());
    QVERIFY(!child<QPushButton>(*window, "btn_rescan")->isVisible());
    QVERIFY(child<QPushButton>(*window, "btn_cancel")->isVisible());
    auto *bar = child<QProgressBar>(*window, "progress_bar");
    QVERIFY(bar->isVisible());
    // With minimum and maximum both 0, a QProgressBar shows a moving busy indicator in place of a
    // percentage.
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 0);
    // Untouched by the busy state.
    QVERIFY(button(*window, QStringLiteral(" + Hinzufügen"))->isEnabled());
    QVERIFY(button(*window, QStringLiteral(" - Entfernen"))->isEnabled());
    QVERIFY(button(*window, QStringLiteral("Suchen"))->isEnabled());

    // Progress texts reach the status line.
    QTRY_VERIFY(status(*window).startsWith(QStringLiteral("Lese: f")) || !window->is_busy());
    QVERIFY(wait_idle());
    QVERIFY(child<QLineEdit>(*window, "input_search")->isEnabled());
    QVERIFY(child<QListWidget>(*window, "folder_list")->isEnabled());
    QVERIFY(child<QPushButton>(*window, "btn_rescan")->isVisible());
    QVERIFY(!child<QPushButton>(*window, "btn_cancel")->isVisible());
    QVERIFY(!bar->isVisible());
    QCOMPARE(status(*window),
             QStringLiteral("Fertig. 300 neu, 0 geändert, 0 entfernt, 0 unverändert, 0 übersprungen."));
    // The search field, disabled during the run, has the focus back.
    QCOMPARE(window->focusWidget(), input);
}

void TestFolderActions::cancel_during_a_run()
{
    const QString docs = folder(QStringLiteral("gross"));
    fill_folder(docs, 3000);
    QVERIFY(window->store().add_folder(docs));
    window->start_indexing(docs);
    // Cancel as soon as the first file was announced.
    QTRY_VERIFY(status(*window).startsWith(QStringLiteral("Lese: ")));
    button(*window, QStringLiteral("🛑 Abbrechen"))->click();
    // A progress text that was already on its way may replace "Breche ab..." before this line
    // reads it, so both texts are accepted.
    QVERIFY(status(*window) == QStringLiteral("Breche ab...") || status(*window).startsWith(u"Lese: "));
    QVERIFY(wait_idle());

    // The number is read from the database and then required in the status line and in the box:
    // what was indexed before the cancellation stays, and the message has to state that very
    // number.
    const int indexed = document_count(window->store().db_name, docs);
    // With the full 3000 the run would have ended by itself and the cancellation would not have
    // been tested.
    QVERIFY2(indexed < 3000, qPrintable(QString::number(indexed)));
    QCOMPARE(status(*window), QStringLiteral("Abgebrochen. (%1 indiziert).").arg(indexed));
    QCOMPARE(modal->seen().last().title, QStringLiteral("Abbruch"));
    QCOMPARE(modal->seen().last().text,
             QStringLiteral("Vorgang abgebrochen.\nBis dahin indiziert: %1").arg(indexed));
}

void TestFolderActions::cancel_when_idle_does_nothing()
{
    window->cancel_indexing();
    QCOMPARE(status(*window), QStringLiteral("Bereit."));

    const QString docs = folder(QStringLiteral("klein"));
    fill_folder(docs, 1);
    window->start_indexing(docs);
    QVERIFY(wait_idle());
    const QString done = status(*window);
    // A finished worker is kept until the next run replaces it, so this second call meets a worker
    // that is no longer running, while the first one met none at all.
    window->cancel_indexing();
    QCOMPARE(status(*window), done);
}

void TestFolderActions::failing_run_is_never_reported_as_done()
{
    const QString docs = folder(QStringLiteral("gesperrt"));
    fill_folder(docs, 3);
    // A second connection takes SQLite's write lock with BEGIN IMMEDIATE. The run cannot write
    // until the ROLLBACK below, so it has to give up and report a failure.
    orv::sql::Connection other(window->store().db_name);
    other.exec("BEGIN IMMEDIATE");

    window->start_indexing(docs);
    QVERIFY(wait_idle(20000));
    other.exec("ROLLBACK");

    QVERIFY2(status(*window).startsWith(QStringLiteral("Scan fehlgeschlagen: ")),
             qPrintable(status(*window)));
    QCOMPARE(modal->seen().size(), 1);
    QCOMPARE(modal->seen()[0].icon, QMessageBox::Warning);
    QVERIFY(modal->seen()[0].text.startsWith(QStringLiteral("Scan fehlgeschlagen.")));
    // A failed run has to end the busy state just as a finished one does, or the window would stay
    // locked.
    QVERIFY(child<QLineEdit>(*window, "input_search")->isEnabled());

    // The next run succeeds.
    modal->clear();
    window->start_indexing(docs);
    QVERIFY(wait_idle());
    QCOMPARE(status(*window),
             QStringLiteral("Fertig. 3 neu, 0 geändert, 0 entfernt, 0 unverändert, 0 übersprungen."));
}

void TestFolderActions::folder_added_during_a_run_waits_for_it()
{
    const QString first = folder(QStringLiteral("erster"));
    const QString second = folder(QStringLiteral("zweiter"));
    // The run in this folder has to last: its langsam.pdf must still be in the helper's hands
    // while the second folder is added. The named object keeps the slow setting in force until the
    // test ends.
    const HelperFaults faults("slow", write_slow_folder(first, 8));
    fill_folder(second, 5);
    QVERIFY(window->store().add_folder(first));
    window->load_saved_folders();
    window->start_indexing(first);
    // Kept to show later that the click did not replace the running worker with a new one.
    IndexerThread *running = window->current_worker();
    QTRY_COMPARE_WITH_TIMEOUT(status(*window), QStringLiteral("Lese: langsam.pdf..."), 30000);

    modal->answer_directory(second);
    QElapsedTimer clock;
    clock.start();
    // Registering a folder writes to the database, whose write lock the worker holds. A click that
    // tried it at once would block the window, so it has to return quickly and leave the
    // registration for later.
    button(*window, QStringLiteral(" + Hinzufügen"))->click();
    const qint64 took = clock.elapsed();
    // The worker held its write lock through the whole click: it still does.
    QVERIFY2(write_lock_held(window->store().db_name), "the run ended before the check");
    QVERIFY2(took < 2000, qPrintable(QStringLiteral("took %1 ms").arg(took)));

    // Waiting, and said so; not registered yet, and the running worker is kept.
    const QString waits = QStringLiteral("zweiter wird nach dem laufenden Scan hinzugefügt und indiziert.");
    QCOMPARE(status(*window), waits);
    auto *note = child<ElidedLabel>(*window, "lbl_note");
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), waits);
    QCOMPARE(modal->seen().size(), 1); // the folder dialog, no warning
    QCOMPARE(listed(*window), QStringList{first});
    // Checked in the store as well as in the list, since a row missing from the list alone would
    // not prove that the registration was put off.
    QCOMPARE(window->store().get_folders(), QStringList{first});
    QCOMPARE(window->current_worker(), running);
    QVERIFY(window->is_busy());

    // Registered and indexed when the run ends.
    QTRY_VERIFY_WITH_TIMEOUT(window->current_worker() && window->current_worker()->folder_path == second,
                             60000);
    QVERIFY(wait_idle());
    QVERIFY(!note->isVisible());
    QCOMPARE(listed(*window), (QStringList{first, second}));
    QCOMPARE(document_count(window->store().db_name, first), 2);
    QCOMPARE(document_count(window->store().db_name, second), 5);
    QStringList boxes;
    for (const auto &seen : modal->seen())
        boxes << seen.text;
    // The empty first entry is the folder dialog, which has no message text. One final box per run
    // follows, in the order of the runs: 2 new files for the first folder, then 5 for the second.
    QCOMPARE(boxes,
             (QStringList{
                 QString(),
                 QStringLiteral(
                     "Scan abgeschlossen!\n2 neu, 0 geändert, 0 entfernt, 0 unverändert, 0 übersprungen."),
                 QStringLiteral(
                     "Scan abgeschlossen!\n5 neu, 0 geändert, 0 entfernt, 0 unverändert, 0 übersprungen.")}));
}

void TestFolderActions::removing_the_folder_being_indexed_stops_the_run_first()
{
    const QString docs = folder(QStringLiteral("weg"));
    const QString other = folder(QStringLiteral("bleibt"));
    fill_folder(docs, 3000);
    // Indexed beforehand, so that the test can show that the removal deletes the rows of the
    // chosen folder and leaves these 2 alone.
    fill_folder(other, 2);
    QVERIFY(window->store().add_folder(other));
    QVERIFY(window->store().add_folder(docs));
    window->load_saved_folders();
    window->start_indexing(other);
    QVERIFY(wait_idle());
    modal->clear();

    // Selected before the run starts, because the folder list is disabled while a run is going on.
    select_folder(*window, docs);
    window->start_indexing(docs);
    QTRY_VERIFY(status(*window).startsWith(QStringLiteral("Lese: ")));
    modal->answer_box(QMessageBox::Yes);
    QElapsedTimer clock;
    clock.start();
    // The run holds the write lock that the removal needs. Waiting for 3000 files, or for the lock
    // to time out, would take too long, so the run is stopped first; the time limit below checks
    // this.
    button(*window, QStringLiteral(" - Entfernen"))->click();
    QVERIFY(wait_idle());
    QVERIFY2(clock.elapsed() < 4000, "the removal must not wait for the lock");

    QCOMPARE(listed(*window), QStringList{other});
    QCOMPARE(document_count(window->store().db_name, docs), 0);
    QCOMPARE(document_count(window->store().db_name, other), 2);
    QCOMPARE(status(*window), QStringLiteral("Ordner entfernt."));
    // Only the question: the stopped run does not report a cancellation.
    QCOMPARE(modal->seen().size(), 1);
    QCOMPARE(modal->seen()[0].title, QStringLiteral("Löschen"));
}

void TestFolderActions::failing_removal_warns_and_keeps_the_list_truthful()
{
    const QString docs = folder(QStringLiteral("docs"));
    QVERIFY(window->store().add_folder(docs));
    window->load_saved_folders();
    select_folder(*window, docs);

    orv::sql::Connection other(window->store().db_name);
    // The lock is held across the whole click, which includes the question, the attempt to delete
    // and the warning. That is why the ROLLBACK can follow directly and the boxes are compared
    // without polling.
    other.exec("BEGIN IMMEDIATE");
    modal->answer_box(QMessageBox::Yes);
    button(*window, QStringLiteral(" - Entfernen"))->click();
    other.exec("ROLLBACK");

    QCOMPARE(modal->seen().size(), 2);
    QCOMPARE(modal->seen()[1].icon, QMessageBox::Warning);
    QVERIFY(modal->seen()[1].text.contains(docs));
    // The list and the store have to agree after the failure. A row taken out of the list too
    // early would come back at the next start.
    QCOMPARE(listed(*window), QStringList{docs});
    QCOMPARE(window->store().get_folders(), QStringList{docs});
}

void TestFolderActions::closing_during_a_run_commits_and_returns()
{
    const QString docs = folder(QStringLiteral("schliessen"));
    fill_folder(docs, 3000);
    QVERIFY(window->store().add_folder(docs));
    window->start_indexing(docs);
    QTRY_VERIFY(status(*window).startsWith(QStringLiteral("Lese: ")));
    // Copied now, because the window and its store are gone when the database is examined.
    const QString db_name = window->store().db_name;

    QElapsedTimer clock;
    clock.start();
    QVERIFY(window->close());
    // close() has to wait for the worker: destroying a QThread that is still running aborts the
    // program.
    QVERIFY(!window->current_worker()->isRunning());
    window.reset();
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    // Whatever was inserted is committed: the database is readable and whole.
    QCOMPARE(query_rows(db_name, "PRAGMA integrity_check"), QStringList{QStringLiteral("ok")});
    // The file in hand when the window closed was finished and committed.
    QVERIFY(document_count(db_name, docs) >= 1);
    QVERIFY(modal->seen().isEmpty());
}

void TestFolderActions::closing_in_a_never_ending_pdf_returns_at_once()
{
    // The window closes 1.5 s into a PDF that would keep its helper busy
    // for minutes: the run is stopped at once, its helper killed, and what
    // came before is committed.
    const QString docs = folder(QStringLiteral("endlos"));
    // These three come before the PDF in the subfolder, so they are in the index when the window
    // closes. The count of exactly 3 below also shows that the interrupted PDF left no row.
    fill_folder(docs, 3);
    orv::test::write_file(docs + QStringLiteral("/sub/endlos.pdf"), orv::test::make_xobject_bomb_pdf());
    QVERIFY(window->store().add_folder(docs));
    window->start_indexing(docs);
    QTRY_COMPARE_WITH_TIMEOUT(status(*window), QStringLiteral("Lese: endlos.pdf..."), 20000);
    QTest::qWait(1500);
    const QString db_name = window->store().db_name;

    QElapsedTimer clock;
    clock.start();
    QVERIFY(window->close());
    window.reset();
    const qint64 took = clock.elapsed();
    qInfo("the window closed %lld ms after the request", took);
    QVERIFY2(took < 3000, qPrintable(QString::number(took)));
    QCOMPARE(document_count(db_name, docs), 3);
    // Helpers run as child processes of this program; an empty list means that the one busy with
    // the PDF has ended along with the window.
    QCOMPARE(orv::test::child_processes(int(QCoreApplication::applicationPid())), QList<int>());
    QVERIFY(modal->seen().isEmpty());
}

void TestFolderActions::missing_helper_is_told_in_the_final_box()
{
    // The window uses the helper beside the program, so this runs in a copy
    // of this test program in a folder without one.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/orv-extract");
    // In the usual place the helper exists, so this branch copies the program and lets the copy do
    // the test. In the copy's folder there is no helper, so the copy skips this branch and runs
    // the part below, and it does not start another copy.
    if (QFileInfo::exists(beside)) {
        QTemporaryDir elsewhere;
        const QString copy = elsewhere.filePath(QStringLiteral("test_folder_actions"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The argument tells Qt Test to run this one function, so it has to change whenever the
        // slot is renamed. The output goes through to this program's own, and exit code 0 means
        // that nothing failed.
        child.start(copy, {QStringLiteral("missing_helper_is_told_in_the_final_box")});
        QVERIFY(child.waitForFinished(120'000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        return;
    }
    const QString docs = folder(QStringLiteral("ohne_leser"));
    // A valid PDF, so the missing helper is the one reason for skipping it. The text file is read
    // without the helper, which gives "1 neu" and "1 übersprungen".
    orv::test::write_file(docs + QStringLiteral("/a.pdf"), orv::test::make_pdf({QStringLiteral("Text")}));
    orv::test::write_file(docs + QStringLiteral("/b.txt"), "Text");
    QVERIFY(window->store().add_folder(docs));
    window->start_indexing(docs);
    QVERIFY(wait_idle());
    QCOMPARE(status(*window),
             QStringLiteral("Fertig. 1 neu, 0 geändert, 0 entfernt, 0 unverändert, 1 übersprungen."));
    QCOMPARE(modal->seen().last().text,
             QStringLiteral("Scan abgeschlossen!\n1 neu, 0 geändert, 0 entfernt, 0 unverändert, 1 "
                            "übersprungen.\nDer Dokument-Leser %1 fehlt; PDF-, Office- und "
                            "E-Book-Dateien wurden übersprungen.")
                 .arg(QDir::toNativeSeparators(beside)));
}

void TestFolderActions::many_runs_release_their_workers()
{
    const QString docs = folder(QStringLiteral("oft"));
    fill_folder(docs, 1);
    // A QPointer turns null when its object is deleted. It is null in the first round anyway; from
    // the second on, it shows that starting a run released the worker of the run before.
    QPointer<IndexerThread> previous;
    for (int i = 0; i < 5; ++i) {
        window->start_indexing(docs);
        // Replacing the reference deleted the finished worker.
        QVERIFY(previous.isNull());
        previous = window->current_worker();
        QVERIFY(wait_idle());
    }
}

void TestFolderActions::long_texts_keep_the_window_size()
{
    // A run with the longest file name the file system takes, kept going by
    // a slow PDF while the texts no file system would take arrive.
    const QString docs = folder(QStringLiteral("lang"));
    // 251 letters and ".txt" make 255 characters, the usual limit for a file name.
    const QString longest_name = QString(251, u'n') + QStringLiteral(".txt");
    const HelperFaults faults("slow", write_slow_folder(docs, 4, {longest_name}));
    QCOMPARE(window->width(), 1000);
    const WidthWatch watch(*window);

    window->start_indexing(docs);
    QTRY_COMPARE_WITH_TIMEOUT(status(*window), QStringLiteral("Lese: langsam.pdf..."), 30000);
    IndexerThread *worker = window->current_worker();
    // Sent through the worker's own signal, as if the run had announced such a file. The worker is
    // held up by the slow PDF meanwhile, so its next text does not overwrite this one.
    const QString file_text = QStringLiteral("Lese: %1.pdf...").arg(QString(2000, u'ü'));
    emit worker->progress_signal(file_text);
    QTRY_COMPARE(status(*window), file_text);
    settle_layouts();
    QCOMPARE(watch.widest, 1000);

    auto *label = child<ElidedLabel>(*window, "lbl_status");
    // status() gives the full text, as compared above, while the label paints a shortened one. The
    // cut is in the middle, marked by U+2026, so that the beginning and the file's ending both
    // stay readable.
    QVERIFY(label->is_elided());
    const QString shown = label->shown_text();
    QVERIFY2(shown.startsWith(QStringLiteral("Lese: üü")) && shown.endsWith(QStringLiteral("üü.pdf...")) &&
                 shown.contains(QChar(0x2026)),
             qPrintable(shown));
    QVERIFY(label->width() < window->width());
    // The tooltip is the one place where the whole text can be read, so the event is sent
    // directly, without waiting for a real mouse to rest there.
    QHelpEvent tip(QEvent::ToolTip, label->rect().center(), label->mapToGlobal(label->rect().center()));
    QApplication::sendEvent(label, &tip);
    QCOMPARE(QToolTip::text(), file_text);
    QToolTip::hideText();
    // The search button stays inside the window.
    auto *search = button(*window, QStringLiteral("Suchen"));
    // Takes the button's right edge in window coordinates; a status text that claimed its full
    // width would push it past the window's edge.
    QVERIFY(search->mapTo(window.get(), QPoint(search->width(), 0)).x() <= window->width());

    // A failure that names a long path: status line and box.
    const QString failure = QStringLiteral("/%1/b.txt kann nicht in den Index geschrieben werden: "
                                           "database or disk is full")
                                .arg(QString(2000, u'x'));
    emit worker->error_signal(failure);
    QVERIFY(wait_idle());
    QCOMPARE(status(*window), QStringLiteral("Scan fehlgeschlagen: %1").arg(failure));
    QVERIFY(label->is_elided());
    QCOMPARE(modal->seen().size(), 1);
    const auto &box = modal->seen()[0];
    QCOMPARE(box.text, QStringLiteral("Scan fehlgeschlagen.\n%1").arg(failure));
    // A message box grows with its text, so a path of 2000 letters without a break could make it
    // wider than the screen.
    QVERIFY2(box.screen.contains(box.frame), qPrintable(QStringLiteral("box at %1,%2 %3x%4")
                                                            .arg(box.frame.x())
                                                            .arg(box.frame.y())
                                                            .arg(box.frame.width())
                                                            .arg(box.frame.height())));

    settle_layouts();
    // The maximum since the start, so a window that had widened for a moment and returned to 1000
    // would fail here, though the check of its present width would pass.
    QCOMPARE(watch.widest, 1000);
    QCOMPARE(window->width(), 1000);
}

void TestFolderActions::standard_dialogs_speak_german_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QStringList>("labels");

    // For the two message boxes the buttons are compared as a complete list and after sorting, so
    // the names here have to stand in sorted order. For the folder dialog it is enough that each
    // name occurs.
    QTest::newRow("removal question") << "remove" << QStringList{"Ja", "Nein"} << QStringList{};
    QTest::newRow("information box") << "rescan" << QStringList{"OK"} << QStringList{};
    // Qt's own dialog, as without a desktop's file chooser.
    QTest::newRow("folder dialog") << "add" << QStringList{"Abbrechen", "Auswählen"}
                                   << QStringList{"Suchen in:", "Verzeichnis:"};
}

void TestFolderActions::standard_dialogs_speak_german()
{
    QFETCH(QString, action);
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, labels);

    if (action == u"remove") {
        QVERIFY(window->store().add_folder(folder(QStringLiteral("docs"))));
        window->load_saved_folders();
        select_folder(*window, folder(QStringLiteral("docs")));
        modal->answer_box(QMessageBox::No);
        button(*window, QStringLiteral(" - Entfernen"))->click();
    } else if (action == u"rescan") {
        button(*window, QStringLiteral(" ↻ Neu scannen"))->click();
    } else {
        modal->answer_directory(QString());
        button(*window, QStringLiteral(" + Hinzufügen"))->click();
    }
    // No run starts in any of the three cases, so the one entry is the dialog in question.
    QCOMPARE(modal->seen().size(), 1);
    QStringList seen_buttons = modal->seen()[0].buttons;
    if (action == u"add") {
        // Among the dialog's tool buttons and labels, the German ones.
        for (const QString &text : buttons)
            QVERIFY2(seen_buttons.contains(text), qPrintable(seen_buttons.join(u", ")));
        for (const QString &text : labels)
            QVERIFY2(modal->seen()[0].labels.contains(text), qPrintable(modal->seen()[0].labels.join(u", ")));
    } else {
        // The order of buttons in a message box follows the platform's style, so it is taken out
        // of the comparison.
        seen_buttons.sort();
        QCOMPARE(seen_buttons, buttons);
    }
}

// Creates the application object and runs the slots. Function names on the command line limit the
// run to those, which the test of the missing helper relies on.
QTEST_MAIN(TestFolderActions)
#include "test_folder_actions.moc"
