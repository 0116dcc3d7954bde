// SPDX-License-Identifier: GPL-3.0-or-later
// A real indexing run in a real memory cgroup of 1 or 3 GB, as a container
// or a systemd slice with MemoryMax= gives one: a text whose insertion would
// pass the group's limit is skipped with the notice, the small file beside
// it is stored, and the process is not killed. Needs root and a writable
// cgroup file system (v2 with the memory controller, or v1's memory
// hierarchy); skipped elsewhere.
#include "indexing/system_memory.h"
#include "store/database_handler.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using orv::test::query_rows;
using orv::test::TempHome;

namespace {

constexpr qint64 kMiB = qint64(1) << 20;

// A group of its own below the process's own, limited to `limit` bytes; an
// empty path where none can be made here.
QString make_limited_group(qint64 limit)
{
    static int made = 0;
    for (const orv::MemoryCgroup &cgroup : orv::memory_cgroups()) {
        const QString group =
            QString::fromStdString(cgroup.directories.front()) +
            QStringLiteral("/orv-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++made);
        if (!QDir().mkdir(group))
            continue;
        QFile limit_file(group + (cgroup.version == 2 ? "/memory.max" : "/memory.limit_in_bytes"));
        if (limit_file.open(QIODevice::WriteOnly) && limit_file.write(QByteArray::number(limit)) > 0 &&
            limit_file.flush())
            return group;
        limit_file.close();
        QDir().rmdir(group);
    }
    return {};
}

// A log of `bytes` bytes with a time, a worker, a hexadecimal id, a user and
// a status on each line, so that most of its terms are distinct.
void write_log(const QString &path, qint64 bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray line = "2027-01-02 08:15:42 worker-7 request id=00000000 user=anna status=200 ok\n";
    const qsizetype id_at = line.indexOf("id=") + 3;
    constexpr qsizetype kLines = 16384;
    QByteArray block;
    for (qsizetype i = 0; i < kLines; ++i)
        block += line;
    static const char hex[] = "0123456789abcdef";
    for (qint64 written = 0, first = 0; written < bytes; written += block.size(), first += kLines) {
        for (qsizetype i = 0; i < kLines; ++i) {
            quint64 id = quint64(first + i);
            char *at = block.data() + i * line.size() + id_at + 7;
            for (int digit = 0; digit < 8; ++digit, id >>= 4)
                *at-- = hex[id & 15];
        }
        QCOMPARE(file.write(block), block.size());
    }
}

} // namespace

class TestMemoryLimit : public QObject
{
    Q_OBJECT

private slots:
    void text_beyond_the_group_limit_data();
    void text_beyond_the_group_limit();
};

void TestMemoryLimit::text_beyond_the_group_limit_data()
{
    QTest::addColumn<int>("limit_mb");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QByteArray>("report");

    // Stored, a log takes SQLite about 4.1 times its size: the kernel would
    // kill the run in the middle of the insertion. In 1 GB neither large
    // file can be had; in 3 GB the 300 MB log can.
    QTest::newRow("1 GB") << 1024 << QStringList{"klein.txt"}
                          << QByteArray(
                                 "N 2 sehr große Dateien wurden übersprungen: der Arbeitsspeicher reicht "
                                 "nicht, um sie zu speichern.\nF 1 2 0\n");
    QTest::newRow("3 GB") << 3072 << QStringList{"gross.log", "klein.txt"}
                          << QByteArray("N 1 sehr große Datei wurde übersprungen: der Arbeitsspeicher reicht "
                                        "nicht, um sie zu speichern.\nF 2 1 0\n");
}

void TestMemoryLimit::text_beyond_the_group_limit()
{
    QFETCH(int, limit_mb);
    QFETCH(QStringList, stored);
    QFETCH(QByteArray, report);
    const QString group = make_limited_group(qint64(limit_mb) * kMiB);
    if (group.isEmpty())
        QSKIP("no memory cgroup can be made here (needs root and a writable cgroup file system)");
    const auto remove_group = qScopeGuard([&] { QDir().rmdir(group); });

    TempHome home;
    QTemporaryDir tree;
    const QString folder = tree.filePath("ordner");
    orv::test::write_file(folder + "/klein.txt", "Ein kleiner Text");
    write_log(folder + "/gross.log", 300 * kMiB);
    write_log(folder + "/riesig.txt", 900 * kMiB);
    DatabaseHandler store;
    QVERIFY(store.add_folder(folder));

    // The child joins the group before the program is loaded.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start("/bin/sh", {"-c", "echo $$ > \"$0\" && exec \"$@\"", group + "/cgroup.procs",
                            QCoreApplication::applicationDirPath() + "/index_child", folder, store.db_name});
    QVERIFY(child.waitForFinished(900'000));
    const QByteArray output = child.readAllStandardOutput();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(QString("exit %1 (status %2), said: %3")
                            .arg(child.exitCode())
                            .arg(int(child.exitStatus()))
                            .arg(QString::fromUtf8(output.right(400)))));
    QVERIFY2(output.endsWith(report), output.constData());
    QCOMPARE(query_rows(store.db_name, "SELECT filename FROM documents ORDER BY filename"), stored);
}

QTEST_MAIN(TestMemoryLimit)
#include "test_memory_limit.moc"
