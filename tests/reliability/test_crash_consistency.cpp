// SPDX-License-Identifier: GPL-3.0-or-later
// Kills a real indexing run with SIGKILL at twenty moments, from before its
// first commit to inside its last, and checks after each kill that the
// database is whole, other folders kept every row, every file of the folder
// has exactly one row, its old text or its new one, and the folder is marked
// unfinished unless the run went through; the next run then finishes it. Also
// that a killed run takes its PDF helpers along.
#include "store/database_handler.h"
#include "support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <csignal>

using orv::test::query_rows;
using orv::test::TempHome;

namespace {

// Exact row counts in this test compare against this number, and the kill points derive from it:
// kFiles / 13 is 230 in integer division, so the twelve kills in mid-run fall between file 230 and
// file 2760.
constexpr int kFiles = 3000;
constexpr int kOtherFiles = 50;

// Writes count files in groups of 100 per subfolder, so file 250 becomes d2/f250.txt. The word
// comes first in the text because count() recognises a generation of files by how the stored
// content begins. A second call with the same root and count reuses the same paths, which is how
// "alt" becomes "neu".
void write_tree(const QString &root, int count, const QByteArray &word)
{
    for (int i = 0; i < count; ++i)
        orv::test::write_file(QStringLiteral("%1/d%2/f%3.txt").arg(root).arg(i / 100).arg(i),
                              word + " Dokument " + QByteArray::number(i) + '\n' + QByteArray(200, 'x'));
}

// Counts rows below folder whose content begins with word. Comparing prefixes with substr instead
// of LIKE keeps % and _ in a temporary path from acting as wildcards, and the appended slash keeps
// a sibling such as /ordner2 out of the count for /ordner.
int count(const QString &db, const QString &folder, const QString &word)
{
    return query_rows(db,
                      "SELECT count(*) FROM documents WHERE substr(path, 1, length(?1)) = ?1 "
                      "AND substr(content, 1, length(?2)) = ?2",
                      {folder + u'/', word})
        .value(0)
        .toInt();
}

} // namespace

// Both tests start the separate index_child program, because SIGKILL has to hit a whole process
// while the test itself lives on to inspect what is left.
class TestCrashConsistency : public QObject
{
    Q_OBJECT

private slots:
    void killed_runs_leave_a_whole_index();
    void killed_run_takes_its_helpers_along();
};

