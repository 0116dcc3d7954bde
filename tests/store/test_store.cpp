// SPDX-License-Identifier: GPL-3.0-or-later
// The store: where the database lives, its schema, and the folder registry.
#include "store/data_location.h"
#include "store/database_handler.h"
#include "store/folder_rule.h"
#include "store/sqlite.h"
#include "store/storage_failure.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sqlite3.h>

#include <iostream>
#include <sstream>

using orv::test::query_rows;
using orv::test::TempHome;

namespace {

// Captures what the constructor prints on standard output.
class StdoutCapture
{
public:
    // Swapping the stream buffer returns the previous one, so a single call both starts the
    // capture and saves what must be put back. It has to run before a DatabaseHandler is built, or
    // the constructor's line goes to the real output.
    StdoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // The destructor body runs before the members are destroyed, so std::cout never points at a
    // dead buffer. A test that returns early through a failed QCOMPARE gets its output stream back
    // too.
    ~StdoutCapture() { std::cout.rdbuf(old_); }
    QString text() const { return QString::fromStdString(buffer_.str()); }

private:
    // Must stay declared above old_: members are initialised in declaration order, and the
    // initialiser of old_ already uses this buffer.
    std::ostringstream buffer_;
    std::streambuf *old_;
};

} // namespace

// Qt Test runs the private slots in declaration order and uses a slot ending in _data only to
// supply rows for its namesake. Tests that open a store declare TempHome first, then
// StdoutCapture, then DatabaseHandler. The database then lands below the temporary home, the
// constructor's output is caught, and destruction in reverse order removes the handler before the
// home. No test relies on rows left by another.
class TestStore : public QObject
{
    Q_OBJECT

private slots:
    void location_data();
    void location();
    void location_without_localappdata();

    void first_start_creates_directory_file_and_schema();
    void later_start_keeps_every_row();
    void existing_directory_without_file();
    void unusable_data_directory_throws();

    void add_folder_reports_new_and_duplicate();
    void alias_data();
    void alias();
    void folders_listed_in_raw_text_order();
    void add_folder_that_cannot_be_stored_throws();

    void remove_folder_selects_documents_literally_data();
    void remove_folder_selects_documents_literally();
    void remove_folder_is_one_transaction();

    void storage_failures_are_told_in_german_data();
    void storage_failures_are_told_in_german();
};

void TestStore::location_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("localappdata");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("db");

    // A null QString stands for an unset variable, which is different from an empty one;
    // location() turns it into an empty optional.
    QTest::newRow("linux") << false << QString() << "/home/anna"
                           << "/home/anna/.local/share/ORV_Search"
                           << "/home/anna/.local/share/ORV_Search/orv_index.db";
    QTest::newRow("linux ignores LOCALAPPDATA") << false << "/elsewhere"
                                                << "/home/anna"
                                                << "/home/anna/.local/share/ORV_Search"
                                                << "/home/anna/.local/share/ORV_Search/orv_index.db";
    // The home is spelled with forward slashes and the result with backslashes, so the expected
    // path can only be built from LOCALAPPDATA. The separator follows the platform argument, not
    // the system the test runs on.
    QTest::newRow("windows") << true << "C:\\Users\\anna\\AppData\\Local"
                             << "C:/Users/anna"
                             << "C:\\Users\\anna\\AppData\\Local\\ORV_Search"
                             << "C:\\Users\\anna\\AppData\\Local\\ORV_Search\\orv_index.db";
}

void TestStore::location()
{
    QFETCH(bool, windows);
    QFETCH(QString, localappdata);
    QFETCH(QString, home);
    QFETCH(QString, dir);
    QFETCH(QString, db);

    // Stands in for the real environment, so a row's result does not depend on the machine's own
    // variables.
    const auto getenv = [&](const char *name) -> std::optional<QString> {
        if (QByteArray(name) == "LOCALAPPDATA" && !localappdata.isNull())
            return localappdata;
        // A value is offered on purpose: if it were used, /xdg would show up in the path and the
        // comparisons below would fail.
        if (QByteArray(name) == "XDG_DATA_HOME")
            return QStringLiteral("/xdg"); // must never be consulted
        return std::nullopt;
    };
    // The platform is an argument, which lets both the Windows and the other rules be tested on
    // any system.
    const orv::DataLocation location =
        orv::data_location(windows ? orv::Platform::Windows : orv::Platform::Other, getenv, home);
    QCOMPARE(location.app_data_dir, dir);
    QCOMPARE(location.db_name, db);
}

