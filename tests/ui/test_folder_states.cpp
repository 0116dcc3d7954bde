// SPDX-License-Identifier: GPL-3.0-or-later
// What the window says of runs after the first and of folders that are not
// there: the counts of a run, "Alles neu lesen", a folder out of reach
// (marked in the list, its hits marked, a click explains), a folder found
// empty (asked first), a run left unfinished (finished at the next start).
#include "indexing/indexer_thread.h"
#include "support/pdf_maker.h"
#include "support/test_support.h"
#include "ui/modal_answerer.h"
#include "ui/orv_window.h"
#include "ui/window_probe.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <memory>

using orv::test::button;
using orv::test::child;
using orv::test::ModalAnswerer;
using orv::test::query_rows;
using orv::test::status;
using orv::test::TempHome;
using orv::test::UrlCatcher;
using orv::test::write_file;

namespace {

// Finds the row whose text equals path exactly, capitals included, so path must be spelled as the
// list shows it. Without such a row it gives null, and the callers that read a tooltip from it
// rely on the folder being registered.
QListWidgetItem *item_of(QWidget &window, const QString &path)
{
    const auto items = child<QListWidget>(window, "folder_list")->findItems(path, Qt::MatchExactly);
    return items.isEmpty() ? nullptr : items.first();
}

// Each arg() fills the lowest marker left, so the parameters stand in the order of the sentence.
// Numbers go in without a thousands separator; expected counts therefore have to stay below 1000
// here.
QString done(int added, int changed, int removed, int unchanged, int skipped)
{
    return QStringLiteral("%1 neu, %2 geändert, %3 entfernt, %4 unverändert, %5 übersprungen.")
        .arg(added)
        .arg(changed)
        .arg(removed)
        .arg(unchanged)
        .arg(skipped);
}

} // namespace

// QtTest calls init and cleanup around every test function and every data row, so no test sees the
// window, boxes or files of another.
class TestFolderStates : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void runs_say_what_they_did();
    void folder_out_of_reach_keeps_its_index();
    void empty_folder_is_asked_about_data();
    void empty_folder_is_asked_about();
    void unfinished_run_is_finished_at_the_next_start();
    void progress_counts_the_files_of_a_folder_read_before();

private:
    std::unique_ptr<TempHome> home;
    std::unique_ptr<QTemporaryDir> tree;
    std::unique_ptr<ModalAnswerer> modal;
    std::unique_ptr<OrvWindow> window;
    // Only the path: init creates nothing there, and the first write_file of a test brings the
    // folder into being.
    QString docs;

    // A failed QVERIFY leaves only this helper. From init it still keeps the test from running; a
    // test that calls it goes on to its next line. The new window is built before the pointer lets
    // go of an old one, so reset `window` first if there must not be two.
    void open_window()
    {
        window = std::make_unique<OrvWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    bool wait_idle() { return orv::test::wait_idle(*window); }
    // Registers and indexes `docs`, as " + Hinzufügen" does.
    void index_docs()
    {
        // The answer has to be there before the click, because click() runs the connected slots
        // before it returns and a modal dialog would be waiting inside it.
        modal->answer_directory(docs);
        button(*window, QStringLiteral(" + Hinzufügen"))->click();
        QVERIFY(wait_idle());
        // Forgets the boxes of this first run, so that seen().first() and seen().size() in a test
        // count from here.
        modal->clear();
    }
    // The button works on the selected row, hence the selection first. The folder must be
    // registered already, and the run has ended when this returns.
    void rescan()
    {
        child<QListWidget>(*window, "folder_list")->setCurrentItem(item_of(*window, docs));
        button(*window, QStringLiteral(" ↻ Neu scannen"))->click();
        QVERIFY(wait_idle());
    }
    // QVERIFY cannot stand in a function that returns a value, so a search that does not end gives
    // a text no result page would match. A test that something is absent would pass on that text;
    // check for something present first.
    QString search(const QString &query)
    {
        child<QLineEdit>(*window, "input_search")->setText(query);
        button(*window, QStringLiteral("Suchen"))->click();
        if (!orv::test::wait_searched(*window))
            return QStringLiteral("(no end)");
        return child<QTextBrowser>(*window, "result_browser")->toPlainText();
    }
};

void TestFolderStates::init()
{
    // The window comes last, since it is to find its home, the folders and the box answerer in
    // place.
    home = std::make_unique<TempHome>();
    tree = std::make_unique<QTemporaryDir>();
    modal = std::make_unique<ModalAnswerer>();
    docs = tree->path() + QStringLiteral("/Akten");
    open_window();
}

void TestFolderStates::cleanup()
{
    // The reverse of init: the window goes first, while everything it was opened with still
    // exists.
    window.reset();
    modal.reset();
    tree.reset();
    home.reset();
}

