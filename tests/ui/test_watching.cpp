// SPDX-License-Identifier: GPL-3.0-or-later
// The window keeps its index in step with the disk by itself: real folders
// in temporary directories, the window offscreen, its folder watch with the
// kernel's real events and its searches.
#include "support/test_support.h"
#include "ui/orv_window.h"
#include "watch/folder_watcher.h"
#include "window_probe.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

using orv::test::TempHome;
using orv::test::write_file;

namespace {

// The names of the files a search through the window finds.
QStringList found(OrvWindow &window, const QString &query)
{
    QStringList names;
    for (const SearchHit &hit : window.store().search(query))
        names << hit.filename;
    names.sort();
    return names;
}

// Waits until the search finds exactly `names`, at most `timeout_ms`.
bool finds(OrvWindow &window, const QString &query, const QStringList &names, int timeout_ms = 15000)
{
    return QTest::qWaitFor([&] { return !window.is_checking() && found(window, query) == names; },
                           timeout_ms);
}

} // namespace

class TestWatching : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void index_follows_the_disk();
    void limit_is_said();
    void folder_away_and_back_data();
    void folder_away_and_back();
    void drive_unmounted_and_back();
};

void TestWatching::init()
{
    qunsetenv("ORV_WATCH_LIMIT");
}

// A file there before the program started is found by the start-up check;
// then a file saved is found, a deleted one disappears, and a directory made
// with files in it is picked up, all without a click.
void TestWatching::index_follows_the_disk()
{
    TempHome home;
    QTemporaryDir folder;
    write_file(folder.path() + QStringLiteral("/alt.txt"), "Kirschbaum im Garten");
    {
        DatabaseHandler db;
        QVERIFY(db.add_folder(folder.path()));
    }
    OrvWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(finds(window, QStringLiteral("Kirschbaum"), {QStringLiteral("alt.txt")}));
    QVERIFY(!window.is_busy());

    write_file(folder.path() + QStringLiteral("/neu.txt"), "Kirschbaum und Apfelbaum");
    QVERIFY(
        finds(window, QStringLiteral("Kirschbaum"), {QStringLiteral("alt.txt"), QStringLiteral("neu.txt")}));

    QVERIFY(QFile::remove(folder.path() + QStringLiteral("/alt.txt")));
    QVERIFY(finds(window, QStringLiteral("Kirschbaum"), {QStringLiteral("neu.txt")}));

    const QString made = folder.path() + QStringLiteral("/Ablage/2026");
    QVERIFY(QDir().mkpath(made));
    write_file(made + QStringLiteral("/rechnung.txt"), "Rechnung Kirschbaum");
    write_file(made + QStringLiteral("/brief.txt"), "Brief Kirschbaum");
    QVERIFY(finds(window, QStringLiteral("Kirschbaum"),
                  {QStringLiteral("brief.txt"), QStringLiteral("neu.txt"), QStringLiteral("rechnung.txt")}));

    // A directory deleted with its tree takes its documents along.
    QVERIFY(QDir(made).removeRecursively());
    QVERIFY(finds(window, QStringLiteral("Kirschbaum"), {QStringLiteral("neu.txt")}));
    write_file(made + QStringLiteral("/rechnung.txt"), "Rechnung Kirschbaum");
    QVERIFY(finds(window, QStringLiteral("Kirschbaum"),
                  {QStringLiteral("neu.txt"), QStringLiteral("rechnung.txt")}));

    // The window's own search sees the same.
    auto *input = orv::test::child<QLineEdit>(window, "input_search");
    input->setText(QStringLiteral("Rechnung"));
    QTest::keyClick(input, Qt::Key_Return);
    QVERIFY(orv::test::wait_searched(window));
    QVERIFY(orv::test::child<QTextBrowser>(window, "result_browser")
                ->toPlainText()
                .contains(QStringLiteral("rechnung.txt")));
    QVERIFY(!window.is_busy());
}

// Past the system's watch limit the window says so once, naming the folder
// that is checked periodically instead.
void TestWatching::limit_is_said()
{
    TempHome home;
    QTemporaryDir folder;
    QVERIFY(QDir().mkpath(folder.path() + QStringLiteral("/a/b")));
    {
        DatabaseHandler db;
        QVERIFY(db.add_folder(folder.path()));
    }
    qputenv("ORV_WATCH_LIMIT", "1");
    OrvWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString limit = window.folder_watcher().backend_name() == QLatin1String("fanotify")
                              ? QStringLiteral("fs.fanotify.max_user_marks")
                              : QStringLiteral("fs.inotify.max_user_watches");
    QTRY_COMPARE_WITH_TIMEOUT(
        orv::test::status(window),
        QStringLiteral("Das System erlaubt nicht genug Überwachungen für alle Ordner (%1); %2 "
                       "wird alle 5 Minuten auf Änderungen geprüft.")
            .arg(limit, QDir::toNativeSeparators(folder.path())),
        10000);
}

void TestWatching::folder_away_and_back_data()
{
    QTest::addColumn<QString>("how");
    // Gone while the program runs, or while it was closed: then the
    // start-up check finds it unreachable.
    QTest::addColumn<bool>("while_closed");
    // Moved away as an unplugged drive's folder goes; back when it is there
    // again, found by the periodic look for it.
    QTest::newRow("replaced by nothing") << QStringLiteral("nothing") << false;
    QTest::newRow("replaced by nothing while closed") << QStringLiteral("nothing") << true;
    // A file where the folder was: it cannot be listed.
    QTest::newRow("replaced by a file") << QStringLiteral("file") << false;
    // Its top level emptied, as an empty mount point looks: the documents
    // stay until the user removes the folder; back when files are there.
    QTest::newRow("emptied") << QStringLiteral("empty") << false;
    QTest::newRow("emptied while closed") << QStringLiteral("empty") << true;
}