void TestStore::location_without_localappdata()
{
    // Every variable counts as unset here, while a home is still passed in. The expected exception
    // shows that the home is no fallback on Windows.
    const auto getenv = [](const char *) -> std::optional<QString> { return std::nullopt; };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             orv::data_location(orv::Platform::Windows, getenv, QStringLiteral("C:/")));
}

void TestStore::first_start_creates_directory_file_and_schema()
{
    TempHome home;
    // The variable points inside the temporary home, so a wrongly placed database would still be
    // cleaned up with it and can be looked for below.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/xdg")));
    const QString expected = home.path() + QStringLiteral("/.local/share/ORV_Search/orv_index.db");

    StdoutCapture out;
    DatabaseHandler db;
    // Cleared before the first check, because a failing QCOMPARE leaves the function at once and
    // the variable would then reach the later tests.
    qunsetenv("XDG_DATA_HOME");

    QCOMPARE(db.db_name, expected);
    QCOMPARE(db.app_data_dir, home.path() + QStringLiteral("/.local/share/ORV_Search"));
    // The whole captured text is compared, so a second line of output would fail as well.
    QCOMPARE(out.text(), QStringLiteral("Datenbank Pfad: %1\n").arg(expected));
    QVERIFY(QFileInfo(expected).isFile());
    QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/xdg")));

    // The full-text table brings shadow tables of its own into sqlite_master, so the query asks
    // for the two names instead of listing everything.
    const QStringList tables = query_rows(
        db.db_name, "SELECT name FROM sqlite_master WHERE name IN ('documents', 'folders') ORDER BY name");
    QCOMPARE(tables, (QStringList{QStringLiteral("documents"), QStringLiteral("folders")}));
    QCOMPARE(query_rows(db.db_name, "SELECT count(*) FROM documents"), QStringList{QStringLiteral("0")});
    QCOMPARE(query_rows(db.db_name, "SELECT count(*) FROM folders"), QStringList{QStringLiteral("0")});
    // FTS5 with the default tokenizer: case and diacritics folded.
    orv::test::insert_document(db.db_name, QStringLiteral("a.txt"), QStringLiteral("/x/a.txt"),
                               QStringLiteral("Größe Äpfel"));
    // The tokenizer stores "Äpfel" as "apfel", and the star makes this a prefix query, so the
    // plain lower-case word finds the document.
    QCOMPARE(query_rows(db.db_name, "SELECT filename FROM documents WHERE documents MATCH 'apfel*'"),
             QStringList{QStringLiteral("a.txt")});
}

void TestStore::later_start_keeps_every_row()
{
    TempHome home;
    StdoutCapture out;
    {
        // The inner block destroys the first handler before the second one opens the same file,
        // which imitates a program restart.
        DatabaseHandler db;
        QVERIFY(db.add_folder(QStringLiteral("/data/a")));
        orv::test::insert_document(db.db_name, QStringLiteral("x.txt"), QStringLiteral("/data/a/x.txt"),
                                   QStringLiteral("text"));
    }
    DatabaseHandler again;
    QCOMPARE(again.get_folders(), QStringList{QStringLiteral("/data/a")});
    // query_rows joins the columns of a row with a bar, so one string checks all three values.
    QCOMPARE(query_rows(again.db_name, "SELECT filename, path, content FROM documents"),
             QStringList{QStringLiteral("x.txt|/data/a/x.txt|text")});
}

void TestStore::existing_directory_without_file()
{
    TempHome home;
    const QString dir = home.path() + QStringLiteral("/.local/share/ORV_Search");
    QVERIFY(QDir().mkpath(dir));
    orv::test::write_file(dir + QStringLiteral("/other.txt"), "keep");
    StdoutCapture out;
    DatabaseHandler db;
    QVERIFY(QFileInfo(db.db_name).isFile());
    QVERIFY(QFileInfo(dir + QStringLiteral("/other.txt")).isFile());
}

void TestStore::unusable_data_directory_throws()
{
    TempHome home;
    // A file where a directory must go stops even root.
    orv::test::write_file(home.path() + QStringLiteral("/.local"), "not a directory");
    StdoutCapture out;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, DatabaseHandler());
}