void TestFolderStates::runs_say_what_they_did()
{
    for (int i = 0; i < 5; ++i)
        write_file(docs + QStringLiteral("/f%1.txt").arg(i), "Inhalt " + QByteArray::number(i));
    // The picture is counted as skipped in each run below, never as new or unchanged, which is why
    // the last count stays 1.
    write_file(docs + QStringLiteral("/bild.jpg"), "\xff\xd8");
    index_docs();
    QCOMPARE(status(*window), "Fertig. " + done(5, 0, 0, 0, 1));

    // Of the five texts f0 changes, f1 goes and f2 to f4 stay; neu.txt is added. That gives 1 new,
    // 1 changed, 1 removed, 3 unchanged and the skipped picture.
    write_file(docs + QStringLiteral("/f0.txt"), "Inhalt null, geändert");
    write_file(docs + QStringLiteral("/neu.txt"), "Neu");
    QVERIFY(QFile::remove(docs + QStringLiteral("/f1.txt")));
    rescan();
    QCOMPARE(status(*window), "Fertig. " + done(1, 1, 1, 3, 1));
    QCOMPARE(modal->seen().last().title, QStringLiteral("Fertig"));
    QCOMPARE(modal->seen().last().text, "Scan abgeschlossen!\n" + done(1, 1, 1, 3, 1));

    // "Alles neu lesen" reads every file again, changed or not.
    window->reread_selected_folder();
    QVERIFY(wait_idle());
    // The five texts now are f0, f2, f3, f4 and neu.txt. They count as changed, not as new,
    // because the index knew them before.
    QCOMPARE(status(*window), "Fertig. " + done(0, 5, 0, 0, 1));
}

void TestFolderStates::folder_out_of_reach_keeps_its_index()
{
    write_file(docs + QStringLiteral("/vertrag.txt"), "Mietvertrag");
    index_docs();
    const QString away = tree->path() + QStringLiteral("/abgezogen");
    // Renaming takes the folder away from its path but keeps the files as they are, so that it can
    // come back later in the test with nothing changed.
    QVERIFY(QDir().rename(docs, away));

    rescan();
    const QString said =
        QDir::toNativeSeparators(docs) + QStringLiteral(" ist nicht erreichbar; sein Index bleibt erhalten.");
    // The status line has the sentence alone; the box and the tooltip also give the reason.
    QCOMPARE(status(*window), said);
    QCOMPARE(modal->seen().last().title, QStringLiteral("Nicht erreichbar"));
    QCOMPARE(modal->seen().last().text, said + QStringLiteral("\nDer Ordner ist nicht vorhanden."));
    QVERIFY(item_of(*window, docs)->toolTip().contains(QStringLiteral("Nicht erreichbar")));
    QVERIFY(item_of(*window, docs)->toolTip().contains(QStringLiteral("Der Ordner ist nicht vorhanden.")));

    // Its documents are still found, marked; a click says why nothing opens.
    QVERIFY(search(QStringLiteral("Mietvertrag")).contains(QStringLiteral("(nicht erreichbar)")));
    // Lives to the end of the test and collects over both clicks: the first must add nothing, the
    // second exactly one URL.
    UrlCatcher opened;
    modal->clear();
    window->link_clicked(QUrl::fromLocalFile(docs + QStringLiteral("/vertrag.txt")));
    QCOMPARE(opened.opened, QList<QUrl>());
    QCOMPARE(modal->seen().size(), 1);
    QCOMPARE(modal->seen().last().title, QStringLiteral("Nicht erreichbar"));
    QVERIFY(modal->seen().last().text.contains(
        QStringLiteral("ist nicht erreichbar; sein Index bleibt erhalten.")));

    // Back: nothing is read again, and the marks go.
    QVERIFY(QDir().rename(away, docs));
    rescan();
    // One file unchanged proves that the index was kept. Had it been dropped with the folder, the
    // file would count as new.
    QCOMPARE(status(*window), "Fertig. " + done(0, 0, 0, 1, 0));
    QCOMPARE(item_of(*window, docs)->toolTip(), docs);
    const QString page = search(QStringLiteral("Mietvertrag"));
    // Must come before the check for the missing mark, which would also hold for an empty page or
    // a search without an end.
    QVERIFY(page.contains(QStringLiteral("vertrag.txt")));
    QVERIFY(!page.contains(QStringLiteral("(nicht erreichbar)")));
    window->link_clicked(QUrl::fromLocalFile(docs + QStringLiteral("/vertrag.txt")));
    QCOMPARE(opened.opened, QList<QUrl>{QUrl::fromLocalFile(docs + QStringLiteral("/vertrag.txt"))});
}