// A folder that cannot be listed keeps its documents, and the status line
// says so; once it is back it is checked by itself (a file added meanwhile
// is found) and its mark goes.
void TestWatching::folder_away_and_back()
{
    QFETCH(QString, how);
    QFETCH(bool, while_closed);
    TempHome home;
    QTemporaryDir parent;
    const QString folder = parent.path() + QStringLiteral("/Laufwerk");
    const QString aside = parent.path() + QStringLiteral("/beiseite");
    write_file(folder + QStringLiteral("/brief.txt"), "Kirschbaum im Brief");
    write_file(folder + QStringLiteral("/Ablage/rechnung.txt"), "Kirschbaum in der Rechnung");
    {
        DatabaseHandler db;
        QVERIFY(db.add_folder(folder));
    }
    auto window = std::make_unique<OrvWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QStringList both{QStringLiteral("brief.txt"), QStringLiteral("rechnung.txt")};
    QVERIFY(finds(*window, QStringLiteral("Kirschbaum"), both));
    if (while_closed)
        window.reset();

    if (how == u"empty") {
        QVERIFY(QDir().mkpath(aside));
        for (const char *name : {"brief.txt", "Ablage"})
            QVERIFY(QDir().rename(folder + u'/' + QLatin1String(name), aside + u'/' + QLatin1String(name)));
    } else {
        QVERIFY(QDir().rename(folder, aside));
        if (how == u"file")
            write_file(folder, "kein Ordner");
    }
    if (while_closed) {
        window = std::make_unique<OrvWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    const QString unreachable = QStringLiteral("%1 ist nicht erreichbar; sein Index bleibt erhalten.")
                                    .arg(QDir::toNativeSeparators(folder));
    QTRY_COMPARE_WITH_TIMEOUT(orv::test::status(*window), unreachable, 15000);
    QVERIFY(finds(*window, QStringLiteral("Kirschbaum"), both));
    QCOMPARE(window->store().folder_states().size(), 1);
    QVERIFY(window->store().folder_states().first().unreachable);
    auto *list = orv::test::child<QListWidget>(*window, "folder_list");
    QTRY_VERIFY(list->item(0)->toolTip().contains(QStringLiteral("Nicht erreichbar")));

    write_file(aside + QStringLiteral("/neu.txt"), "Kirschbaum neu");
    if (how == u"empty") {
        for (const char *name : {"brief.txt", "Ablage", "neu.txt"})
            QVERIFY(QDir().rename(aside + u'/' + QLatin1String(name), folder + u'/' + QLatin1String(name)));
    } else {
        if (how == u"file")
            QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(aside, folder));
    }
    QVERIFY(finds(*window, QStringLiteral("Kirschbaum"),
                  {QStringLiteral("brief.txt"), QStringLiteral("neu.txt"), QStringLiteral("rechnung.txt")},
                  30000));
    QTRY_VERIFY_WITH_TIMEOUT(window->store().folder_states().isEmpty(), 5000);
    QTRY_COMPARE(list->item(0)->toolTip(), folder);
    QVERIFY(!window->is_busy());
}

namespace {

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

// A drive mounted on the folder goes (the folder is an empty mount point
// then) and comes back: the documents stay while it is away, and once it is
// mounted again the folder is checked by itself. Needs the right to mount.
void TestWatching::drive_unmounted_and_back()
{
    TempHome home;
    QTemporaryDir parent;
    const QString folder = parent.path() + QStringLiteral("/Stick");
    QVERIFY(QDir().mkpath(folder));
    const QStringList mount{QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("orv-test"),
                            folder};
    if (!run(QStringLiteral("mount"), mount))
        QSKIP("a tmpfs cannot be mounted here");
    bool mounted = true;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            run(QStringLiteral("umount"), {folder});
    });
    write_file(folder + QStringLiteral("/brief.txt"), "Kirschbaum im Brief");
    write_file(folder + QStringLiteral("/Ablage/rechnung.txt"), "Kirschbaum in der Rechnung");
    {
        DatabaseHandler db;
        QVERIFY(db.add_folder(folder));
    }
    OrvWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList both{QStringLiteral("brief.txt"), QStringLiteral("rechnung.txt")};
    QVERIFY(finds(window, QStringLiteral("Kirschbaum"), both));

    QVERIFY(run(QStringLiteral("umount"), {folder}));
    mounted = false;
    QTRY_COMPARE_WITH_TIMEOUT(orv::test::status(window),
                              QStringLiteral("%1 ist nicht erreichbar; sein Index bleibt erhalten.")
                                  .arg(QDir::toNativeSeparators(folder)),
                              15000);
    QVERIFY(finds(window, QStringLiteral("Kirschbaum"), both));

    // The drive again, with a file added elsewhere meanwhile.
    QVERIFY(run(QStringLiteral("mount"), mount));
    mounted = true;
    write_file(folder + QStringLiteral("/brief.txt"), "Kirschbaum im Brief");
    write_file(folder + QStringLiteral("/Ablage/rechnung.txt"), "Kirschbaum in der Rechnung");
    write_file(folder + QStringLiteral("/neu.txt"), "Kirschbaum neu");
    QVERIFY(finds(window, QStringLiteral("Kirschbaum"),
                  {QStringLiteral("brief.txt"), QStringLiteral("neu.txt"), QStringLiteral("rechnung.txt")},
                  30000));
    QTRY_VERIFY_WITH_TIMEOUT(window.store().folder_states().isEmpty(), 5000);
}

QTEST_MAIN(TestWatching)
#include "test_watching.moc"