void TestStore::add_folder_reports_new_and_duplicate()
{
    TempHome home;
    StdoutCapture out;
    DatabaseHandler db;
    QVERIFY(db.add_folder(QStringLiteral("/data/docs")));
    QVERIFY(!db.add_folder(QStringLiteral("/data/docs")));
    // Another spelling is another folder.
    QVERIFY(db.add_folder(QStringLiteral("/data/docs/")));
    // The alias is the text after the last slash: "/data/docs" gives "docs", while "/data/docs/"
    // gives an empty text, seen here as nothing after the bar.
    QCOMPARE(query_rows(db.db_name, "SELECT path, alias FROM folders ORDER BY path"),
             (QStringList{QStringLiteral("/data/docs|docs"), QStringLiteral("/data/docs/|")}));
}

void TestStore::alias_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("alias");
    QTest::newRow("plain") << "/home/anna/Briefe"
                           << "Briefe";
    QTest::newRow("root") << "/"
                          << "";
    QTest::newRow("trailing separator") << "/mnt/usb/"
                                        << "";
    QTest::newRow("umlaut and space") << "/home/anna/Übungen 2024"
                                      << "Übungen 2024";
    QTest::newRow("no separator") << "relative"
                                  << "relative";
}

void TestStore::alias()
{
    QFETCH(QString, path);
    QFETCH(QString, alias);
    TempHome home;
    StdoutCapture out;
    DatabaseHandler db;
    // Each data row gets a new home and database, so the table holds just this one folder when it
    // is read back.
    QVERIFY(db.add_folder(path));
    QCOMPARE(query_rows(db.db_name, "SELECT alias FROM folders"), QStringList{alias});
}

void TestStore::folders_listed_in_raw_text_order()
{
    TempHome home;
    StdoutCapture out;
    DatabaseHandler db;
    // U+10000 sorts after U+FFFD by code point, though not by UTF-16 unit.
    const QStringList added{QStringLiteral("/b"), QStringLiteral("/a/x"), QStringLiteral("/A"),
                            QString::fromUtf8("/\xf0\x90\x80\x80"), QString::fromUtf8("/\xef\xbf\xbd"),
                            QStringLiteral("/a"),
                            // A path that begins with a byte-order mark
                            // comes back with it.
                            QStringLiteral("\ufeff/bom")};
    // The paths go in unsorted, so an answer in insertion order would fail. They are all
    // different, since add_folder returns false for a duplicate.
    for (const QString &path : added)
        QVERIFY(db.add_folder(path));
    // This is the order of the UTF-8 bytes: "A" (41) comes before "a" (61), and "/a" before the
    // longer "/a/x". U+FFFD starts with EF and U+10000 with F0, whereas in UTF-16 the latter
    // starts with D800 and would sort first. The byte-order mark also starts with EF, which is
    // above the slash (2F) that opens the other paths, so it comes last.
    QCOMPARE(db.get_folders(),
             (QStringList{QStringLiteral("/A"), QStringLiteral("/a"), QStringLiteral("/a/x"),
                          QStringLiteral("/b"), QString::fromUtf8("/\xef\xbf\xbd"),
                          QString::fromUtf8("/\xf0\x90\x80\x80"), QStringLiteral("\ufeff/bom")}));
}

void TestStore::add_folder_that_cannot_be_stored_throws()
{
    TempHome home;
    StdoutCapture out;
    DatabaseHandler db;
    // Another connection holds the write lock past the busy timeout: the
    // caller learns of it, rather than taking it for a folder that is there.
    orv::sql::Connection other(db.db_name);
    // IMMEDIATE takes the write lock right away; a plain BEGIN would hold no lock until its first
    // write.
    other.exec("BEGIN IMMEDIATE");
    // Zero is SQLITE_OK, so the comparison below also fails when nothing is thrown.
    int code = 0;
    try {
        db.add_folder(QStringLiteral("/data/locked"));
    } catch (const orv::sql::Error &e) {
        code = e.code();
    }
    // The low byte holds the primary result code. An extended code such as 517 (5 + 2 * 256) is
    // reduced to 5, which is SQLITE_BUSY.
    QCOMPARE(code & 0xff, SQLITE_BUSY);
    other.exec("ROLLBACK");
    QVERIFY(db.get_folders().isEmpty());
}

