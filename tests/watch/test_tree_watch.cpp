// SPDX-License-Identifier: GPL-3.0-or-later
// The watches of real trees in temporary directories, through each backend
// the kernel offers: what a change in a tree is reported as, how new and
// removed directories are followed, and what follows the watch limit.
#include "support/test_support.h"
#include "watch/tree_watch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <functional>
#include <set>

#include <poll.h>

using namespace orv::watch;
using orv::test::write_file;

Q_DECLARE_METATYPE(orv::watch::Backend)

namespace {

std::string bytes(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The changes seen until `done` holds for all of them, or 5 s pass.
std::vector<Change> changes_until(TreeWatch &tree, DirectoryWatch &watch,
                                  const std::function<bool(const std::vector<Change> &)> &done)
{
    std::vector<Change> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done(all) && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{watch.fd(), POLLIN, 0};
        ::poll(&fd, 1, 100);
        for (Change &change : tree.handle(watch.read()))
            all.push_back(std::move(change));
    }
    return all;
}

bool has(const std::vector<Change> &changes, const std::string &directory, bool subtree)
{
    for (const Change &change : changes) {
        if (change.directory == directory && change.subtree == subtree)
            return true;
    }
    return false;
}

} // namespace

class TestTreeWatch : public QObject
{
    Q_OBJECT

private slots:
    void backend_choice_data();
    void backend_choice();
    void changes_data();
    void changes();
    void directories_follow_the_tree_data();
    void directories_follow_the_tree();
    void folder_itself_gone_data();
    void folder_itself_gone();
    void limit_data();
    void limit();
    void nested_folders_data();
    void nested_folders();
};

void TestTreeWatch::backend_choice_data()
{
    QTest::addColumn<int>("forced"); // -1: none
    QTest::addColumn<int>("fanotify_errno");
    QTest::addColumn<Backend>("expected");
    QTest::newRow("fanotify opens") << -1 << 0 << Backend::Fanotify;
    QTest::newRow("unprivileged before 5.13") << -1 << EPERM << Backend::Inotify;
    QTest::newRow("no FAN_REPORT_DFID_NAME before 5.9") << -1 << EINVAL << Backend::Inotify;
    QTest::newRow("no fanotify") << -1 << ENOSYS << Backend::Inotify;
    QTest::newRow("too many groups") << -1 << EMFILE << Backend::Inotify;
    QTest::newRow("inotify forced") << int(Backend::Inotify) << 0 << Backend::Inotify;
}

void TestTreeWatch::backend_choice()
{
    QFETCH(int, forced);
    QFETCH(int, fanotify_errno);
    QFETCH(Backend, expected);
    const std::optional<Backend> force = forced < 0 ? std::nullopt : std::optional(Backend(forced));
    QCOMPARE(choose_backend(force, fanotify_errno), expected);
}

static void add_backends()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("inotify") << Backend::Inotify;
    // Without privileges since Linux 5.13; as root on any kernel with it.
    try {
        DirectoryWatch probe({Backend::Fanotify, SIZE_MAX});
        QTest::newRow("fanotify") << Backend::Fanotify;
    } catch (const std::exception &) {
        qInfo("fanotify with FAN_REPORT_DFID_NAME is not available here");
    }
}

void TestTreeWatch::changes_data()
{
    add_backends();
}