void TestCrashConsistency::killed_runs_leave_a_whole_index()
{
    TempHome home;
    QTemporaryDir tree;
    const QString folder = tree.path() + QStringLiteral("/ordner");
    const QString other = tree.path() + QStringLiteral("/anderer");
    write_tree(folder, kFiles, "alt");
    write_tree(other, kOtherFiles, "fremd");

    DatabaseHandler store;
    const QString db = store.db_name;
    const QString child = QCoreApplication::applicationDirPath() + QStringLiteral("/index_child");
    const auto run_child = [&] {
        QProcess process;
        process.start(child, {folder, db});
        QVERIFY(process.waitForFinished(120000));
        QVERIFY2(process.readAllStandardOutput().contains("F "), "the run did not finish");
    };
    QVERIFY(store.add_folder(other));
    QVERIFY(store.add_folder(folder));
    QProcess first;
    first.start(child, {other, db});
    QVERIFY(first.waitForFinished(120000));
    run_child();
    QCOMPARE(count(db, folder, QStringLiteral("alt")), kFiles);
    // The files change; each run below indexes the new text.
    write_tree(folder, kFiles, "neu");
    const QString baseline = db + QStringLiteral(".baseline");
    QVERIFY(QFile::copy(db, baseline));

    // Moment i: kill before any output, after k announced files, or after
    // the last file with a growing delay to land inside the final commit.
    QStringList outcomes;
    for (int moment = 0; moment < 20; ++moment) {
        QFile::remove(db);
        QFile::remove(db + QStringLiteral("-journal"));
        QVERIFY(QFile::copy(baseline, db));

        int kill_after = -1; // announced files
        int delay_us = 0;
        if (moment < 2) {
            kill_after = 0;
            delay_us = moment * 2000;
        } else if (moment < 14) {
            kill_after = (moment - 1) * (kFiles / 13);
        } else {
            kill_after = kFiles;
            delay_us = (moment - 14) * 3000;
        }

        QProcess process;
        process.start(child, {folder, db});
        QVERIFY(process.waitForStarted());
        int announced = 0;
        bool finished = false;
        QByteArray pending;
        if (kill_after == 0) {
            QThread::usleep(delay_us);
        } else {
            while (announced < kill_after && !finished && process.waitForReadyRead(60000)) {
                pending += process.readAllStandardOutput();
                qsizetype line_end;
                while ((line_end = pending.indexOf('\n')) >= 0) {
                    const QByteArray line = pending.left(line_end);
                    pending.remove(0, line_end + 1);
                    if (line == "P")
                        ++announced;
                    else if (line.startsWith("F "))
                        finished = true;
                }
            }
            QThread::usleep(delay_us);
        }
        process.kill();
        QVERIFY(process.waitForFinished(10000));

        QCOMPARE(query_rows(db, "PRAGMA integrity_check"), QStringList{QStringLiteral("ok")});
        orv::test::exec_sql(db, "INSERT INTO documents(documents) VALUES('integrity-check')");
        QCOMPARE(count(db, other, QStringLiteral("fremd")), kOtherFiles);
        const int old_rows = count(db, folder, QStringLiteral("alt"));
        const int new_rows = count(db, folder, QStringLiteral("neu"));
        const int paths = query_rows(db,
                                     "SELECT count(DISTINCT path) FROM documents "
                                     "WHERE substr(path, 1, length(?1)) = ?1",
                                     {folder + u'/'})
                              .value(0)
                              .toInt();
        QVERIFY2(old_rows + new_rows == kFiles && paths == kFiles,
                 qPrintable(QStringLiteral("moment %1: %2 old and %3 new rows of %4 files")
                                .arg(moment)
                                .arg(old_rows)
                                .arg(new_rows)
                                .arg(paths)));
        const QString mark =
            query_rows(db, "SELECT incomplete FROM folder_states WHERE path = ?1", {folder}).value(0);
        // Marked from the run's first commit to its last.
        if (new_rows > 0 && new_rows < kFiles)
            QCOMPARE(mark, QStringLiteral("1"));
        if (new_rows == 0 && mark != QStringLiteral("1"))
            QCOMPARE(mark, QStringLiteral("0"));
        outcomes << QStringLiteral("%1: after %2 files +%3 us: %4 new, marked %5")
                        .arg(moment)
                        .arg(announced)
                        .arg(delay_us)
                        .arg(new_rows)
                        .arg(mark.isEmpty() ? QStringLiteral("-") : mark);

        // A new run then succeeds.
        run_child();
        QCOMPARE(count(db, folder, QStringLiteral("neu")), kFiles);
        QCOMPARE(count(db, other, QStringLiteral("fremd")), kOtherFiles);
        QCOMPARE(query_rows(db, "SELECT incomplete FROM folder_states WHERE path = ?1", {folder}),
                 QStringList{QStringLiteral("0")});
    }
    qInfo().noquote() << "kill outcomes:\n" + outcomes.join(u'\n');
}

void TestCrashConsistency::killed_run_takes_its_helpers_along()
{
    // The helpers hang on every file, so only the kernel can end them once
    // their program is gone.
    TempHome home;
    QTemporaryDir tree;
    const QString folder = tree.path() + QStringLiteral("/pdfs");
    orv::test::HelperFaults hangs;
    for (int i = 0; i < 4; ++i) {
        const QString path = QStringLiteral("%1/h%2.pdf").arg(folder).arg(i);
        orv::test::write_file(path, "%PDF-1.4");
        hangs.add("hang", path);
    }
    DatabaseHandler store;
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/index_child"),
                  {folder, store.db_name});
    QVERIFY(process.waitForStarted());
    QList<int> helpers;
    // The assignment inside the condition keeps the process ids from the poll that succeeded. They
    // must be collected before the kill, because orphaned helpers get a new parent and can no
    // longer be found through the child.
    QTRY_VERIFY_WITH_TIMEOUT(!(helpers = orv::test::child_processes(int(process.processId()))).isEmpty(),
                             20000);

    process.kill();
    QVERIFY(process.waitForFinished(10000));
    // A process without a stat file is gone, and a zombie counts as dead because it may wait a
    // while for its new parent to reap it. The state letter follows the command name in
    // parentheses, which may itself contain a parenthesis, so the last one is searched: "42 (a) b)
    // S 1" yields "S".
    const auto alive = [](int pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
    };
    // Should the test fail, the helpers are not left hanging.
    const auto cleanup = qScopeGuard([&] {
        for (int pid : helpers)
            if (alive(pid))
                ::kill(pid, SIGKILL);
    });
    for (int pid : helpers)
        QTRY_VERIFY2_WITH_TIMEOUT(
            !alive(pid), qPrintable(QStringLiteral("helper %1 outlived its program").arg(pid)), 10000);
}

// No window is needed, but the application object is: applicationDirPath() locates index_child,
// which must lie beside this test program.
QTEST_GUILESS_MAIN(TestCrashConsistency)
#include "test_crash_consistency.moc"