void TestStore::remove_folder_selects_documents_literally_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("documents");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("neighbour folder")
        << "/data/docs" << QStringList{"/data/docs/a.txt", "/data/docs/sub/b.txt", "/data/docs2/c.txt"}
        << QStringList{"/data/docs2/c.txt"};
    // In a LIKE pattern the percent sign would match any run of characters, so "/data/100%/%"
    // would also take /data/1000/b.txt and /data/100x/c.txt.
    QTest::newRow("percent is literal")
        << "/data/100%" << QStringList{"/data/100%/a.txt", "/data/1000/b.txt", "/data/100x/c.txt"}
        << QStringList{"/data/1000/b.txt", "/data/100x/c.txt"};
    // In a LIKE pattern the underscore matches any single character, which would take /data/axb as
    // well.
    QTest::newRow("underscore is literal")
        << "/data/a_b" << QStringList{"/data/a_b/a.txt", "/data/axb/b.txt"} << QStringList{"/data/axb/b.txt"};
    // The folder already ends in a slash. Appending another would look for "//" and find neither
    // document.
    QTest::newRow("root folder") << "/" << QStringList{"/etc/hosts", "/data/x.txt"} << QStringList{};
    QTest::newRow("trailing separator")
        << "/data/docs/" << QStringList{"/data/docs/a.txt", "/data/docs2/b.txt"}
        << QStringList{"/data/docs2/b.txt"};
    // The subfolder /data/a/b is registered in its own right, yet its documents go when the parent
    // is removed.
    QTest::newRow("nested registered folder")
        << "/data/a" << QStringList{"/data/a/x.txt", "/data/a/b/y.txt", "/data/ab/z.txt"}
        << QStringList{"/data/ab/z.txt"};
    // LIKE ignores the case of ASCII letters by default, so this row fails if the match is made
    // that way.
    QTest::newRow("case is exact") << "/data/Docs" << QStringList{"/data/docs/a.txt", "/data/Docs/b.txt"}
                                   << QStringList{"/data/docs/a.txt"};
}

void TestStore::remove_folder_selects_documents_literally()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, documents);
    QFETCH(QStringList, kept);

    TempHome home;
    StdoutCapture out;
    DatabaseHandler db;
    QVERIFY(db.add_folder(folder));
    // A second registered folder shows that removal takes only the named row out of the registry,
    // even when the other lies inside it.
    QVERIFY(db.add_folder(QStringLiteral("/data/a/b")));
    for (const QString &path : documents)
        orv::test::insert_document(db.db_name, orv::last_path_component(path), path, QStringLiteral("text"));

    db.remove_folder(folder);
    // Ordering by rowid gives the order of insertion, so kept must list its paths in the same
    // order as documents.
    QCOMPARE(query_rows(db.db_name, "SELECT path FROM documents ORDER BY rowid"), kept);
    QStringList folders{QStringLiteral("/data/a/b")};
    if (folder == QStringLiteral("/data/a/b"))
        folders.clear();
    QCOMPARE(db.get_folders(), folders);

    // Removing a folder that is not registered still deletes its documents.
    orv::test::insert_document(db.db_name, QStringLiteral("n.txt"), QStringLiteral("/never/n.txt"),
                               QStringLiteral("text"));
    db.remove_folder(QStringLiteral("/never"));
    QCOMPARE(query_rows(db.db_name, "SELECT path FROM documents ORDER BY rowid"), kept);
}

void TestStore::remove_folder_is_one_transaction()
{
    TempHome home;
    StdoutCapture out;
    DatabaseHandler db;
    QVERIFY(db.add_folder(QStringLiteral("/data/a")));
    orv::test::insert_document(db.db_name, QStringLiteral("x.txt"), QStringLiteral("/data/a/x.txt"),
                               QStringLiteral("text"));
    {
        orv::sql::Connection other(db.db_name);
        other.exec("BEGIN IMMEDIATE");
        // The lock is held by the other connection, so the removal must end in an exception.
        // Afterwards both the folder and its document have to be there, never one without the
        // other.
        QVERIFY_THROWS_EXCEPTION(orv::sql::Error, db.remove_folder(QStringLiteral("/data/a")));
    }
    QCOMPARE(db.get_folders(), QStringList{QStringLiteral("/data/a")});
    QCOMPARE(query_rows(db.db_name, "SELECT count(*) FROM documents"), QStringList{QStringLiteral("1")});
}