// Files written, closed, touched, renamed and deleted are changes of their
// directory; nothing else is said.
void TestTreeWatch::changes()
{
    QFETCH(Backend, backend);
    QTemporaryDir root;
    const QString sub = root.path() + QStringLiteral("/sub");
    write_file(sub + QStringLiteral("/old.txt"), "old");
    write_file(root.path() + QStringLiteral("/keep.txt"), "keep");
    DirectoryWatch watch({backend, SIZE_MAX});
    QCOMPARE(watch.backend(), backend);
    TreeWatch tree(watch);
    QVERIFY(tree.add_folder(bytes(root.path())));
    QCOMPARE(watch.size(), 2u);
    QVERIFY(tree.is_watched(bytes(root.path())));

    const std::string folder = bytes(root.path());
    const std::vector<std::function<void()>> actions{
        [&] { write_file(sub + QStringLiteral("/new.txt"), "new"); },
        [&] { QVERIFY(QFile::remove(sub + QStringLiteral("/old.txt"))); },
        [&] {
            QVERIFY(
                QFile::rename(root.path() + QStringLiteral("/keep.txt"), sub + QStringLiteral("/moved.txt")));
        },
    };
    const std::vector<std::vector<std::string>> expected{{bytes(sub)}, {bytes(sub)}, {folder, bytes(sub)}};
    for (size_t i = 0; i < actions.size(); ++i) {
        actions[i]();
        const auto seen = changes_until(tree, watch, [&](const std::vector<Change> &changes) {
            return std::all_of(expected[i].begin(), expected[i].end(),
                               [&](const std::string &dir) { return has(changes, dir, false); });
        });
        for (const std::string &dir : expected[i])
            QVERIFY2(has(seen, dir, false), dir.c_str());
        for (const Change &change : seen) {
            QCOMPARE(change.folder, folder);
            QVERIFY(std::find(expected[i].begin(), expected[i].end(), change.directory) != expected[i].end());
        }
    }
}

void TestTreeWatch::directories_follow_the_tree_data()
{
    add_backends();
}

// A directory made with files in it is a change of its whole tree and is
// watched from then on, down to its own subdirectories; one removed or moved
// away loses its watches; one moved inside the tree answers to its new path.
void TestTreeWatch::directories_follow_the_tree()
{
    QFETCH(Backend, backend);
    QTemporaryDir root;
    const std::string folder = bytes(root.path());
    DirectoryWatch watch({backend, SIZE_MAX});
    TreeWatch tree(watch);
    QVERIFY(tree.add_folder(folder));
    QCOMPARE(watch.size(), 1u);

    const QString made = root.path() + QStringLiteral("/made");
    QVERIFY(QDir().mkpath(made + QStringLiteral("/deeper")));
    write_file(made + QStringLiteral("/deeper/a.txt"), "a");
    auto seen = changes_until(tree, watch, [&](const auto &c) { return has(c, bytes(made), true); });
    QVERIFY(has(seen, bytes(made), true));
    QVERIFY(watch.contains(bytes(made + QStringLiteral("/deeper"))));
    QCOMPARE(watch.size(), 3u);

    // Now watched itself: a file there is its directory's change.
    write_file(made + QStringLiteral("/deeper/b.txt"), "b");
    seen = changes_until(tree, watch, [&](const auto &c) { return has(c, bytes(made + "/deeper"), false); });
    QVERIFY(has(seen, bytes(made + QStringLiteral("/deeper")), false));

    const QString moved = root.path() + QStringLiteral("/renamed");
    QVERIFY(QDir().rename(made, moved));
    seen = changes_until(tree, watch, [&](const auto &c) { return has(c, bytes(moved), true); });
    QVERIFY(has(seen, bytes(made), true));
    QVERIFY(has(seen, bytes(moved), true));
    QVERIFY(!watch.contains(bytes(made)));
    QVERIFY(watch.contains(bytes(moved + QStringLiteral("/deeper"))));
    write_file(moved + QStringLiteral("/deeper/c.txt"), "c");
    seen = changes_until(tree, watch, [&](const auto &c) { return has(c, bytes(moved + "/deeper"), false); });
    QVERIFY(has(seen, bytes(moved + QStringLiteral("/deeper")), false));

    QVERIFY(QDir(moved).removeRecursively());
    seen = changes_until(tree, watch, [&](const auto &c) { return has(c, bytes(moved), true); });
    QVERIFY(has(seen, bytes(moved), true));
    QCOMPARE(watch.size(), 1u);
    QVERIFY(tree.is_watched(folder));
}

void TestTreeWatch::folder_itself_gone_data()
{
    add_backends();
}

