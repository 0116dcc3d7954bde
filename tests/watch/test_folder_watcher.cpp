// SPDX-License-Identifier: GPL-3.0-or-later
// The program's folder watch on real trees, with short timings: what a
// burst of changes becomes, when a file being written is handed on, the
// start-up check, the limit's periodic checks and a folder that comes back.
#include "support/test_support.h"
#include "watch/folder_watcher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace std::chrono_literals;
using orv::test::write_file;
using orv::watch::Backend;
using orv::watch::FolderWatcher;

Q_DECLARE_METATYPE(orv::watch::Backend)

namespace {

FolderWatcher::Timing short_timing()
{
    FolderWatcher::Timing timing;
    timing.quiet = 400ms;
    timing.longest = 3000ms;
    timing.rescan = 300ms;
    timing.poll = 200ms;
    return timing;
}

// A watcher over `folders`, once its watches are on.
std::unique_ptr<FolderWatcher> watching(Backend backend, const QStringList &folders, bool check_new = false,
                                        std::size_t limit = SIZE_MAX)
{
    auto watcher =
        std::make_unique<FolderWatcher>(orv::watch::DirectoryWatch::Options{backend, limit}, short_timing());
    QSignalSpy watched(watcher.get(), &FolderWatcher::folders_watched);
    watcher->set_folders(folders, check_new);
    if (!watched.wait(5000))
        qWarning("the folders were not watched in time");
    return watcher;
}

QStringList directories_of(const QList<QVariant> &arguments)
{
    return arguments.at(1).toStringList();
}

} // namespace

class TestFolderWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void burst_is_one_batch_data();
    void burst_is_one_batch();
    void file_being_written_waits_data();
    void file_being_written_waits();
    void busy_directory_holds_back_no_other_data();
    void busy_directory_holds_back_no_other();
    void start_up_check();
    void limit_checks_periodically_data();
    void limit_checks_periodically();
    void folder_comes_back_data();
    void folder_comes_back();
    void unreachable_until_it_changes();

private:
    static void add_backends();
};

void TestFolderWatcher::init()
{
    qRegisterMetaType<orv::watch::Backend>();
}

void TestFolderWatcher::add_backends()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("inotify") << Backend::Inotify;
    try {
        orv::watch::DirectoryWatch probe({Backend::Fanotify, SIZE_MAX});
        QTest::newRow("fanotify") << Backend::Fanotify;
    } catch (const std::exception &) {
        qInfo("fanotify with FAN_REPORT_DFID_NAME is not available here");
    }
}

void TestFolderWatcher::burst_is_one_batch_data()
{
    add_backends();
}

// 300 files into three directories and a new one with its own: one check of
// the folder, naming the four directories.
void TestFolderWatcher::burst_is_one_batch()
{
    QFETCH(Backend, backend);
    QTemporaryDir root;
    for (const char *name : {"a", "b", "c", "untouched"})
        QVERIFY(QDir().mkpath(root.path() + u'/' + QLatin1String(name)));
    auto watcher = watching(backend, {root.path()});
    QCOMPARE(watcher->backend_name(),
             backend == Backend::Fanotify ? QStringLiteral("fanotify") : QStringLiteral("inotify"));
    QSignalSpy checks(watcher.get(), &FolderWatcher::check_requested);
    for (int i = 0; i < 100; ++i) {
        for (const char *name : {"a", "b", "c"})
            write_file(QStringLiteral("%1/%2/f%3.txt").arg(root.path(), QLatin1String(name)).arg(i), "text");
    }
    write_file(root.path() + QStringLiteral("/new/deeper/g.txt"), "text");
    QVERIFY(checks.wait(5000));
    QTest::qWait(800); // nothing more comes
    QCOMPARE(checks.size(), 1);
    QCOMPARE(checks.at(0).at(0).toString(), root.path());
    QCOMPARE(directories_of(checks.at(0)),
             (QStringList{root.path() + QStringLiteral("/a"), root.path() + QStringLiteral("/b"),
                          root.path() + QStringLiteral("/c"), root.path() + QStringLiteral("/new")}));
}

