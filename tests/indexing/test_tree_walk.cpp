// SPDX-License-Identifier: GPL-3.0-or-later
// The walk of a folder's tree: order, links, paths, unlistable directories.
#include "indexing/tree_walk.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using orv::WalkStep;
using orv::test::write_file;

namespace {

// Gives a step one line of text, so that a whole walk can be compared as a QStringList. Whatever
// is not a Directory is written as "F ", which is why links and the fifo below appear as files.
QString describe(const WalkStep &step)
{
    return (step.kind == WalkStep::Kind::Directory ? "D " : "F ") + step.path;
}

// Runs a walk to its end, which next() signals with an empty optional. The steps stay in the order
// they were handed out, since the order is part of what is tested.
QStringList walk(const QString &folder)
{
    QStringList steps;
    orv::TreeWalk tree(folder);
    while (const std::optional<WalkStep> step = tree.next())
        steps << describe(*step);
    return steps;
}

// The expected walk, computed with POSIX calls rather than Qt's: readdir
// order, files before subdirectories, links to directories left out.
void reference_walk(const QString &dir, QStringList &steps)
{
    // The directory's own line is written before opendir, so a directory that cannot be opened
    // still leaves its "D " line with nothing beneath it.
    steps << "D " + dir;
    DIR *handle = ::opendir(QFile::encodeName(dir).constData());
    if (!handle)
        return;
    // readdir mixes files and directories, so both are collected first. Each list keeps the
    // readdir order within its kind.
    QStringList files;
    QStringList subdirs;
    while (const dirent *entry = ::readdir(handle)) {
        const QString name = QFile::decodeName(entry->d_name);
        // Both entries are directories to lstat. Without this test the recursion would enter "."
        // again and again.
        if (name == "." || name == "..")
            continue;
        const QByteArray path = QFile::encodeName(dir + "/" + name);
        struct stat info
        {
        };
        ::lstat(path.constData(), &info);
        // lstat does not follow links, so a link to a directory is not taken for a directory here
        // and goes on to the test below.
        if (S_ISDIR(info.st_mode)) {
            subdirs << name;
            continue;
        }
        struct stat target
        {
        };
        // stat follows the link. A link to a directory is dropped, while a dangling one makes stat
        // fail and is kept as a file.
        if (S_ISLNK(info.st_mode) && ::stat(path.constData(), &target) == 0 && S_ISDIR(target.st_mode))
            continue;
        files << name;
    }
    ::closedir(handle);
    // The files of this directory come before the recursion. The handle is already closed by then,
    // so however deep the tree is, one directory at most is open at a time.
    for (const QString &name : files)
        steps << "F " + dir + "/" + name;
    for (const QString &name : subdirs)
        reference_walk(dir + "/" + name, steps);
}

} // namespace

class TestTreeWalk : public QObject
{
    Q_OBJECT

private slots:
    void order_and_links();
    void folder_path_kept_as_given_data();
    void folder_path_kept_as_given();
    void root_folder();
    void unlistable_directories_data();
    void unlistable_directories();
    void directory_gone_during_walk();
    void names_without_a_text_form();
    void paths_longer_than_the_kernel_takes();
    void names_beginning_with_a_byte_order_mark();
};

void TestTreeWalk::order_and_links()
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath("root");
    // Created in an order unlike both name order and creation order, so that
    // sorting would show.
    for (int i : {17, 3, 29, 11, 0, 24, 8, 19, 5, 27, 14, 1, 22, 9, 26})
        write_file(root + QString("/n%1.txt").arg(i, 2, 10, QChar('0')), "x");
    write_file(root + "/.hidden", "x");
    write_file(root + "/d1/g.txt", "x");
    write_file(root + "/d1/e/h.txt", "x");
    write_file(root + "/d2/k.txt", "x");
    write_file(root + "/.hiddendir/x.txt", "x");
    // This file lies beside root and can be reached from it only through d2/linkout, so a walk
    // that followed the link would show o.txt.
    write_file(tmp.filePath("outside/o.txt"), "x");
    QVERIFY(QDir().mkpath(root + "/d2/empty"));
    // linkdir points back into the tree. Following it would list the contents of d1 twice.
    QVERIFY(QFile::link(root + "/d1", root + "/linkdir"));
    QVERIFY(QFile::link(tmp.filePath("outside"), root + "/d2/linkout"));
    QVERIFY(QFile::link(root + "/d1/g.txt", root + "/linkfile.txt"));
    QVERIFY(QFile::link(root + "/nowhere", root + "/dangling.txt"));
    // A fifo is neither a regular file nor a directory, and is still expected as an "F " step.
    QCOMPARE(::mkfifo(QFile::encodeName(root + "/pipe.txt").constData(), 0600), 0);

    // The walk and the reference read the same unchanged tree, so their directory order must agree
    // exactly.
    const QStringList steps = walk(root);
    QStringList expected;
    reference_walk(root, expected);
    QCOMPARE(steps, expected);

    // What the reference must have said, in any order.
    QStringList sorted = steps;
    // The sorted copy is checked against a list written by hand, which catches an error that the
    // walk and the reference might share.
    sorted.sort();
    QStringList files;
    for (int i : {0, 1, 3, 5, 8, 9, 11, 14, 17, 19, 22, 24, 26, 27, 29})
        files << "F " + root + QString("/n%1.txt").arg(i, 2, 10, QChar('0'));
    // linkdir and linkout have no line here, and d2/empty has a "D " line alone.
    QStringList wanted = QStringList{"D " + root,
                                     "F " + root + "/.hidden",
                                     "D " + root + "/.hiddendir",
                                     "F " + root + "/.hiddendir/x.txt",
                                     "D " + root + "/d1",
                                     "D " + root + "/d1/e",
                                     "F " + root + "/d1/e/h.txt",
                                     "F " + root + "/d1/g.txt",
                                     "D " + root + "/d2",
                                     "D " + root + "/d2/empty",
                                     "F " + root + "/d2/k.txt",
                                     "F " + root + "/dangling.txt",
                                     "F " + root + "/linkfile.txt",
                                     "F " + root + "/pipe.txt"} +
                         files;
    wanted.sort();
    QCOMPARE(sorted, wanted);

    // After the root step come the 19 files directly in root: 15 numbered ones, .hidden,
    // linkfile.txt, dangling.txt and pipe.txt.
    QStringList in_name_order = steps.mid(1, 19);
    in_name_order.sort();
    if (steps.mid(1, 19) == in_name_order)
        qWarning("this file system lists in name order; sorting would go unnoticed here");
}

