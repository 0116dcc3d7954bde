// SPDX-License-Identifier: GPL-3.0-or-later
// The memory an insertion needs: the estimate against SQLite's own count of
// its heap while real texts of every shape go into a real FTS5 table, the
// way the worker inserts them.
#include "indexing/insertion_memory.h"
#include "store/sqlite.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <random>

namespace memory = orv::insertion_memory;

namespace {

constexpr qint64 kTextBytes = qint64(2) << 20;

// About kTextBytes of text, made of what `next(i)` gives for i = 0, 1, ...
template <typename Next> QByteArray make_text(Next next)
{
    QByteArray text;
    text.reserve(kTextBytes + 256);
    for (int i = 0; text.size() < kTextBytes; ++i)
        text += next(i);
    return text;
}

QByteArray text_of_kind(const QString &kind)
{
    std::mt19937 random(7);
    if (kind == "word")
        return make_text([](int) -> QByteArray { return QByteArray("Wort "); });
    if (kind == "vocabulary") {
        // 20,000 words, the common ones far more often (as in prose).
        std::uniform_real_distribution<double> uniform(0, 1);
        return make_text([&](int) -> QByteArray {
            const int rank = int(20'000 * uniform(random) * uniform(random) * uniform(random));
            return "w" + QByteArray::number(rank * 7919 % 20'000, 36) + ' ';
        });
    }
    if (kind == "log") {
        return make_text([](int i) -> QByteArray {
            return QByteArray("2024-03-04 12:") + QByteArray::number(i % 60) +
                   " INFO Anfrage id=" + QByteArray::number(1'000'000 + i) + " Nutzer=anna Status=ok\n";
        });
    }
    if (kind == "numbers")
        return make_text([](int i) -> QByteArray { return QByteArray::number(i) + '\n'; });
    if (kind == "long terms") {
        return make_text([](int i) -> QByteArray {
            return QByteArray("schluessel").repeated(3) + QByteArray::number(i, 36).rightJustified(10, 'a') +
                   ' ';
        });
    }
    if (kind == "umlauts") {
        return make_text([](int i) -> QByteArray {
            return (i % 2 ? QByteArray("Äpfel") : QByteArray("äPFEL")) + " Straße Größe Öl" +
                   QByteArray::number(i % 500) + ' ';
        });
    }
    if (kind == "separators beyond ASCII") {
        // An em dash, a space without break and quotes part terms as a
        // space does.
        return make_text([](int i) -> QByteArray {
            const QByteArray n = QByteArray::number(i);
            return "a" + n + "\u2014b" + n + "\u00a0c" + n + "\u201ed" + n + "\u201c ";
        });
    }
    if (kind == "CJK")
        return make_text(
            [](int i) -> QByteArray { return QByteArray("東京タワー") + QByteArray::number(i) + "。"; });
    return {};
}

// SQLite's peak heap while `text` is inserted as the worker inserts it (bound
// uncopied, in a transaction, FTS5 merging 16 segments), above what it held
// before.
qint64 measured_need(const QByteArray &text)
{
    QTemporaryDir dir;
    orv::sql::Connection db(dir.filePath("messung.db"));
    db.exec("CREATE VIRTUAL TABLE documents USING fts5(filename, path, content)");
    db.exec("BEGIN");
    db.exec("INSERT INTO documents(documents, rank) VALUES('automerge', 16)");
    orv::sql::Statement insert(db, "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)");
    insert.bind(1, QStringLiteral("text.txt"));
    insert.bind(2, QStringLiteral("/ordner/text.txt"));
    insert.bind_static(3, text);
    sqlite3_int64 before = 0;
    sqlite3_int64 peak = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &peak, 1);
    orv::sql::run_to_end(insert);
    sqlite3_int64 now = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &peak, 0);
    insert.reset();
    insert.clear_bindings();
    db.exec("COMMIT");
    return qint64(peak - before);
}

} // namespace

class TestInsertionMemory : public QObject
{
    Q_OBJECT

private slots:
    void estimate_covers_what_sqlite_takes_data();
    void estimate_covers_what_sqlite_takes();
    void what_fits();
};

void TestInsertionMemory::estimate_covers_what_sqlite_takes_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind :
         {"word", "vocabulary", "log", "numbers", "long terms", "umlauts", "separators beyond ASCII", "CJK"})
        QTest::newRow(kind) << QString(kind);
}

void TestInsertionMemory::estimate_covers_what_sqlite_takes()
{
    // Never less than SQLite takes (or a text could be let through that the
    // machine cannot store), and not so much more that a text that fits is
    // refused; within the bounds that need no look at the text.
    QFETCH(QString, kind);
    const QByteArray text = text_of_kind(kind);
    const qint64 measured = measured_need(text);
    const qint64 estimated = memory::estimate(text);
    const QByteArray figures = QByteArray::number(double(estimated) / double(measured), 'f', 2) +
                               " times the " + QByteArray::number(measured) + " bytes measured";
    QVERIFY2(estimated >= measured, figures.constData());
    QVERIFY2(estimated <= measured * 3 / 2, figures.constData());
    QVERIFY(memory::at_least(text.size()) <= measured);
    QVERIFY(memory::at_most(text.size()) >= estimated);
}

void TestInsertionMemory::what_fits()
{
    // A text is refused only when it is long enough to matter and its
    // estimate passes what is left beside the reserve; unknown memory
    // refuses nothing.
    const QByteArray numbers = text_of_kind("numbers");
    const qint64 need = memory::estimate(numbers);
    QVERIFY(memory::fits(numbers, memory::kReserve + need));
    QVERIFY(!memory::fits(numbers, memory::kReserve + need - 1));
    QVERIFY(memory::fits(numbers, -1));
    const QByteArray small(int(memory::kUncheckedText) - 1, 'x');
    QVERIFY(memory::fits(small, 0));

    // Nothing of a text is kept beyond what could be stored at best.
    const qint64 room = qint64(300) << 20;
    const qint64 longest = memory::longest_text(memory::kReserve + room);
    QVERIFY(longest + memory::at_least(longest) <= room);
    QVERIFY(longest + 1 + memory::at_least(longest + 1) > room - 3);
    QCOMPARE(memory::longest_text(0), memory::kUncheckedText);
    QCOMPARE(memory::longest_text(-1), std::numeric_limits<qint64>::max());
}

QTEST_GUILESS_MAIN(TestInsertionMemory)
#include "test_insertion_memory.moc"
