// SPDX-License-Identifier: GPL-3.0-or-later
// What the memory guard takes the system to be able to give: MemAvailable,
// or less where the process's memory cgroup or one of its ancestors has a
// limit (cgroup v2 and v1, found through /proc/self/cgroup and
// /proc/self/mountinfo), read from trees made in a temporary directory like
// the system's.
#include "indexing/system_memory.h"
#include "support/test_support.h"

#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using Files = QMap<QString, QByteArray>;
// The alias is needed because the comma in QMap<QString, QByteArray> would split the macro's
// argument. The declaration lets the map travel through a QTest column and QFETCH.
Q_DECLARE_METATYPE(Files)

namespace {

constexpr qint64 kMiB = qint64(1) << 20;
constexpr qint64 kGiB = qint64(1) << 30;

QByteArray number(qint64 bytes)
{
    return QByteArray::number(bytes) + '\n';
}

// The argument is in bytes and written in kB, rounded down: 8 GiB becomes 8388608 kB. MemFree
// stands at more than 8 GiB, so taking the wrong line would show in the results.
QByteArray meminfo(qint64 available)
{
    return "MemTotal:       24677248 kB\nMemFree:        20382768 kB\nMemAvailable:   " +
           QByteArray::number(available / 1024) + " kB\nBuffers:           1024 kB\n";
}

// Mounts as a system with the unified hierarchy alone has them.
const QByteArray kMountsV2 = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                             "25 22 0:22 / /sys/fs/cgroup rw,nosuid,nodev shared:9 - cgroup2 cgroup2 "
                             "rw,nsdelegate,memory_recursiveprot\n"
                             "26 22 0:23 / /proc rw,nosuid shared:12 - proc proc rw\n";
// Mounts with v1 hierarchies and an unified one without controllers.
const QByteArray kMountsHybrid = "22 1 8:1 / / rw,relatime - ext4 /dev/vda rw\n"
                                 "36 22 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
                                 "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
                                 "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
                                 "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

const QByteArray kUserScope = "0::/user.slice/user-1000.slice/app.scope\n";
// This must spell the same groups as kUserScope, below the mount point in kMountsV2. It has no
// leading slash because the keys of Files are relative to the temporary root.
const QString kUser = QStringLiteral("sys/fs/cgroup/user.slice/user-1000.slice/");
const QString kScope = kUser + QStringLiteral("app.scope/");

// The other counters are there to be passed over. The name active_file is also the tail of
// inactive_file, so the two must be told apart by the whole name.
QByteArray stat_v2(qint64 inactive_file)
{
    return "anon 1000000\nfile 2000000\nactive_file 4096\ninactive_file " +
           QByteArray::number(inactive_file) + "\nslab 1000\n";
}

// Starts from 8 GiB available and groups without a limit, the innermost using 300 MiB, then lays
// the row's files over that. The parent group has no memory.current by default, so a row that
// limits it has to supply one.
Files v2(const Files &groups)
{
    Files files{{"proc/meminfo", meminfo(8 * kGiB)}, {"proc/self/cgroup", kUserScope},
                {"proc/self/mountinfo", kMountsV2},  {"sys/fs/cgroup/user.slice/memory.max", "max\n"},
                {kUser + "memory.max", "max\n"},     {kScope + "memory.max", "max\n"},
                {kScope + "memory.high", "max\n"},   {kScope + "memory.current", number(300 * kMiB)}};
    // Assigning by key replaces a default file of the same path and adds one that is not there
    // yet.
    for (auto it = groups.begin(); it != groups.end(); ++it)
        files[it.key()] = it.value();
    return files;
}

} // namespace

class TestSystemMemory : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before available_memory(), which it then calls once for each row
    // added here.
    void available_memory_data();
    void available_memory();
    void own_system();
};