void TestTreeWalk::folder_path_kept_as_given_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("plain") << "";
    QTest::newRow("trailing separator") << "/";
    QTest::newRow("dot component") << "/./";
}

// Paths are built on the folder's text without tidying it. With the suffix "/./" the first step
// ends in "f/./" and its file in "f/./a.txt".
void TestTreeWalk::folder_path_kept_as_given()
{
    QFETCH(QString, suffix);
    QTemporaryDir tmp;
    write_file(tmp.filePath("f/a.txt"), "x");
    write_file(tmp.filePath("f/sub/b.txt"), "x");
    const QString folder = tmp.filePath("f") + suffix;
    // A separator is added only where the folder does not end in one: "f" becomes "f/", while "f/"
    // and "f/./" stay as they are.
    const QString prefix = folder.endsWith('/') ? folder : folder + "/";
    QCOMPARE(walk(folder), (QStringList{"D " + folder, "F " + prefix + "a.txt", "D " + prefix + "sub",
                                        "F " + prefix + "sub/b.txt"}));
}

void TestTreeWalk::root_folder()
{
    // A file-system root ends in its separator; the walk must not double it.
    // Only the listing of / is read: the walk stops at its first subdirectory.
    orv::TreeWalk tree("/");
    const std::optional<WalkStep> first = tree.next();
    QVERIFY(first);
    QCOMPARE(first->path, QString("/"));
    std::optional<WalkStep> step = tree.next();
    // The loop also ends when the walk does, so the check after it fails if no subdirectory was
    // handed out.
    while (step && step->kind == WalkStep::Kind::File) {
        QCOMPARE(step->path, "/" + step->name);
        step = tree.next();
    }
    QVERIFY(step);
    QCOMPARE(step->path, "/" + step->name);
    QVERIFY(!step->path.startsWith("//"));
}

void TestTreeWalk::unlistable_directories_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a regular file") << "file";
    QTest::newRow("a dangling link") << "dangling";
}

// The folder itself is handed out as a directory step in all three rows, even though nothing can
// be listed beneath it. For "missing" neither branch runs and nothing is created.
void TestTreeWalk::unlistable_directories()
{
    QFETCH(QString, what);
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("folder");
    if (what == "file")
        write_file(folder, "not a directory");
    else if (what == "dangling")
        QVERIFY(QFile::link(tmp.filePath("gone"), folder));
    QCOMPARE(walk(folder), QStringList{"D " + folder});
}

void TestTreeWalk::directory_gone_during_walk()
{
    // A subdirectory that cannot be listed when the walk gets there is passed
    // over with its subtree; its siblings are still walked.
    QTemporaryDir tmp;
    const QString root = tmp.filePath("root");
    write_file(root + "/a/deep/y.txt", "x");
    write_file(root + "/b/deep/z.txt", "x");
    orv::TreeWalk tree(root);
    // Either of a and b may be listed first, so the test records which one it removed and derives
    // its expectation from that.
    QStringList steps;
    QString removed;
    while (const std::optional<WalkStep> step = tree.next()) {
        steps << describe(*step);
        // The root is left out because removing it would take both subdirectories away. The test
        // on removed limits this to one deletion, made after the directory's step and before the
        // next call of next().
        if (step->kind == WalkStep::Kind::Directory && removed.isEmpty() && step->path != root) {
            removed = step->name;
            QVERIFY(QDir(step->path).removeRecursively());
        }
    }
    // If a was removed, b is kept and its file is z.txt. The removed directory contributes its own
    // "D " line and no more.
    const QString kept = removed == "a" ? "b" : "a";
    const QString file = kept == "a" ? "y.txt" : "z.txt";
    QCOMPARE(steps,
             (QStringList{"D " + root, "D " + root + "/" + removed, "D " + root + "/" + kept,
                          "D " + root + "/" + kept + "/deep", "F " + root + "/" + kept + "/deep/" + file}));
}

