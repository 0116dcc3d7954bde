// SPDX-License-Identifier: GPL-3.0-or-later
// Runs after the first: a run reads only new and changed files, removes the
// rows of files that are gone and leaves every other row as it was; what
// became of each file is recorded and a file that gave no text is not read
// again while it is unchanged; a database of an earlier version is read
// whole once; a folder that cannot be reached keeps its index and says why;
// a run over some directories of a folder touches nothing else.
#include "indexing/extraction_settings.h"
#include "indexing/indexer_thread.h"
#include "indexing/run_summary.h"
#include "store/database_handler.h"
#include "support/indexer_run.h"
#include "support/pdf_maker.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <chrono>
#include <optional>

#include <sys/stat.h>
#include <utime.h>

using orv::FileOutcome;

Q_DECLARE_METATYPE(FileOutcome)
using orv::test::query_rows;
using orv::test::TempHome;
using orv::test::write_file;

namespace {

using Run = orv::test::IndexerRun;

Run run_indexer(const QString &folder, const QString &db_name, const orv::RunOptions &options = {},
                const std::optional<orv::ExtractionSettings> &settings = std::nullopt)
{
    orv::test::IndexerRunSetup setup;
    setup.run = options;
    setup.extraction = settings;
    setup.deadline_ms = -1;
    return orv::test::run_indexer(folder, db_name, setup);
}

// Every row of the database: "rowid|path|content", by path.
QStringList rows(const QString &db_name)
{
    return query_rows(db_name, "SELECT rowid, path, content FROM documents ORDER BY path");
}

// Sets a file's modification time `seconds` back, as a copy that kept its
// time or a clock set back would.
void set_back(const QString &path, int seconds)
{
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    const utimbuf times{info.st_atime, info.st_mtime - seconds};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QString counts_text(const Run &run)
{
    return orv::summary_counts_text(run.summary);
}

} // namespace

class TestIndexFollowsDisk : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exactly_the_changed_rows_change();
    void outcomes_are_recorded_and_not_read_again();
    void why_a_document_gave_no_text_is_recorded_data();
    void why_a_document_gave_no_text_is_recorded();
    void deep_files_are_read_and_inexact_names_counted();
    void database_of_an_earlier_version_is_read_whole_once();
    void unreachable_folder_keeps_its_index_data();
    void unreachable_folder_keeps_its_index();
    void run_over_some_directories();
    void stopped_run_is_marked_and_finished_later();
    void large_text_is_replaced_whole();

private:
    std::unique_ptr<TempHome> home;
    std::unique_ptr<DatabaseHandler> store;
    QString db_name;
    QString folder;
};

void TestIndexFollowsDisk::init()
{
    home = std::make_unique<TempHome>();
    store = std::make_unique<DatabaseHandler>();
    db_name = store->db_name;
    folder = home->path() + "/ordner";
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(store->add_folder(folder));
}

void TestIndexFollowsDisk::cleanup()
{
    store.reset();
    home.reset();
}

void TestIndexFollowsDisk::exactly_the_changed_rows_change()
{
    // 3 files changed (one longer, one of the same size, one only touched
    // with another time), 1 added, 1 deleted: those rows change and no
    // other, not even in rowid; the neighbour folder is not looked at.
    for (int i = 0; i < 20; ++i)
        write_file(folder + QString("/d%1/f%2.txt").arg(i % 3).arg(i), "Text " + QByteArray::number(i + 10));
    orv::test::insert_document(db_name, "n.txt", folder + "2/n.txt", "Nachbar");
    const Run first = run_indexer(folder, db_name);
    QCOMPARE(counts_text(first), QString("20 neu, 0 geändert, 0 entfernt, 0 unverändert, 0 übersprungen"));
    QCOMPARE(first.counts.last(), std::make_pair(20, -1)); // no total known before the first run
    const QStringList before = rows(db_name);

    write_file(folder + "/d0/f0.txt", "Text 10 und mehr");
    write_file(folder + "/d1/f1.txt", "Text 99");
    set_back(folder + "/d1/f1.txt", 100);
    set_back(folder + "/d2/f2.txt", 100);
    write_file(folder + "/d0/neu.txt", "Neu");
    QVERIFY(QFile::remove(folder + "/d1/f4.txt"));
    const Run second = run_indexer(folder, db_name);
    QCOMPARE(second.error(), QString());
    QCOMPARE(counts_text(second), QString("1 neu, 3 geändert, 1 entfernt, 16 unverändert, 0 übersprungen"));
    QCOMPARE(sorted(second.read_files()), (QStringList{"f0.txt", "f1.txt", "f2.txt", "neu.txt"}));
    QCOMPARE(second.counts.last(), std::make_pair(20, 20));

    const QStringList after = rows(db_name);
    QStringList kept = before;
    QStringList changed;
    for (const QString &row : before) {
        if (row.contains("/f0.txt|") || row.contains("/f1.txt|") || row.contains("/f2.txt|") ||
            row.contains("/f4.txt|"))
            kept.removeOne(row);
    }
    for (const QString &row : after) {
        if (!before.contains(row))
            changed << row.section('|', 1);
    }
    for (const QString &row : kept)
        QVERIFY2(after.contains(row), qPrintable(row));
    QCOMPARE(after.size(), before.size());
    QCOMPARE(sorted(changed), (QStringList{folder + "/d0/f0.txt|Text 10 und mehr", folder + "/d0/neu.txt|Neu",
                                           folder + "/d1/f1.txt|Text 99", folder + "/d2/f2.txt|Text 12"}));

    // And then nothing is read at all.
    const Run third = run_indexer(folder, db_name);
    QCOMPARE(third.read_files(), QStringList());
    QCOMPARE(counts_text(third), QString("0 neu, 0 geändert, 0 entfernt, 20 unverändert, 0 übersprungen"));
    QCOMPARE(rows(db_name), after);
}

