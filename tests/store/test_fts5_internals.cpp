// SPDX-License-Identifier: GPL-3.0-or-later
// What the store assumes of FTS5 without asking it, held against the
// library: which characters its tokenizer makes tokens of, and the names and
// columns of the tables in which it keeps the rows and the index.
#include "store/database_handler.h"
#include "store/document_reader.h"
#include "store/fts5_shadow_tables.h"
#include "store/fts5_support.h"
#include "store/snippet.h"
#include "store/sqlite.h"
#include "store/token_character.h"
#include "support/test_support.h"

#include <QRandomGenerator>
#include <QTest>

#include <utility>
#include <vector>

using orv::test::insert_document;
using orv::test::query_rows;
using orv::test::TempHome;

namespace {

// The tokenizer of a fresh store's connection.
struct StoreTokenizer
{
    // Members are built in this order and destroyed in reverse, and each initializer needs what
    // stands above it: the connection takes the store's file name, the module the connection, the
    // tokenizer the module. Moving one would use a member before it exists.
    TempHome home;
    const DatabaseHandler store;
    orv::sql::Connection db{store.db_name};
    const orv::fts5::TokenizerModule module{orv::fts5::extension_api(db)};
    orv::fts5::Tokenizer tokenizer{module};
};

} // namespace

// Qt Test runs each private slot as a test, once for every row added by the slot of the same name
// ending in `_data`. Every test makes a store of its own, so none depends on what another has
// written.
class TestFts5Internals : public QObject
{
    Q_OBJECT

private slots:
    void token_characters_data();
    void token_characters();
    void scan_finds_the_tokenizers_tokens_data();
    void scan_finds_the_tokenizers_tokens();

    void shadow_tables_data();
    void shadow_tables();
    void rows_read_from_the_content_table();
    void index_state_follows_every_change();
};

void TestFts5Internals::token_characters_data()
{
    QTest::addColumn<QString>("characters");
    QString ascii;
    // Starts at 1, so the NUL character is not among those tested here.
    for (char32_t c = 1; c < 0x80; ++c)
        ascii += QChar(c);
    QTest::newRow("ASCII") << ascii;
    QTest::newRow("letters") << QStringLiteral("éßÆŁЖωא中ひ한");
    QTest::newRow("numbers") << QStringLiteral("½²٣Ⅻ");
    QTest::newRow("combining diacritics") << QStringLiteral("\u0301\u0308\u0327");
    // FTS5 parts tokens at the other marks (such as the vowel signs of
    // Devanagari and the points of Hebrew), which the rule counts in.
    QTest::newRow("other marks") << QStringLiteral("\u0944\u093e\u05b4\u20d0");
    QTest::newRow("private use") << QStringLiteral("\ue000\uf8ff") + QString::fromUcs4(U"\U000F0000");
    QTest::newRow("separators") << QStringLiteral("\u00a0\u2013\u2014\u201e\u201c\u00ab\u00bb\u2028\u20ac") +
                                       QString::fromUcs4(U"\U0001F600");
}

void TestFts5Internals::token_characters()
{
    // Each character between two letters: one token when it is a token
    // character, else two.
    QFETCH(QString, characters);
    StoreTokenizer store;
    orv::fts5::Tokenizer &tokenizer = store.tokenizer;
    // Goes by code points, so that a character beyond U+FFFF is tested as one and not as two
    // surrogates.
    for (const char32_t c : characters.toUcs4()) {
        const QByteArray text = (u'a' + QString::fromUcs4(&c, 1) + u'b').toUtf8();
        int tokens = 0;
        // Only the number of calls matters here; returning true asks for the next token. "a-b"
        // gives two tokens, "aéb" one.
        tokenizer.tokenize(text.constData(), text.size(), [&](int, int) {
            ++tokens;
            return true;
        });
        // Applies to the row of that name only. Abort ends the row at its first expected failure,
        // so the marks after it are not looked at.
        QEXPECT_FAIL("other marks", "the rule takes every mark for a token character", Abort);
        QVERIFY2(orv::fts5::is_token_character(c) == (tokens == 1),
                 qPrintable(QStringLiteral("U+%1: %2 tokens").arg(uint(c), 4, 16, QChar(u'0')).arg(tokens)));
    }
}