void TestFolderWatcher::file_being_written_waits_data()
{
    add_backends();
}

// A file written piece by piece for longer than the quiet time is handed on
// only after its last piece; a file in the folder itself means the whole
// folder.
void TestFolderWatcher::file_being_written_waits()
{
    QFETCH(Backend, backend);
    QTemporaryDir root;
    auto watcher = watching(backend, {root.path()});
    QSignalSpy checks(watcher.get(), &FolderWatcher::check_requested);
    QFile file(root.path() + QStringLiteral("/log.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 6; ++i) {
        file.write("a line\n");
        file.flush();
        QTest::qWait(200);
        QCOMPARE(checks.size(), 0);
    }
    file.close();
    QElapsedTimer closed;
    closed.start();
    QVERIFY(checks.wait(5000));
    QVERIFY2(closed.elapsed() >= 300, qPrintable(QString::number(closed.elapsed())));
    QCOMPARE(checks.size(), 1);
    QCOMPARE(directories_of(checks.at(0)), QStringList());
}

void TestFolderWatcher::busy_directory_holds_back_no_other_data()
{
    add_backends();
}

// A directory written to on and on (a log) does not keep a file saved
// elsewhere in the folder from its check, and is itself checked once it has
// waited the longest.
void TestFolderWatcher::busy_directory_holds_back_no_other()
{
    QFETCH(Backend, backend);
    QTemporaryDir root;
    for (const char *name : {"protokoll", "briefe"})
        QVERIFY(QDir().mkpath(root.path() + u'/' + QLatin1String(name)));
    auto watcher = watching(backend, {root.path()});
    QSignalSpy checks(watcher.get(), &FolderWatcher::check_requested);
    QFile log(root.path() + QStringLiteral("/protokoll/log.txt"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    const QString letters = root.path() + QStringLiteral("/briefe");
    const QString busy = root.path() + QStringLiteral("/protokoll");
    QElapsedTimer writing;
    writing.start();
    bool saved = false;
    std::map<QString, qint64> first_checked; // ms after the log's first line
    while (writing.elapsed() < 3600) {
        log.write("eine Zeile\n");
        log.flush();
        if (!saved && writing.elapsed() > 300) {
            write_file(letters + QStringLiteral("/brief.txt"), "text");
            saved = true;
        }
        QTest::qWait(50);
        for (const QList<QVariant> &check : std::as_const(checks)) {
            for (const QString &directory : directories_of(check))
                first_checked.try_emplace(directory, writing.elapsed());
        }
        checks.clear();
    }
    QVERIFY(first_checked.count(letters));
    QVERIFY2(first_checked[letters] < 2000, qPrintable(QString::number(first_checked[letters])));
    // The log's directory went while it was still written, once it had
    // waited the longest (3 s here).
    QVERIFY(first_checked.count(busy));
    QVERIFY2(first_checked[busy] < 3600, qPrintable(QString::number(first_checked[busy])));
}

// Folders new to the watch are checked once as a whole when asked, in order;
// a later set with the same folders checks nothing again.
void TestFolderWatcher::start_up_check()
{
    QTemporaryDir one;
    QTemporaryDir two;
    const QStringList folders = QStringList{one.path(), two.path()};
    FolderWatcher watcher(orv::watch::DirectoryWatch::Options{}, short_timing());
    QSignalSpy checks(&watcher, &FolderWatcher::check_requested);
    QSignalSpy watched(&watcher, &FolderWatcher::folders_watched);
    watcher.set_folders(folders, true);
    QVERIFY(watched.wait(5000));
    QTRY_COMPARE(checks.size(), 2);
    QStringList checked{checks.at(0).at(0).toString(), checks.at(1).at(0).toString()};
    QStringList sorted = folders;
    sorted.sort();
    QCOMPARE(checked, sorted);
    QVERIFY(directories_of(checks.at(0)).isEmpty());
    watcher.set_folders(folders, true);
    QVERIFY(watched.wait(5000));
    QTest::qWait(200);
    QCOMPARE(checks.size(), 2);
}

void TestFolderWatcher::limit_checks_periodically_data()
{
    add_backends();
}

// Past the limit the folder that could not be watched is said once and
// checked as a whole on every rescan; the other one is not.
void TestFolderWatcher::limit_checks_periodically()
{
    QFETCH(Backend, backend);
    QTemporaryDir small_root;
    QTemporaryDir big_root;
    for (const char *name : {"a", "b", "c"})
        QVERIFY(QDir().mkpath(big_root.path() + u'/' + QLatin1String(name)));
    FolderWatcher watcher(orv::watch::DirectoryWatch::Options{backend, 2}, short_timing());
    QSignalSpy limit(&watcher, &FolderWatcher::limit_reached);
    QSignalSpy checks(&watcher, &FolderWatcher::check_requested);
    // The small folder first: it gets the first watch.
    watcher.set_folders({small_root.path()}, false);
    watcher.set_folders({small_root.path(), big_root.path()}, false);
    QVERIFY(limit.wait(5000));
    QCOMPARE(limit.at(0).at(0).toStringList(), QStringList{big_root.path()});
    QTRY_VERIFY_WITH_TIMEOUT(checks.size() >= 3, 5000);
    for (const QList<QVariant> &check : std::as_const(checks)) {
        QCOMPARE(check.at(0).toString(), big_root.path());
        QVERIFY(directories_of(check).isEmpty());
    }
    QCOMPARE(limit.size(), 1);
}

void TestFolderWatcher::folder_comes_back_data()
{
    add_backends();
}

// A folder moved away is checked (the run finds it unreachable), looked for
// while it is away, and checked again once it is back, with its watches on
// again.
void TestFolderWatcher::folder_comes_back()
{
    QFETCH(Backend, backend);
    QTemporaryDir parent;
    const QString path = parent.path() + QStringLiteral("/drive");
    const QString away = parent.path() + QStringLiteral("/unplugged");
    write_file(path + QStringLiteral("/sub/a.txt"), "a");
    auto watcher = watching(backend, {path});
    QSignalSpy checks(watcher.get(), &FolderWatcher::check_requested);
    QVERIFY(QDir().rename(path, away));
    QVERIFY(checks.wait(5000));
    QCOMPARE(checks.at(0).at(0).toString(), path);
    QVERIFY(directories_of(checks.at(0)).isEmpty());
    QTest::qWait(600); // a few polls: still away
    QCOMPARE(checks.size(), 1);

    QVERIFY(QDir().rename(away, path));
    QVERIFY(checks.wait(5000));
    QCOMPARE(checks.size(), 2);
    QVERIFY(directories_of(checks.at(1)).isEmpty());
    write_file(path + QStringLiteral("/sub/b.txt"), "b");
    QVERIFY(checks.wait(5000));
    QCOMPARE(directories_of(checks.at(2)), QStringList{path + QStringLiteral("/sub")});
}

// A folder a run found unreachable although its path is a directory (an
// empty mount point) is checked once another directory is there.
void TestFolderWatcher::unreachable_until_it_changes()
{
    QTemporaryDir parent;
    const QString path = parent.path() + QStringLiteral("/mount");
    QVERIFY(QDir().mkpath(path));
    auto watcher = watching(Backend::Inotify, {path});
    QSignalSpy checks(watcher.get(), &FolderWatcher::check_requested);
    watcher->watch_for_return(path);
    QTest::qWait(700);
    QCOMPARE(checks.size(), 0);
    // Another directory at the path, as a mounted drive would be.
    QVERIFY(QDir().rename(path, parent.path() + QStringLiteral("/old")));
    QVERIFY(QDir().mkpath(path));
    write_file(path + QStringLiteral("/x.txt"), "x");
    QTRY_VERIFY_WITH_TIMEOUT(!checks.isEmpty(), 5000);
    QCOMPARE(checks.last().at(0).toString(), path);
    QVERIFY(directories_of(checks.last()).isEmpty());
}

QTEST_GUILESS_MAIN(TestFolderWatcher)
#include "test_folder_watcher.moc"