void TestStore::storage_failures_are_told_in_german_data()
{
    // The fault picks the branch that provokes the error, code is the expected primary result
    // code, and german is only the start of the message, with %1 standing for the database path.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("german");
    QTest::newRow("full disk") << "full" << SQLITE_FULL << "Der Datenträger ist voll. Geben Sie";
    QTest::newRow("read-only") << "read-only" << SQLITE_READONLY << "Die Indexdatei %1 ist schreibgeschützt.";
    QTest::newRow("locked") << "locked" << SQLITE_BUSY << "Der Index ist gerade gesperrt";
    QTest::newRow("damaged") << "damaged" << SQLITE_CORRUPT << "Die Indexdatei %1 ist beschädigt.";
    QTest::newRow("not a database") << "not a database" << SQLITE_NOTADB
                                    << "Die Datei %1 ist kein Index dieses Programms.";
    QTest::newRow("cannot open") << "cannot open" << SQLITE_CANTOPEN
                                 << "Die Indexdatei %1 kann nicht geöffnet werden.";
}

void TestStore::storage_failures_are_told_in_german()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, german);

    TempHome home;
    StdoutCapture out;
    QString db_name;
    int got = SQLITE_OK;
    QString text;
    // Runs one operation and records its error. If nothing is thrown, got stays SQLITE_OK and the
    // final comparison fails. db_name is captured by reference and goes into the message, so it
    // must be set before the call.
    const auto failing = [&](auto &&operation) {
        try {
            operation();
        } catch (const orv::sql::Error &e) {
            got = e.code() & 0xff;
            text = orv::failure_text(e, db_name);
            // SQLite's own words are kept, as a detail at the end.
            QVERIFY2(text.endsWith(QStringLiteral(" (SQLite: %1)").arg(QString::fromUtf8(e.what()))),
                     qPrintable(text));
        }
    };

    if (fault == u"cannot open") {
        // A file where the database's folder must be.
        orv::test::write_file(home.path() + QStringLiteral("/blocked"), "a file");
        db_name = home.path() + QStringLiteral("/blocked/orv_index.db");
        failing([&] { orv::sql::Connection db(db_name); });
    } else {
        DatabaseHandler store;
        db_name = store.db_name;
        QVERIFY(store.add_folder(QStringLiteral("/data/a")));
        if (fault == u"full") {
            orv::sql::Connection db(db_name);
            // The limit belongs to this connection only and cannot fall below the current size of
            // the file. The 100000 characters inserted next need about 25 pages of 4096 bytes, so
            // they do not fit.
            db.exec("PRAGMA max_page_count = 8");
            failing([&] {
                orv::sql::Statement insert(db, "INSERT INTO documents (path, filename, content) VALUES "
                                               "('/data/a/x', 'x', ?)");
                insert.bind(1, QString(100000, u'x'));
                orv::sql::run_to_end(insert);
            });
        } else if (fault == u"read-only") {
            orv::sql::Connection db(db_name);
            // query_only also affects just this connection. It makes SQLite refuse writes with
            // SQLITE_READONLY without touching file permissions, which would not stop root.
            db.exec("PRAGMA query_only = 1");
            failing([&] { db.exec("DELETE FROM folders"); });
        } else if (fault == u"locked") {
            orv::sql::Connection other(db_name);
            other.exec("BEGIN IMMEDIATE");
            failing([&] { store.add_folder(QStringLiteral("/data/b")); });
        } else if (fault == u"damaged") {
            // The pages after the first one overwritten: the header is a
            // database's, the tables are not.
            QFile file(db_name);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Makes sure there is something behind the first 4096 bytes to overwrite. The file
            // keeps its length: with 40960 bytes, 36864 are replaced.
            QVERIFY(file.size() > 4096);
            file.seek(4096);
            file.write(QByteArray(file.size() - 4096, '\x5a'));
            file.close();
            failing([&] { store.get_folders(); });
        } else {
            // Here the header is overwritten too, so SQLite no longer recognises the file as a
            // database and reports SQLITE_NOTADB instead of SQLITE_CORRUPT.
            orv::test::write_file(db_name, QByteArray(8192, 'x'));
            failing([&] { store.get_folders(); });
        }
    }
    QCOMPARE(got, code);
    // The message shows the path with the system's own separators, so the expected text must
    // convert it too. Beginnings without %1 pass through arg unchanged.
    QVERIFY2(text.startsWith(german.arg(QDir::toNativeSeparators(db_name))), qPrintable(text));
    // It says what to do.
    QVERIFY2(text.contains(QStringLiteral(" Sie")), qPrintable(text));
}

// Supplies a main function with a QCoreApplication, so the tests need no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