void TestTreeWalk::names_without_a_text_form()
{
    // Names that are not valid UTF-8 decode with replacement characters, into
    // the very names that a neighbour may really have. The walk hands out such
    // a file marked as inexact, and enters such a directory by its bytes,
    // everything in it inexact too, since the text of its path would lead
    // into the neighbour; the neighbour is walked as it is.
    QTemporaryDir tmp;
    const QString root = tmp.filePath("root");
    const orv::test::RemoveTree cleanup(root);
    const QByteArray raw = QFile::encodeName(root);
    QVERIFY(QDir().mkpath(root));
    const auto create = [&](const QByteArray &name) { orv::test::write_raw_file(raw + '/' + name, "x"); };
    const QByteArray replacement = "\xef\xbf\xbd"; // U+FFFD in UTF-8
    create("kaputt\xff\xfe.txt");
    create("kaputt" + replacement + replacement + ".txt");
    create("gut.txt");
    QCOMPARE(::mkdir(QByteArray(raw + "/ordner\xff").constData(), 0755), 0);
    create("ordner\xff/innen.txt");
    QCOMPARE(::mkdir(QByteArray(raw + "/ordner" + replacement).constData(), 0755), 0);
    create("ordner" + replacement + "/echt.txt");
    QCOMPARE(::symlink("gut.txt", QByteArray(raw + "/link\xff.txt").constData()), 0);

    QStringList steps;
    orv::TreeWalk tree(root);
    while (const std::optional<WalkStep> step = tree.next())
        steps << describe(*step) + (step->exact_name ? "" : " (inexact)");
    steps.sort();
    const QString bad = QString::fromUtf16(u"\ufffd\ufffd");
    QCOMPARE(steps,
             (QStringList{"D " + root, "D " + root + "/ordner\ufffd", "D " + root + "/ordner\ufffd (inexact)",
                          "F " + root + "/gut.txt", "F " + root + "/kaputt" + bad + ".txt",
                          "F " + root + "/kaputt" + bad + ".txt (inexact)",
                          "F " + root + "/link\ufffd.txt (inexact)", "F " + root + "/ordner\ufffd/echt.txt",
                          "F " + root + "/ordner\ufffd/innen.txt (inexact)"}));
    QCOMPARE(tree.unlisted(), QStringList());
}

void TestTreeWalk::paths_longer_than_the_kernel_takes()
{
    // 24 directories of 200 characters: the deepest path is about 4,900
    // bytes, beyond PATH_MAX. Every directory is listed, the file at the
    // bottom handed out with its whole path, and nothing taken for
    // unlistable.
    QTemporaryDir tmp;
    const orv::test::DeepTree tree(tmp.path(), 24, {{"tief.txt", "Tief"}});
    QVERIFY(QFile::encodeName(tree.deepest()).size() > PATH_MAX);
    QStringList expected{"D " + tmp.path()};
    for (QString path = tree.deepest(); path != tmp.path(); path = path.section(u'/', 0, -2))
        expected.insert(1, "D " + path);
    expected << "F " + tree.deepest() + "/tief.txt";

    orv::TreeWalk walk(tmp.path());
    QStringList steps;
    while (const std::optional<WalkStep> step = walk.next())
        steps << describe(*step);
    QCOMPARE(steps, expected);
    QCOMPARE(walk.unlisted(), QStringList());
}

void TestTreeWalk::names_beginning_with_a_byte_order_mark()
{
    // U+FEFF at the start of a name is valid UTF-8 and part of the name: the
    // file is handed out as exact, the directory is entered.
    QTemporaryDir tmp;
    const QString root = tmp.filePath("root");
    const orv::test::RemoveTree cleanup(root);
    const QByteArray raw = QFile::encodeName(root);
    QVERIFY(QDir().mkpath(root));
    const QByteArray bom = "\xef\xbb\xbf";
    orv::test::write_raw_file(raw + '/' + bom + "notiz.txt", "x");
    QCOMPARE(::mkdir(QByteArray(raw + '/' + bom + "ordner").constData(), 0755), 0);
    orv::test::write_raw_file(raw + '/' + bom + "ordner/innen.txt", "x");

    // No sorting is needed here: each directory holds at most one file and one subdirectory, and
    // files come first.
    QStringList steps;
    orv::TreeWalk tree(root);
    while (const std::optional<WalkStep> step = tree.next())
        steps << describe(*step) + (step->exact_name ? "" : " (inexact)");
    QCOMPARE(steps, (QStringList{"D " + root, "F " + root + "/\ufeffnotiz.txt", "D " + root + "/\ufeffordner",
                                 "F " + root + "/\ufeffordner/innen.txt"}));
}

// Runs the tests with a QCoreApplication, without a GUI. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTreeWalk)
#include "test_tree_walk.moc"