void TestFts5Internals::scan_finds_the_tokenizers_tokens_data()
{
    QTest::addColumn<QByteArray>("text");
    // Every code point up to U+FFFF at the start of a token and within one.
    QString every;
    for (char32_t c = 1; c <= 0xFFFF; ++c) {
        // Surrogates are no characters by themselves and have no valid UTF-8 form.
        if (QChar::isSurrogate(c))
            continue;
        const QString character = QString::fromUcs4(&c, 1);
        // For "é" this adds "éx xéy ", which is two tokens, and for "-" it adds "-x x-y ", which
        // is three: x, x and y. The spaces keep one character's tokens apart from the next one's.
        every += character + u"x " + u'x' + character + u"y ";
    }
    QTest::newRow("every code point up to U+FFFF") << every.toUtf8();
    QTest::newRow("German, decomposed umlauts")
        << QStringLiteral("Die Kühe fraßen Gräser: 2,5 kg/Tag (ca.) – „viel“!").toUtf8();
    QTest::newRow("beyond U+FFFF")
        << QString::fromUcs4(U"Smile 😀 ok, Zeichen 𠀀𠀁 und 󰀀x danach Text").toUtf8();
    // Up to the code point beyond U+FFFF at its end, without the tokenizer.
    static const char kBroken[] = "ab\x80"
                                  "cd \xc3 x\xc3\xa4\xa4y \xed\xa0\x80z \xef\xbf\xbe \xc0\xafq \xc1\x81"
                                  "bc \xff\xfe v\0w \xe2\x82 \xe2\x82"
                                  "a \xf8\x88\x80\x80\x80w \xe2\x82";
    // The length comes from the array, as the NUL within would end a C string early; the 1 taken
    // off is the closing NUL. The literal is split after some escapes because a hex escape would
    // otherwise take in following letters such as "cd".
    QTest::newRow("broken UTF-8, a NUL byte") << QByteArray(kBroken, sizeof kBroken - 1);
    // Random bytes, mostly of the kinds above, up to U+FFFF.
    static const char kPieces[][5] = {"a",
                                      "Z",
                                      "9",
                                      " ",
                                      ".",
                                      "-",
                                      "\xc3\xa4",
                                      "\xcc\x88",
                                      "\x80",
                                      "\xc3",
                                      "\xe2\x80\x93",
                                      "\xff",
                                      "\xed\xa0\x80",
                                      "\xe4\xb8\xad"};
    // A fixed seed gives the same texts in every run, so a failing row can be repeated.
    QRandomGenerator random(20270102);
    for (int i = 0; i < 20; ++i) {
        QByteArray text;
        // Between 0 and 399 pieces, so a text may be empty. Drawn at random, a lone lead byte such
        // as C3 may be followed by a letter, by a stray continuation byte or by the end of the
        // text.
        for (int n = int(random.bounded(400)); n > 0; --n)
            text += kPieces[random.bounded(int(std::size(kPieces)))];
        QTest::newRow(qPrintable(QStringLiteral("random %1").arg(i))) << text;
    }
}