void TestFolderStates::empty_folder_is_asked_about_data()
{
    // The value chooses the answer to the question: false says No and keeps the documents, true
    // says Yes and lets them go.
    QTest::addColumn<bool>("empty_for_good");
    QTest::newRow("a drive not mounted") << false;
    QTest::newRow("emptied for good") << true;
}

void TestFolderStates::empty_folder_is_asked_about()
{
    QFETCH(bool, empty_for_good);
    write_file(docs + QStringLiteral("/a.txt"), "Alpha");
    write_file(docs + QStringLiteral("/sub/b.txt"), "Beta");
    index_docs();
    QVERIFY(QDir(docs).removeRecursively());
    // removeRecursively also deletes the folder itself. Without making it again this would be the
    // case of a folder that is not there, and no question would come.
    QVERIFY(QDir().mkpath(docs));

    modal->answer_box(empty_for_good ? QMessageBox::Yes : QMessageBox::No);
    rescan();
    QCOMPARE(modal->seen().first().title, QStringLiteral("Ordner ist leer"));
    // Reads the database itself, not the window, with a fixed order so that the rows can be
    // compared as a list.
    const QStringList rows = query_rows(window->store().db_name, "SELECT path FROM documents ORDER BY path");
    if (empty_for_good) {
        QCOMPARE(rows, QStringList());
        QCOMPARE(status(*window), "Fertig. " + done(0, 0, 2, 0, 0));
    } else {
        QCOMPARE(rows, (QStringList{docs + QStringLiteral("/a.txt"), docs + QStringLiteral("/sub/b.txt")}));
        QCOMPARE(status(*window), QDir::toNativeSeparators(docs) +
                                      QStringLiteral(" ist nicht erreichbar; sein Index bleibt erhalten."));
    }
}

void TestFolderStates::unfinished_run_is_finished_at_the_next_start()
{
    // The run is stopped in its slow PDF, after the text file before it was
    // stored; the next window finishes it by itself and shows no box.
    {
        // The fault lasts as long as this block. The window opened after it reads the same PDF
        // without the delay.
        const orv::test::HelperFaults faults("slow", orv::test::write_slow_folder(docs, 3));
        modal->answer_directory(docs);
        button(*window, QStringLiteral(" + Hinzufügen"))->click();
        // Only when the PDF is being read is the text file before it stored. A click on cancel any
        // earlier could leave nothing for the next start to count as unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(status(*window), QStringLiteral("Lese: langsam.pdf..."), 30000);
        button(*window, QStringLiteral("🛑 Abbrechen"))->click();
        QVERIFY(wait_idle());
        QVERIFY(item_of(*window, docs)->toolTip().contains(QStringLiteral("nicht beendet")));
        window.reset();
    }
    modal->clear();
    open_window();
    // Nothing was clicked in this window, so the run it is busy with was started by the window
    // itself.
    QVERIFY(window->is_busy());
    QVERIFY(wait_idle());
    QCOMPARE(modal->seen().size(), 0);
    // The PDF is the new one, the text file stored before the stop the unchanged one.
    QCOMPARE(status(*window), "Fertig. " + done(1, 0, 0, 1, 0));
    QCOMPARE(item_of(*window, docs)->toolTip(), docs);
}

void TestFolderStates::progress_counts_the_files_of_a_folder_read_before()
{
    const QString pdf = orv::test::write_slow_folder(docs, 3);
    index_docs();
    // The first run has stored this PDF. Other content makes it a changed file, which the second
    // run has to open again.
    write_file(pdf, orv::test::make_pdf({QStringLiteral("Seite 1"), QStringLiteral("Seite 2")}));
    // Set only after index_docs, so that the first run is quick and just the second one hangs in
    // the PDF.
    const orv::test::HelperFaults faults("slow", pdf);
    child<QListWidget>(*window, "folder_list")->setCurrentItem(item_of(*window, docs));
    // Not through rescan(), which waits for the end of the run; the bar has to be looked at in the
    // middle of it.
    button(*window, QStringLiteral(" ↻ Neu scannen"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(status(*window), QStringLiteral("Lese: langsam.pdf..."), 30000);
    auto *bar = child<QProgressBar>(*window, "progress_bar");
    // One file is done, the second is being read. The bar may follow the status line a little
    // later, hence the repeated try.
    QTRY_COMPARE(bar->text(), QStringLiteral("1 von 2 Dateien"));
    QCOMPARE(bar->maximum(), 2);
    // Ends the slow run instead of sitting it out, and leaves no run behind for cleanup.
    button(*window, QStringLiteral("🛑 Abbrechen"))->click();
    QVERIFY(wait_idle());
}

// Widgets need a QApplication, which this main creates. The moc file is included below because the
// class with Q_OBJECT stands in a .cpp file.
QTEST_MAIN(TestFolderStates)
#include "test_folder_states.moc"