void TestIndexFollowsDisk::outcomes_are_recorded_and_not_read_again()
{
    write_file(folder + "/a.txt", "Alpha");
    write_file(folder + "/bild.jpg", "\xff\xd8");
    write_file(folder + "/leer.txt", " \n");
    write_file(folder + "/kaputt.pdf", "%PDF-1.4 kaputt");
    write_file(folder + "/absturz.pdf", orv::test::make_pdf({"Absturz"}));
    const QList<orv::UnreadFile> unread{{folder + "/absturz.pdf", FileOutcome::HelperKilled},
                                        {folder + "/bild.jpg", FileOutcome::Unsupported},
                                        {folder + "/kaputt.pdf", FileOutcome::Damaged},
                                        {folder + "/leer.txt", FileOutcome::NoText}};
    const orv::test::HelperFaults crash("crash", folder + "/absturz.pdf");
    const Run first = run_indexer(folder, db_name);
    QCOMPARE(counts_text(first), QString("1 neu, 0 geändert, 0 entfernt, 0 unverändert, 4 übersprungen"));
    QCOMPARE(store->unread_files(folder), unread);
    QList<orv::UnreadFile> reported = first.summary.unread;
    std::sort(reported.begin(), reported.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
    QCOMPARE(reported, unread);

    // Unchanged, none of them is read again, and each keeps its reason.
    const Run second = run_indexer(folder, db_name);
    QCOMPARE(second.read_files(), QStringList());
    QCOMPARE(counts_text(second), QString("0 neu, 0 geändert, 0 entfernt, 1 unverändert, 4 übersprungen"));
    QCOMPARE(second.summary.unread.size(), 4);
    QCOMPARE(store->unread_files(folder), unread);

    // Mended, it is read and stored; gone, its reason goes too.
    write_file(folder + "/kaputt.pdf", orv::test::make_pdf({"Heil"}));
    QVERIFY(QFile::remove(folder + "/bild.jpg"));
    const Run third = run_indexer(folder, db_name);
    QCOMPARE(third.read_files(), QStringList{"kaputt.pdf"});
    QCOMPARE(counts_text(third), QString("0 neu, 1 geändert, 0 entfernt, 1 unverändert, 2 übersprungen"));
    QCOMPARE(store->unread_files(folder),
             (QList<orv::UnreadFile>{{folder + "/absturz.pdf", FileOutcome::HelperKilled},
                                     {folder + "/leer.txt", FileOutcome::NoText}}));
    QCOMPARE(query_rows(db_name, "SELECT content FROM documents WHERE path = ?1", {folder + "/kaputt.pdf"}),
             QStringList{"Heil\n"});
}

void TestIndexFollowsDisk::why_a_document_gave_no_text_is_recorded_data()
{
    // What goes wrong with the one PDF of the folder; a text file beside it
    // is stored all the same.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<FileOutcome>("outcome");
    QTest::newRow("helper ends while reading") << "crash" << FileOutcome::HelperKilled;
    QTest::newRow("helper stops answering") << "hang" << FileOutcome::HelperTimeout;
    QTest::newRow("no helper") << "missing helper" << FileOutcome::HelperUnavailable;
    QTest::newRow("text longer than a row holds") << "length limit" << FileOutcome::TooLarge;
    QTest::newRow("not a PDF") << "damaged" << FileOutcome::Damaged;
}

void TestIndexFollowsDisk::why_a_document_gave_no_text_is_recorded()
{
    QFETCH(QString, fault);
    QFETCH(FileOutcome, outcome);
    const QString pdf = folder + "/bericht.pdf";
    QStringList pages;
    for (int page = 1; page <= 3; ++page)
        pages << QStringLiteral("Seite %1 mit etwas Text\n").arg(page).repeated(20);
    write_file(pdf, fault == "damaged" ? QByteArray("%PDF-1.4 kaputt") : orv::test::make_pdf(pages));
    write_file(folder + "/notiz.txt", "Notiz");
    orv::ExtractionSettings settings = orv::ExtractionSettings::defaults();
    settings.page_deadline = std::chrono::milliseconds(1000);
    if (fault == "missing helper")
        settings.helper_path = home->path() + "/kein-leser";
    else if (fault == "length limit")
        settings.length_limit = 300; // the text file's row fits, the PDF's does not
    orv::test::HelperFaults faults;
    if (fault == "crash" || fault == "hang")
        faults.add(fault.toLatin1().constData(), pdf);

    const Run run = run_indexer(folder, db_name, {}, settings);
    QCOMPARE(run.error(), QString());
    QCOMPARE(counts_text(run), QString("1 neu, 0 geändert, 0 entfernt, 0 unverändert, 1 übersprungen"));
    QCOMPARE(run.summary.unread, (QList<orv::UnreadFile>{{pdf, outcome}}));
    QCOMPARE(store->unread_files(folder), (QList<orv::UnreadFile>{{pdf, outcome}}));
}

void TestIndexFollowsDisk::deep_files_are_read_and_inexact_names_counted()
{
    // A text and a PDF below a path longer than PATH_MAX are read through
    // the directories above them, stored, and not read again while they are
    // unchanged. A file whose name is not valid UTF-8, and one in a
    // directory whose name is not, have no path as text: each is counted as
    // skipped with that reason, in every run, and nothing is stored for it.
    const orv::test::DeepTree deep(
        folder, 22, {{"tief.txt", "Tiefer Text"}, {"tief.pdf", orv::test::make_pdf({"Tiefes PDF"})}});
    const QString names = folder + "/namen";
    QVERIFY(QDir().mkpath(names));
    const orv::test::RemoveTree remove_names(names); // Qt cannot remove what is not valid UTF-8
    const QByteArray raw = QFile::encodeName(names);
    orv::test::write_raw_file(raw + "/kaputt\xff.txt", "ungueltig");
    QCOMPARE(::mkdir(QByteArray(raw + "/ordner\xfe").constData(), 0755), 0);
    orv::test::write_raw_file(raw + "/ordner\xfe/innen.txt", "innen");
    const QList<orv::UnreadFile> inexact{{names + "/kaputt\ufffd.txt", FileOutcome::InexactName},
                                         {names + "/ordner\ufffd/innen.txt", FileOutcome::InexactName}};
    const auto sorted_unread = [](QList<orv::UnreadFile> list) {
        std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
        return list;
    };

    const Run first = run_indexer(folder, db_name);
    QCOMPARE(first.error(), QString());
    QCOMPARE(counts_text(first), QString("2 neu, 0 geändert, 0 entfernt, 0 unverändert, 2 übersprungen"));
    QCOMPARE(sorted_unread(first.summary.unread), inexact);
    QCOMPARE(
        query_rows(db_name, "SELECT path, content FROM documents ORDER BY path"),
        (QStringList{deep.deepest() + "/tief.pdf|Tiefes PDF\n", deep.deepest() + "/tief.txt|Tiefer Text"}));

    const Run second = run_indexer(folder, db_name);
    QCOMPARE(counts_text(second), QString("0 neu, 0 geändert, 0 entfernt, 2 unverändert, 2 übersprungen"));
    QCOMPARE(sorted_unread(second.summary.unread), inexact);
}

void TestIndexFollowsDisk::database_of_an_earlier_version_is_read_whole_once()
{
    // An earlier version stored rows only. Each is replaced by its file's
    // text, once; the row of a file gone is removed; rows of other folders
    // stay.
    write_file(folder + "/a.txt", "neu");
    write_file(folder + "/b.txt", "Beta");
    store.reset();
    orv::test::exec_sql(db_name, "DROP TABLE file_states");
    orv::test::exec_sql(db_name, "DROP TABLE folder_states");
    orv::test::insert_document(db_name, "a.txt", folder + "/a.txt", "alt");
    orv::test::insert_document(db_name, "weg.txt", folder + "/weg.txt", "weg");
    orv::test::insert_document(db_name, "n.txt", folder + "2/n.txt", "Nachbar");
    store = std::make_unique<DatabaseHandler>();

    const Run first = run_indexer(folder, db_name);
    QCOMPARE(first.error(), QString());
    QCOMPARE(first.counts.last(), std::make_pair(2, 2)); // the old rows give a total
    QCOMPARE(counts_text(first), QString("1 neu, 1 geändert, 1 entfernt, 0 unverändert, 0 übersprungen"));
    QCOMPARE(query_rows(db_name, "SELECT path, content FROM documents ORDER BY path"),
             (QStringList{folder + "/a.txt|neu", folder + "/b.txt|Beta", folder + "2/n.txt|Nachbar"}));
    const Run second = run_indexer(folder, db_name);
    QCOMPARE(second.read_files(), QStringList());
    QCOMPARE(counts_text(second), QString("0 neu, 0 geändert, 0 entfernt, 2 unverändert, 0 übersprungen"));
}

void TestIndexFollowsDisk::unreachable_folder_keeps_its_index_data()
{
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing") << "nothing"
                             << "Der Ordner ist nicht vorhanden.";
    QTest::newRow("a file") << "file"
                            << "An seiner Stelle steht eine Datei.";
    QTest::newRow("an empty mount point")
        << "empty"
        << "Der Ordner ist leer; vielleicht ist sein Laufwerk nicht eingehängt.";
}

void TestIndexFollowsDisk::unreachable_folder_keeps_its_index()
{
    // The folder goes away (a drive unplugged, an empty directory where it
    // was mounted): the run changes nothing and says why; when the folder is
    // back, nothing that did not change is read again and the mark goes.
    QFETCH(QString, replacement);
    QFETCH(QString, reason);
    write_file(folder + "/a.txt", "Alpha");
    write_file(folder + "/sub/b.txt", "Beta");
    QCOMPARE(run_indexer(folder, db_name).summary.added, 2);
    const QStringList indexed = rows(db_name);

    const QString away = home->path() + "/weg";
    QVERIFY(QDir().rename(folder, away));
    if (replacement == "file")
        write_file(folder, "keine Mappe");
    else if (replacement == "empty")
        QVERIFY(QDir().mkdir(folder));

    const Run gone = run_indexer(folder, db_name);
    QCOMPARE(gone.error(), QString());
    QCOMPARE(gone.finished, 1);
    QVERIFY(gone.summary.unreachable);
    QCOMPARE(gone.summary.found_empty, replacement == "empty");
    QCOMPARE(gone.summary.unreachable_reason, reason);
    QCOMPARE(rows(db_name), indexed);
    QCOMPARE(store->folder_states(), (QList<orv::FolderState>{{folder, false, true, reason}}));

    // Back as it was.
    if (replacement == "file")
        QVERIFY(QFile::remove(folder));
    else if (replacement == "empty")
        QVERIFY(QDir().rmdir(folder));
    QVERIFY(QDir().rename(away, folder));
    const Run back = run_indexer(folder, db_name);
    QVERIFY(!back.summary.unreachable);
    QCOMPARE(back.read_files(), QStringList());
    QCOMPARE(counts_text(back), QString("0 neu, 0 geändert, 0 entfernt, 2 unverändert, 0 übersprungen"));
    QCOMPARE(rows(db_name), indexed);
    QCOMPARE(store->folder_states(), QList<orv::FolderState>());

    if (replacement == "empty") {
        // Emptied for good, as the user confirmed: its documents go.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QDir().mkdir(folder));
        orv::RunOptions accept;
        accept.accept_empty = true;
        const Run emptied = run_indexer(folder, db_name, accept);
        QVERIFY(!emptied.summary.unreachable);
        QCOMPARE(emptied.summary.removed, 2);
        QCOMPARE(rows(db_name), QStringList());
    }
}

void TestIndexFollowsDisk::run_over_some_directories()
{
    // Only what lies below the directories asked for is read or found gone;
    // the rest of the folder keeps its rows, old as they may be.
    write_file(folder + "/oben.txt", "oben");
    write_file(folder + "/eins/a.txt", "a");
    write_file(folder + "/eins/tief/t.txt", "tief");
    write_file(folder + "/zwei/b.txt", "b");
    write_file(folder + "/einsam/e.txt", "e"); // shares the beginning of its name
    QCOMPARE(run_indexer(folder, db_name).summary.added, 5);

    write_file(folder + "/oben.txt", "oben neu");
    QVERIFY(QFile::remove(folder + "/eins/a.txt"));
    write_file(folder + "/eins/tief/t.txt", "tief neu");
    write_file(folder + "/eins/n.txt", "n");
    QVERIFY(QFile::remove(folder + "/zwei/b.txt"));
    QVERIFY(QFile::remove(folder + "/einsam/e.txt"));
    orv::RunOptions some;
    some.directories = QStringList{folder + "/eins"};
    some.automatic = true;
    const Run run = run_indexer(folder, db_name, some);
    QVERIFY(run.summary.partial);
    QVERIFY(run.summary.automatic);
    QCOMPARE(sorted(run.read_files()), (QStringList{"n.txt", "t.txt"}));
    QCOMPARE(counts_text(run), QString("1 neu, 1 geändert, 1 entfernt, 0 unverändert, 0 übersprungen"));
    QCOMPARE(query_rows(db_name, "SELECT path, content FROM documents ORDER BY path"),
             (QStringList{folder + "/eins/n.txt|n", folder + "/eins/tief/t.txt|tief neu",
                          folder + "/einsam/e.txt|e", folder + "/oben.txt|oben", folder + "/zwei/b.txt|b"}));
    QCOMPARE(store->folder_states(), QList<orv::FolderState>());

    // A directory that is gone takes its rows along.
    QVERIFY(QDir(folder + "/eins").removeRecursively());
    const Run gone = run_indexer(folder, db_name, some);
    QCOMPARE(counts_text(gone), QString("0 neu, 0 geändert, 2 entfernt, 0 unverändert, 0 übersprungen"));
    QCOMPARE(query_rows(db_name, "SELECT path FROM documents ORDER BY path"),
             (QStringList{folder + "/einsam/e.txt", folder + "/oben.txt", folder + "/zwei/b.txt"}));
}

void TestIndexFollowsDisk::stopped_run_is_marked_and_finished_later()
{
    for (int i = 0; i < 10; ++i)
        write_file(folder + QString("/f%1.txt").arg(i), "Text");
    IndexerThread worker(folder, db_name);
    int announced = 0;
    QObject::connect(
        &worker, &IndexerThread::progress_signal, &worker,
        [&](const QString &) {
            if (++announced == 4)
                worker.stop();
        },
        Qt::DirectConnection);
    worker.start();
    worker.wait();
    QCOMPARE(query_rows(db_name, "SELECT count(*) FROM documents").value(0), QString("4"));
    QCOMPARE(store->folder_states(), (QList<orv::FolderState>{{folder, true, false, {}}}));

    const Run rest = run_indexer(folder, db_name);
    QCOMPARE(rest.read_files().size(), 6);
    QCOMPARE(counts_text(rest), QString("6 neu, 0 geändert, 0 entfernt, 4 unverändert, 0 übersprungen"));
    QCOMPARE(store->folder_states(), QList<orv::FolderState>());
}

void TestIndexFollowsDisk::large_text_is_replaced_whole()
{
    // A text of several MB has a transaction and a connection of its own;
    // changed, its row is replaced like any other, and its file's state
    // follows.
    QByteArray text;
    for (int i = 0; text.size() < (6 << 20); ++i)
        text += "Wort" + QByteArray::number(i % 5000) + ' ';
    write_file(folder + "/klein.txt", "klein");
    write_file(folder + "/gross.log", text);
    QCOMPARE(counts_text(run_indexer(folder, db_name)),
             QString("2 neu, 0 geändert, 0 entfernt, 0 unverändert, 0 übersprungen"));
    write_file(folder + "/gross.log", "kurz " + text);
    const Run second = run_indexer(folder, db_name);
    QCOMPARE(second.error(), QString());
    QCOMPARE(counts_text(second), QString("0 neu, 1 geändert, 0 entfernt, 1 unverändert, 0 übersprungen"));
    QCOMPARE(query_rows(db_name,
                        "SELECT path, length(content), substr(content, 1, 5) FROM documents ORDER BY path"),
             (QStringList{folder + "/gross.log|" + QString::number(text.size() + 5) + "|kurz ",
                          folder + "/klein.txt|5|klein"}));
    QCOMPARE(run_indexer(folder, db_name).read_files(), QStringList());
}

QTEST_MAIN(TestIndexFollowsDisk)
#include "test_index_follows_disk.moc"