// Holds scan() against FTS5's own tokenizer by the byte range of every token, then checks
// token_start() against the same list of ranges.
void TestFts5Internals::scan_finds_the_tokenizers_tokens()
{
    QFETCH(QByteArray, text);
    StoreTokenizer store;
    orv::fts5::Tokenizer &tokenizer = store.tokenizer;
    using Tokens = std::vector<std::pair<int, int>>;
    // Runs one of the two over the same text with the same callback, so that any difference comes
    // from the scanner. The callback returns false once `stop_after` tokens are recorded.
    const auto collect = [&](bool scanned, std::size_t stop_after) {
        Tokens tokens;
        const auto on_token = [&](int start, int end) {
            tokens.emplace_back(start, end);
            return tokens.size() < stop_after;
        };
        if (scanned)
            tokenizer.scan(text.constData(), text.size(), on_token);
        else
            tokenizer.tokenize(text.constData(), text.size(), on_token);
        return tokens;
    };
    const Tokens expected = collect(false, SIZE_MAX);
    const Tokens found = collect(true, SIZE_MAX);
    // The common part is compared first, to name the first token that differs; the sizes are
    // compared afterwards, for tokens missing or left over at the end.
    for (std::size_t i = 0; i < std::min(expected.size(), found.size()); ++i) {
        if (found[i] != expected[i])
            QFAIL(qPrintable(QStringLiteral("token %1: scanned %2-%3, tokenizer %4-%5")
                                 .arg(i)
                                 .arg(found[i].first)
                                 .arg(found[i].second)
                                 .arg(expected[i].first)
                                 .arg(expected[i].second)));
    }
    QCOMPARE(found.size(), expected.size());
    // Stopped by its caller, it stops.
    QCOMPARE(collect(true, 3), collect(false, 3));

    // Where a token begins, counted across chunks of a few bytes and of many,
    // and where the text has fewer tokens.
    const orv::snippet::MemoryText memory(text.constData(), text.size());
    for (const qsizetype chunk : {16, 29, 4096}) {
        // Tries about forty tokens spread over a long text, and each one of a short text: 1000
        // tokens give steps of 25, fewer than 80 give steps of 1.
        for (std::size_t k = 0; k <= expected.size(); k += std::max<std::size_t>(1, expected.size() / 40)) {
            // A fresh copy for each call, so that no search starts from where an earlier one left
            // its source.
            orv::snippet::MemoryText source = memory;
            const qsizetype at = orv::snippet::token_start(source, tokenizer, int(k), chunk);
            const qsizetype wanted = k < expected.size() ? expected[k].first : -1;
            if (at != wanted)
                QFAIL(qPrintable(QStringLiteral("token %1 in chunks of %2: found at %3, begins at %4")
                                     .arg(k)
                                     .arg(chunk)
                                     .arg(at)
                                     .arg(wanted)));
        }
        // The steps above may pass over the end: with 95 tokens they go by 2 and stop at 94. So
        // the first index without a token is asked for separately.
        orv::snippet::MemoryText source = memory;
        QCOMPARE(orv::snippet::token_start(source, tokenizer, int(expected.size()), chunk), qsizetype(-1));
    }
}

void TestFts5Internals::shadow_tables_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns");
    // The content table's columns after id, in the order of the FTS5 table's.
    QTest::newRow("rows") << QString::fromLatin1(orv::fts5::shadow::kContentTable)
                          << QStringList{QStringLiteral("id"), QStringLiteral("c0"), QStringLiteral("c1"),
                                         QStringLiteral("c2")};
    QTest::newRow("index") << QString::fromLatin1(orv::fts5::shadow::kDataTable)
                           << QStringList{QStringLiteral("id"), QStringLiteral("block")};
}

void TestFts5Internals::shadow_tables()
{
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    TempHome home;
    const DatabaseHandler store;
    // Sorted by cid, the names come in the table's own order. A table that does not exist gives no
    // rows, so a wrong table name fails here as well.
    QCOMPARE(query_rows(store.db_name, "SELECT name FROM pragma_table_info(?) ORDER BY cid", {table}),
             columns);
    // The column's number and its name in the content table are separate constants and must point
    // to the same column, as 2 does to c2.
    QCOMPARE(QStringLiteral("c%1").arg(orv::fts5::kContentColumn),
             QString::fromLatin1(orv::fts5::shadow::kContentColumn));
}