void TestSystemMemory::available_memory_data()
{
    // Column names and types must match the QFETCH calls in available_memory().
    QTest::addColumn<Files>("files");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("v2, no limit anywhere: MemAvailable") << v2({}) << 8 * kGiB;
    // Inactive file pages count as reclaimable: 700 - 100 = 600 MiB in use, which leaves 1024 -
    // 600 = 424 MiB.
    QTest::newRow("v2, the own group's limit, less its use but inactive file pages")
        << v2({{kScope + "memory.max", number(kGiB)},
               {kScope + "memory.current", number(700 * kMiB)},
               {kScope + "memory.stat", stat_v2(100 * kMiB)}})
        << kGiB - 600 * kMiB;
    // The smallest room on the way up decides. The inner group has 3072 - 100 = 2972 MiB left, its
    // parent only 100 MiB.
    QTest::newRow("v2, an ancestor's limit, used by its other groups")
        << v2({{kUser + "memory.max", number(2 * kGiB)},
               {kUser + "memory.current", number(2 * kGiB - 100 * kMiB)},
               {kUser + "memory.stat", stat_v2(0)},
               {kScope + "memory.max", number(3 * kGiB)},
               {kScope + "memory.current", number(100 * kMiB)}})
        << 100 * kMiB;
    // The lower of the two limits counts: 512 - 200 = 312 MiB, where memory.max alone would give
    // 824 MiB.
    QTest::newRow("v2, memory.high below memory.max") << v2({{kScope + "memory.max", number(kGiB)},
                                                             {kScope + "memory.high", number(512 * kMiB)},
                                                             {kScope + "memory.current", number(200 * kMiB)}})
                                                      << 312 * kMiB;
    QTest::newRow("v2, a limit looser than MemAvailable")
        << v2({{kScope + "memory.max", number(64 * kGiB)}}) << 8 * kGiB;
    // The difference is -1 MiB and has to be held at 0, since a negative result stands for an
    // unknown figure in the last row.
    QTest::newRow("v2, a group past its limit: nothing")
        << v2({{kScope + "memory.max", number(kGiB)}, {kScope + "memory.current", number(kGiB + kMiB)}})
        << qint64(0);
    // Reading the garbage as a use of 0 would give 1 GiB instead of 8 GiB.
    QTest::newRow("v2, a limit but no use to be read: not counted")
        << v2({{kScope + "memory.max", number(kGiB)}, {kScope + "memory.current", "garbage\n"}}) << 8 * kGiB;
    // The 300 MiB come from the defaults of v2(). MemFree must not stand in for the absent line,
    // as it would give just 500 kB.
    QTest::newRow("v2, no MemAvailable (before Linux 3.14): the group's figure")
        << v2({{"proc/meminfo", "MemTotal: 1000 kB\nMemFree: 500 kB\n"},
               {kScope + "memory.max", number(kGiB)}})
        << kGiB - 300 * kMiB;
    // mountinfo writes a space as \040, which has to be decoded to find the directory. Otherwise
    // the limit goes unseen and the result is 8 GiB.
    QTest::newRow("v2, a mount point with a space")
        << v2({{"proc/self/mountinfo", "25 22 0:22 / /sys/fs/cgroup\\040v2 rw - cgroup2 cgroup2 rw\n"},
               {"sys/fs/cgroup v2/user.slice/user-1000.slice/app.scope/memory.max", number(kGiB)},
               {"sys/fs/cgroup v2/user.slice/user-1000.slice/app.scope/memory.current", number(kMiB)}})
        << kGiB - kMiB;

    const QString v1 = QStringLiteral("sys/fs/cgroup/memory/");
    // This is 2^63 - 4096, which still fits a qint64. It parses as an ordinary limit, too large to
    // lower the result.
    const QByteArray unlimited = "9223372036854771712\n";
    // In v1 total_inactive_file is the line that counts: 52428800 bytes are 50 MiB, so 1024 - (300
    // - 50) = 774 MiB. The plain inactive_file of 1 MiB would give 725 MiB.
    QTest::newRow("v1 beside an unified hierarchy without controllers")
        << Files{{"proc/meminfo", meminfo(8 * kGiB)},
                 {"proc/self/cgroup", "4:memory:/process_api/abc\n1:cpu:/\n0::/\n"},
                 {"proc/self/mountinfo", kMountsHybrid},
                 {v1 + "memory.limit_in_bytes", unlimited},
                 {v1 + "memory.usage_in_bytes", number(5 * kGiB)},
                 {v1 + "process_api/memory.limit_in_bytes", unlimited},
                 {v1 + "process_api/memory.usage_in_bytes", number(2 * kGiB)},
                 {v1 + "process_api/abc/memory.limit_in_bytes", number(kGiB)},
                 {v1 + "process_api/abc/memory.usage_in_bytes", number(300 * kMiB)},
                 {v1 + "process_api/abc/memory.stat",
                  "cache 1000\ninactive_file 1048576\nhierarchical_memory_limit 1073741824\n"
                  "total_inactive_file 52428800\n"}}
        << kGiB - 250 * kMiB;
    // The mount's root equals the group's path, so nothing remains to append and the files lie
    // directly at the mount point.
    QTest::newRow("v1 in a container: the mount shows the own group")
        << Files{{"proc/meminfo", meminfo(8 * kGiB)},
                 {"proc/self/cgroup", "9:memory:/docker/abc\n"},
                 {"proc/self/mountinfo", "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup "
                                         "rw,memory\n"},
                 {v1 + "memory.limit_in_bytes", number(3 * kGiB)},
                 {v1 + "memory.usage_in_bytes", number(kGiB)}}
        << 2 * kGiB;
    // The files at this mount point belong to /docker/abc, not to /other/abc. Using them would
    // wrongly give 1023 MiB.
    QTest::newRow("a group outside the mounted part of its hierarchy: MemAvailable")
        << Files{{"proc/meminfo", meminfo(8 * kGiB)},
                 {"proc/self/cgroup", "9:memory:/other/abc\n"},
                 {"proc/self/mountinfo", "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup "
                                         "rw,memory\n"},
                 {v1 + "memory.limit_in_bytes", number(kGiB)},
                 {v1 + "memory.usage_in_bytes", number(kMiB)}}
        << 8 * kGiB;
    QTest::newRow("no cgroup files: MemAvailable") << Files{{"proc/meminfo", meminfo(8 * kGiB)}} << 8 * kGiB;
    // -1 keeps "not known" apart from 0, which means that a group has used up its limit.
    QTest::newRow("nothing to be read: not known") << Files{} << qint64(-1);
}

