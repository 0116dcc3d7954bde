// SPDX-License-Identifier: GPL-3.0-or-later
// What the store assumes of FTS5 without asking it, held against the
// library: which characters its tokenizer makes tokens of.
#include "store/database_handler.h"
#include "store/fts5_support.h"
#include "store/sqlite.h"
#include "store/token_character.h"
#include "support/test_support.h"

#include <QTest>

using orv::test::TempHome;

class TestFts5Internals : public QObject
{
    Q_OBJECT

private slots:
    void token_characters_data();
    void token_characters();
};

void TestFts5Internals::token_characters_data()
{
    QTest::addColumn<QString>("characters");
    QString ascii;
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
    TempHome home;
    const DatabaseHandler store;
    orv::sql::Connection db(store.db_name);
    const orv::fts5::TokenizerModule module(orv::fts5::extension_api(db));
    orv::fts5::Tokenizer tokenizer(module);
    for (const char32_t c : characters.toUcs4()) {
        const QByteArray text = (u'a' + QString::fromUcs4(&c, 1) + u'b').toUtf8();
        int tokens = 0;
        tokenizer.tokenize(text.constData(), text.size(), [&](int, int) {
            ++tokens;
            return true;
        });
        QEXPECT_FAIL("other marks", "the rule takes every mark for a token character", Abort);
        QVERIFY2(orv::fts5::is_token_character(c) == (tokens == 1),
                 qPrintable(QStringLiteral("U+%1: %2 tokens").arg(uint(c), 4, 16, QChar(u'0')).arg(tokens)));
    }
}

QTEST_GUILESS_MAIN(TestFts5Internals)
#include "test_fts5_internals.moc"