void TestFts5Internals::rows_read_from_the_content_table()
{
    // What the reader takes from the content table is what was stored
    // through `documents`, by statement and by blob handle.
    TempHome home;
    const DatabaseHandler store;
    insert_document(store.db_name, QStringLiteral("a.txt"), QStringLiteral("/d/a.txt"),
                    QStringLiteral("Inhalt"));
    insert_document(store.db_name, QStringLiteral("b.txt"), QStringLiteral("/d/b.txt"),
                    QStringLiteral("Größerer Inhalt"));
    // The row number is asked for, not assumed. It is that of the second document, so a read that
    // ignored the number and took the first row would show.
    const QString rowid =
        query_rows(store.db_name, "SELECT rowid FROM documents WHERE filename = 'b.txt'").at(0);
    QCOMPARE(query_rows(store.db_name, orv::fts5::shadow::kSelectNames, {rowid}),
             QStringList{QStringLiteral("b.txt|/d/b.txt")});
    QCOMPARE(query_rows(store.db_name, orv::fts5::shadow::kSelectContent, {rowid}),
             QStringList{QStringLiteral("Größerer Inhalt")});

    orv::sql::Connection db(store.db_name);
    orv::search::DocumentReader reader(db);
    QString filename;
    QString path;
    reader.names(rowid.toLongLong(), &filename, &path);
    QCOMPARE(filename, QStringLiteral("b.txt"));
    QCOMPARE(path, QStringLiteral("/d/b.txt"));
    // The limit counts bytes: G and r take one each and ö two, so 4 bytes give "Grö". The size is
    // still that of the whole text, 17 bytes for 15 characters, and `complete` tells that more
    // follows.
    const orv::search::ContentBytes beginning = reader.content(rowid.toLongLong(), 4);
    QCOMPARE(beginning.bytes, QByteArray("Grö"));
    QCOMPARE(beginning.size, qsizetype(QByteArray("Größerer Inhalt").size()));
    QVERIFY(!beginning.complete);
}

void TestFts5Internals::index_state_follows_every_change()
{
    // The records of the averages and the structure are there, and each
    // change to the index writes them anew.
    TempHome home;
    const DatabaseHandler store;
    // Opens a new connection for every reading, so each state is what the database file holds at
    // that moment.
    const auto state = [&] {
        orv::sql::Connection db(store.db_name);
        orv::sql::Statement select(db, orv::fts5::shadow::kSelectState);
        QList<std::pair<qint64, QByteArray>> records;
        while (select.step()) {
            int bytes = 0;
            const char *data = select.raw_text(1, &bytes);
            // Copied with its length, so that a zero byte within the record does not cut it short.
            records.append({select.int64(0), QByteArray(data, bytes)});
        }
        return records;
    };
    // The first entry is the state of the empty store, against which the first insertion is
    // compared.
    QList<QList<std::pair<qint64, QByteArray>>> states{state()};
    insert_document(store.db_name, QStringLiteral("a.txt"), QStringLiteral("/d/a.txt"),
                    QStringLiteral("eins"));
    states.append(state());
    QCOMPARE(states.back().size(), 2);
    // FTS5 keeps the averages under id 1 and the structure under id 10. Both must be there, in
    // this order.
    QCOMPARE(states.back().at(0).first, qint64(1));
    QCOMPARE(states.back().at(1).first, qint64(10));
    QCOMPARE(query_rows(store.db_name, orv::fts5::shadow::kCountStructure), QStringList{QStringLiteral("1")});
    insert_document(store.db_name, QStringLiteral("b.txt"), QStringLiteral("/d/b.txt"),
                    QStringLiteral("zwei"));
    states.append(state());
    // A deletion has to change the records just as an insertion does.
    orv::test::exec_sql(store.db_name, "DELETE FROM documents WHERE filename = 'a.txt'");
    states.append(state());
    // Each state is compared with the one just before it: four states, three changes. The message
    // gives the number of the change that left no trace.
    for (int i = 1; i < states.size(); ++i)
        QVERIFY2(states[i] != states[i - 1], qPrintable(QStringLiteral("change %1").arg(i)));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFts5Internals)
#include "test_fts5_internals.moc"