void TestSystemMemory::available_memory()
{
    QFETCH(Files, files);
    QFETCH(qint64, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (auto it = files.begin(); it != files.end(); ++it)
        orv::test::write_file(root.filePath(it.key()), it.value());
    QCOMPARE(orv::available_memory(root.path()), expected);
}

void TestSystemMemory::own_system()
{
    // This machine's own files: a figure not above MemAvailable (read a
    // moment later), and each memory cgroup listed from the process's own
    // group up to its hierarchy's mount point.
    const qint64 available = orv::available_memory();
    // Rules out both -1 for unknown and 0 for nothing left.
    QVERIFY(available > 0);
    QFile meminfo("/proc/meminfo");
    if (!meminfo.open(QIODevice::ReadOnly))
        QSKIP("no /proc/meminfo here");
    const QList<QByteArray> lines = meminfo.readAll().split('\n');
    // The 13 skipped characters are the label with its colon. The 64 MiB of slack allow for memory
    // taken between the two readings.
    for (const QByteArray &line : lines) {
        if (line.startsWith("MemAvailable:"))
            QVERIFY(available <= line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024 + 64 * kMiB);
    }
    for (const orv::MemoryCgroup &cgroup : orv::memory_cgroups()) {
        // Must come before front() and back(), which are undefined on an empty container; QVERIFY
        // leaves the function when it fails.
        QVERIFY(!cgroup.directories.empty());
        // The own group comes first and the mount point last, so the last path must be a prefix of
        // the first. With a single directory both are the same.
        QVERIFY(QByteArray::fromStdString(cgroup.directories.front())
                    .startsWith(QByteArray::fromStdString(cgroup.directories.back())));
    }
}

QTEST_MAIN(TestSystemMemory)
#include "test_system_memory.moc"