// A folder deleted or moved away is gone and a change of its whole tree;
// added again once it is back, it is watched as before.
void TestTreeWatch::folder_itself_gone()
{
    QFETCH(Backend, backend);
    QTemporaryDir parent;
    const QString path = parent.path() + QStringLiteral("/drive");
    write_file(path + QStringLiteral("/sub/a.txt"), "a");
    const std::string folder = bytes(path);
    DirectoryWatch watch({backend, SIZE_MAX});
    TreeWatch tree(watch);
    QVERIFY(tree.add_folder(folder));

    QVERIFY(QDir().rename(path, parent.path() + QStringLiteral("/elsewhere")));
    auto seen = changes_until(tree, watch, [&](const auto &) { return tree.is_gone(folder); });
    QVERIFY(tree.is_gone(folder));
    QVERIFY(has(seen, folder, true));
    QVERIFY(!watch.contains(folder));

    // Adding a folder that is not there says so.
    QVERIFY(!tree.add_folder(folder));
    QVERIFY(tree.is_gone(folder));
    QVERIFY(QDir().rename(parent.path() + QStringLiteral("/elsewhere"), path));
    QVERIFY(tree.add_folder(folder));
    QVERIFY(!tree.is_gone(folder));
    QVERIFY(watch.contains(bytes(path + QStringLiteral("/sub"))));
}

void TestTreeWatch::limit_data()
{
    add_backends();
}

// With watches for 3 of 5 directories the folder is not watched, and the
// limit is said; a directory made later in a watched folder past the limit
// makes that folder unwatched too.
void TestTreeWatch::limit()
{
    QFETCH(Backend, backend);
    QTemporaryDir small_root;
    QTemporaryDir big_root;
    QVERIFY(QDir().mkpath(small_root.path() + QStringLiteral("/one")));
    for (const char *name : {"a", "b", "c", "d"})
        QVERIFY(QDir().mkpath(big_root.path() + u'/' + QLatin1String(name)));
    DirectoryWatch watch({backend, 3});
    TreeWatch tree(watch);
    QVERIFY(tree.add_folder(bytes(small_root.path())));
    QVERIFY(!tree.limit_reached());
    QVERIFY(!tree.add_folder(bytes(big_root.path())));
    QVERIFY(tree.limit_reached());
    QVERIFY(!tree.is_watched(bytes(big_root.path())));
    QVERIFY(tree.is_watched(bytes(small_root.path())));
    QCOMPARE(tree.unwatched_folders(), std::set<std::string>{bytes(big_root.path())});
    QCOMPARE(watch.size(), 3u);

    QVERIFY(QDir().mkpath(small_root.path() + QStringLiteral("/two")));
    changes_until(tree, watch, [&](const auto &) { return !tree.is_watched(bytes(small_root.path())); });
    QVERIFY(!tree.is_watched(bytes(small_root.path())));

    // Removing a folder gives its watches back.
    tree.remove_folder(bytes(big_root.path()));
    QVERIFY(watch.size() < 3u);
}

void TestTreeWatch::nested_folders_data()
{
    add_backends();
}

// A folder registered inside another is a folder of its own: a change there
// is reported for both, and removing either keeps the other's watches.
void TestTreeWatch::nested_folders()
{
    QFETCH(Backend, backend);
    QTemporaryDir root;
    const QString inner = root.path() + QStringLiteral("/inner");
    QVERIFY(QDir().mkpath(inner + QStringLiteral("/deep")));
    DirectoryWatch watch({backend, SIZE_MAX});
    TreeWatch tree(watch);
    QVERIFY(tree.add_folder(bytes(root.path())));
    QVERIFY(tree.add_folder(bytes(inner)));
    QCOMPARE(watch.size(), 3u);

    write_file(inner + QStringLiteral("/deep/x.txt"), "x");
    const std::string deep = bytes(inner + QStringLiteral("/deep"));
    auto seen = changes_until(tree, watch, [&](const auto &c) { return c.size() >= 2; });
    std::set<std::string> folders;
    for (const Change &change : seen) {
        QCOMPARE(change.directory, deep);
        folders.insert(change.folder);
    }
    QCOMPARE(folders, (std::set<std::string>{bytes(root.path()), bytes(inner)}));

    tree.remove_folder(bytes(root.path()));
    QCOMPARE(watch.size(), 2u);
    QVERIFY(watch.contains(deep));
    QVERIFY(tree.add_folder(bytes(root.path())));
    tree.remove_folder(bytes(inner));
    QCOMPARE(watch.size(), 3u);
}

QTEST_GUILESS_MAIN(TestTreeWatch)
#include "test_tree_watch.moc"
