// SPDX-License-Identifier: GPL-3.0-or-later
// The search: which documents come back, in which order, with which excerpt;
// the score threshold; and the fast search held against a plain, literal one
// on a generated corpus.
#include "literal_search.h"

#include "store/database_handler.h"
#include "store/fts5_support.h"
#include "store/fuzzy_score.h"
#include "store/match_window.h"
#include "store/search_cancel.h"
#include "store/search_text.h"
#include "store/snippet.h"
#include "store/sqlite.h"
#include "store/utf8.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

using orv::test::TempHome;

namespace {

struct Document
{
    QString filename;
    QString path;
    QString content;
};

// Inserts rows in one transaction (a commit per row would make the larger
// fixtures slow).
void insert_all(const QString &db_name, const QList<Document> &documents)
{
    orv::sql::Connection db(db_name);
    db.exec("BEGIN");
    orv::sql::Statement insert(db, "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)");
    for (const Document &d : documents) {
        insert.reset();
        insert.bind(1, d.filename);
        insert.bind(2, d.path);
        insert.bind(3, d.content);
        orv::sql::run_to_end(insert);
    }
    db.exec("COMMIT");
}

QString repeated(const QString &piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Documents whose names and texts share no letter with "quarz", so that they
// score 0 for it.
QList<Document> unrelated(int count, const QString &folder = QStringLiteral("/data/misc"))
{
    QList<Document> out;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("test%1.txt").arg(i);
        out.append({name, folder + u'/' + name, QStringLiteral("Dies ist ein Test")});
    }
    return out;
}

QList<Document> quarz_documents(int count)
{
    QList<Document> out;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("quarz%1.txt").arg(i);
        out.append({name, QStringLiteral("/data/steine/") + name, QStringLiteral("Quarz ist ein Mineral.")});
    }
    return out;
}

// A document that is no full-text match for "quarz" but scores 80 for it.
const Document kQuartz{QStringLiteral("stein.txt"), QStringLiteral("/data/steine/stein.txt"),
                       QStringLiteral("Ein quartz liegt hier")};

// The fixtures of the hits() table, by name.
QList<Document> fixture(const QString &name)
{
    if (name == u"4 full-text rows")
        return quarz_documents(2) + unrelated(3) + QList<Document>{kQuartz} + quarz_documents(4).mid(2);
    if (name == u"5 full-text rows")
        return quarz_documents(2) + unrelated(3) + QList<Document>{kQuartz} + quarz_documents(5).mid(2);
    if (name == u"hit beyond the listing")
        return quarz_documents(1) + unrelated(1000) + QList<Document>{kQuartz};
    if (name == u"full-text row beyond the listing")
        return unrelated(1000) + quarz_documents(2);
    if (name == u"long word beyond the listing") {
        return unrelated(1000) +
               QList<Document>{{QStringLiteral("notiz.txt"), QStringLiteral("/data/notiz.txt"),
                                QStringLiteral("Die Konfigurationsdatei liegt im Ordner.")}};
    }
    if (name == u"byte-order mark") {
        // The mark stays part of the text: "\ufeffvertrag" is no word of the
        // query, so the first document scores 87.5, not 100.
        QList<Document> out{
            {QStringLiteral("a.txt"), QStringLiteral("/d/a.txt"), QStringLiteral("\ufeffVertrag")}};
        for (const QString &file : {QStringLiteral("b.txt"), QStringLiteral("c.txt"), QStringLiteral("d.txt"),
                                    QStringLiteral("e.txt")})
            out.append({file, QStringLiteral("/d/") + file, QStringLiteral("Vertrag")});
        return out;
    }
    if (name == u"windows") {
        // Filler that shares no letter with the query.
        const QString filler = repeated(QStringLiteral("Boot Mond "), 600);
        const QString some = repeated(QStringLiteral("Boot Mond "), 100);
        QList<Document> out{
            {QStringLiteral("mitte.txt"), QStringLiteral("/d/mitte.txt"),
             filler + QStringLiteral("kiesel ") + filler.left(3000) + QStringLiteral(" quarz")}};
        for (const QString &file :
             {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")})
            out.append({file, QStringLiteral("/d/") + file, QStringLiteral("kiesel stein")});
        out.append({QStringLiteral("ende.txt"), QStringLiteral("/d/ende.txt"),
                    filler + QStringLiteral("quarz ") + some + QStringLiteral("kiesel")});
        return out;
    }
    if (name == u"window beyond the beginning") {
        // More text than is read at first: the window is read from the
        // database.
        const QString filler = repeated(QStringLiteral("Boot Mond "), 3000);
        QList<Document> out{{QStringLiteral("lang.txt"), QStringLiteral("/d/lang.txt"),
                             filler + QStringLiteral("kiesel quarz ") + filler}};
        for (const QString &file : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
                                    QStringLiteral("d.txt")})
            out.append({file, QStringLiteral("/d/") + file, QStringLiteral("kiesel stein")});
        return out;
    }
    if (name == u"rare word late") {
        // "Kiesel" glued to another word at the start, and the rare word with
        // it far beyond the first 5000 characters.
        const QString filler = repeated(QStringLiteral("Boot Mond "), 600);
        QList<Document> out{{QStringLiteral("lang.txt"), QStringLiteral("/d/lang.txt"),
                             QStringLiteral("Kiesel-Sand ") + filler + QStringLiteral("Quarzit Kiesel")}};
        for (const QString &file : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
                                    QStringLiteral("d.txt")})
            out.append({file, QStringLiteral("/d/") + file, QStringLiteral("kiesel stein")});
        return out;
    }
    if (name == u"folder") {
        // Every document lies below a folder named "projektx"; only one name
        // resembles it. The texts share no letter with the query.
        QList<Document> out;
        for (const QString &file :
             {QStringLiteral("plan.txt"), QStringLiteral("projekt_liste.txt"), QStringLiteral("notiz.txt"),
              QStringLiteral("brief.txt"), QStringLiteral("bild.txt")})
            out.append({file, QStringLiteral("/data/projektx/") + file, QStringLiteral("Baum und Haus")});
        return out;
    }
    if (name == u"none above the threshold") {
        QList<Document> out;
        for (int i = 0; i < 5; ++i) {
            const QString file = QStringLiteral("dolm%1.txt").arg(i);
            out.append({file, QStringLiteral("/data/archivx/") + file, QStringLiteral("Sonne Mond")});
        }
        // Scores 92 for "archivx" but is no full-text match.
        out.append(
            {QStringLiteral("archiv.txt"), QStringLiteral("/data/archiv.txt"), QStringLiteral("Sonne")});
        return out;
    }
    if (name == u"umlauts") {
        QList<Document> out{
            {QStringLiteral("a.txt"), QStringLiteral("/data/a.txt"), QStringLiteral("Frau Müller kommt.")},
            {QStringLiteral("b.txt"), QStringLiteral("/data/b.txt"), QStringLiteral("Herr Muller geht.")}};
        for (const QString &file :
             {QStringLiteral("c.txt"), QStringLiteral("d.txt"), QStringLiteral("e.txt")})
            out.append({file, QStringLiteral("/data/muller/") + file, QStringLiteral("Pass dich")});
        return out;
    }
    if (name == u"first 5000 characters") {
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        return {
            // "quarz" after 5000 characters: no bonus.
            {QStringLiteral("lang.txt"), QStringLiteral("/d/lang.txt"),
             QStringLiteral("kiesel ") + repeated(QStringLiteral("b"), 5000) + QStringLiteral(" quarz")},
            {QStringLiteral("kurz.txt"), QStringLiteral("/d/kurz.txt"), QStringLiteral("kiesel quarz")},
            // 4986 characters of two UTF-16 units each: "quarz" ends at
            // character 4999, within the first 5000.
            {QStringLiteral("emoji.txt"), QStringLiteral("/d/emoji.txt"),
             QStringLiteral("kiesel ") + repeated(emoji, 4986) + QStringLiteral(" quarz")},
            // Four more: "quarz" is cut after its first character.
            {QStringLiteral("emoji_spaet.txt"), QStringLiteral("/d/emoji_spaet.txt"),
             QStringLiteral("kiesel ") + repeated(emoji, 4990) + QStringLiteral(" quarz")},
            {QStringLiteral("nur.txt"), QStringLiteral("/d/nur.txt"), QStringLiteral("kiesel stein")},
        };
    }
    if (name == u"60 kept") {
        QList<Document> out;
        for (int i = 0; i < 60; ++i) {
            const QString file = QStringLiteral("doc%1.txt").arg(i);
            out.append({file, QStringLiteral("/d/") + file,
                        i % 2 ? QStringLiteral("kiesel quarz") : QStringLiteral("kiesel")});
        }
        return out;
    }
    if (name == u"quotes") {
        return {{QStringLiteral("\"abc.txt"), QStringLiteral("/d/\"abc.txt"), QStringLiteral("Sonne")},
                {QStringLiteral("b.txt"), QStringLiteral("/d/b.txt"), QStringLiteral("Mond")}};
    }
    if (name == u"compound") {
        return {{QStringLiteral("miete.txt"), QStringLiteral("/d/miete.txt"),
                 QStringLiteral("Der Mietvertrag endet im Mai.")},
                {QStringLiteral("kauf.txt"), QStringLiteral("/d/kauf.txt"),
                 QStringLiteral("Kaufverträge liegen bei.")},
                {QStringLiteral("brief.txt"), QStringLiteral("/d/brief.txt"),
                 QStringLiteral("Sehr geehrte Damen")}};
    }
    if (name == u"long texts") {
        // Long texts of many words: partial_token_set_ratio finds more than
        // 55 in them for almost any word.
        std::mt19937 rng(3);
        const QStringList words = {QStringLiteral("Fahrzeug"), QStringLiteral("Rad"),
                                   QStringLiteral("Anhänger"), QStringLiteral("Reifen"),
                                   QStringLiteral("Zahlung"),  QStringLiteral("Frist"),
                                   QStringLiteral("Rechnung"), QStringLiteral("Adresse")};
        QList<Document> out;
        for (int i = 0; i < 8; ++i) {
            QString text;
            for (int w = 0; w < 600; ++w)
                text += words[int(rng() % std::uint32_t(words.size()))] + u' ';
            const QString file = QStringLiteral("text%1.txt").arg(i);
            out.append({file, QStringLiteral("/d/") + file, text});
        }
        return out;
    }
    if (name == u"equal scores") {
        // Every one scores 110 for "kiesel"; the one that holds it most
        // densely is the most relevant.
        QList<Document> out;
        for (const QString &file : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
                                    QStringLiteral("d.txt")})
            out.append(
                {file, QStringLiteral("/d/") + file, QStringLiteral("kiesel stein sand erde lehm ton")});
        out.append(
            {QStringLiteral("e.txt"), QStringLiteral("/d/e.txt"), QStringLiteral("kiesel kiesel kiesel")});
        return out;
    }
    if (name == u"sixteen tokens") {
        return {{QStringLiteral("zahlen.txt"), QStringLiteral("/d/zahlen.txt"),
                 QStringLiteral("eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf dreizehn "
                                "vierzehn fünfzehn sechzehn")}};
    }
    qFatal("no fixture %s", qPrintable(name));
}

// A hit as the table writes it: "filename" or "filename|snippet".
QStringList describe(const QList<SearchHit> &hits, bool with_snippets)
{
    QStringList out;
    for (const SearchHit &hit : hits)
        out.append(with_snippets ? hit.filename + u'|' + hit.snippet : hit.filename);
    return out;
}

// ---------------------------------------------------------------------------
// The generated corpus for the comparison with the literal search: texts
// from a small vocabulary of words that differ in case, diacritics and
// script, with the separators, sizes and oddities that stress each step.

const char *const kWords[] = {
    "quarz",    "Quarzit", "kiesel",  "Müller",    "muller",
    "MÜLLER",   "straße",  "strasse", "İstanbul",  "istanbul",
    "e-mail",   "x.y",     "Bericht", "berichte",  "Jahresbericht",
    "haus",     "Haus",    "häuser",  "emoji😀",    "😀",
    "𠀋字",     "漢字",    "AND",     "OR",        "NEAR",
    "wasser",   "wässer",  "zahl42",  "42",        "über",
    "ueber",    "naïve",   "café",    "cafe",      "ǅemal",
    "ﬁle",      "Ωmega",   "σίσυφος", "ΣΊΣΥΦΟΣ",   "path",
    "filename", "content", "^",       "*",         "-",
    "(",        ")",       "\"",      ":",         "a",
    "ab",       "abc",     "abcd",    "quarzsand",
};
const char *const kSeparators[] = {" ",   " ",      " ",      " ",    ", ",     ". ",  ": ",   "\n", "\t",
                                   " . ", "\u00a0", "\u3000", "\x1c", "\u2028", "...", " :\n", "; "};

QString random_text(std::mt19937 &rng, int words)
{
    QString out;
    for (int i = 0; i < words; ++i) {
        if (i > 0)
            out += QString::fromUtf8(kSeparators[rng() % std::size(kSeparators)]);
        out += QString::fromUtf8(kWords[rng() % std::size(kWords)]);
    }
    return out;
}

void fill_mixed_corpus(const QString &db_name)
{
    std::mt19937 rng(4711);
    const char *const folders[] = {"archiv", "projekt", "müller", "Haus", "x"};
    QList<Document> documents;
    // 1000 documents in all, so that the listing holds every one, and every
    // match of a long text has an instance in its first 5000 characters: on
    // this index the search must give what the literal rules give.
    for (int i = 0; i < 985; ++i) {
        const int kind = int(rng() % 100);
        const QString file = random_text(rng, 1 + int(rng() % 3)) + QStringLiteral(".txt");
        const QString path =
            QStringLiteral("/data/") + QString::fromUtf8(folders[rng() % std::size(folders)]) + u'/' + file;
        QString text = random_text(rng, 1 + int(rng() % 40));
        if (kind < 6) {
            // Beyond 5000 characters, some beyond the bytes read first: a
            // beginning of at most 4000 characters, repeated.
            text = repeated(random_text(rng, 250) + u' ', 4 + int(rng() % 8));
        }
        documents.append({file, path, text});
    }
    // Texts at the edges of the excerpt and of the checked characters.
    const QString nul(QChar(0));
    const QList<QString> odd = {
        QString(),
        QStringLiteral("!!! ??? ..."),
        QStringLiteral("quarz") + nul + QStringLiteral("kiesel haus") + nul + QStringLiteral(" ende"),
        random_text(rng, 14),
        random_text(rng, 15),
        random_text(rng, 16),
        QStringLiteral("  \n ... quarz kiesel. Haus: Müller.  "),
        repeated(QStringLiteral("quarz"), 300) + QStringLiteral(" haus"),
        QStringLiteral("Haus. ") + repeated(QStringLiteral("kiesel "), 30) +
            QStringLiteral(": quarz ende. Müller"),
        QStringLiteral("quarz ") + repeated(QStringLiteral("😀"), 5200) + QStringLiteral(" quarz"),
        repeated(random_text(rng, 250) + u' ', 150), // read whole only for its excerpt
    };
    for (int i = 0; i < odd.size(); ++i) {
        const int at = int(rng() % documents.size());
        documents.insert(
            at, {QStringLiteral("odd%1 quarz.txt").arg(i), QStringLiteral("/data/odd/%1").arg(i), odd[i]});
    }
    insert_all(db_name, documents);
    // Values that are not text, and bytes that are not UTF-8.
    orv::test::exec_sql(db_name,
                        "INSERT INTO documents (filename, path, content) VALUES "
                        "('null.txt', '/data/null.txt', NULL), ('zahl.txt', '/data/zahl.txt', 4242), "
                        "(NULL, '/data/nameless', 'quarz haus'), "
                        "('bytes.txt', '/data/bytes.txt', CAST(X'71756172E2827A2068617573FF80' AS TEXT))");
}

// Query shapes: words, prefixes, operators and syntax of FTS5, quotes,
// separators, scripts, broken text.
QStringList comparison_queries()
{
    QStringList q = {
        QStringLiteral("quarz"),
        QStringLiteral("Quarz"),
        QStringLiteral("qu"),
        QStringLiteral("q"),
        QStringLiteral("quarz kiesel"),
        QStringLiteral("kiesel haus müller"),
        QStringLiteral("müller"),
        QStringLiteral("muller"),
        QStringLiteral("MÜLLER"),
        QStringLiteral("strasse"),
        QStringLiteral("straße"),
        QStringLiteral("İstanbul"),
        QStringLiteral("istanbul"),
        QStringLiteral("σίσυφος"),
        QStringLiteral("e-mail"),
        QStringLiteral("x.y"),
        QStringLiteral("😀"),
        QStringLiteral("emoji😀"),
        QStringLiteral("漢字"),
        QStringLiteral("𠀋"),
        QStringLiteral("quarzx"),
        QStringLiteral("qaurz"),
        QStringLiteral("xyzzy"),
        QStringLiteral("\"\""),
        QStringLiteral("\""),
        QStringLiteral("\"quarz"),
        QStringLiteral("quarz\"haus"),
        QStringLiteral("\"quarz kiesel\""),
        QStringLiteral("AND"),
        QStringLiteral("quarz AND haus"),
        QStringLiteral("NEAR(quarz haus)"),
        QStringLiteral("NEAR("),
        QStringLiteral("path:x"),
        QStringLiteral("filename:quarz"),
        QStringLiteral("^quarz"),
        QStringLiteral("quarz*"),
        QStringLiteral("-quarz"),
        QStringLiteral("(quarz)"),
        QStringLiteral("a)b"),
        QStringLiteral("*"),
        QStringLiteral("  quarz\thaus\n"),
        QStringLiteral("quarz\u00a0haus"),
        QStringLiteral("quarz\u3000haus"),
        QStringLiteral("quarz\x1chaus"),
        QStringLiteral("\x01quarz\x02"),
        QStringLiteral("42"),
        QStringLiteral("a"),
        QStringLiteral("ab abc abcd"),
        QStringLiteral("wässer wasser"),
        QStringLiteral("naive cafe"),
    };
    q.append(QString(QChar(0xD800)) + QStringLiteral("quarz"));
    q.append(QStringLiteral("quarz") + QChar(0xDC00) + QStringLiteral(" haus"));
    q.append(QStringLiteral("qu") + QChar(0) + QStringLiteral("arz"));
    // 10,000 characters: two words in white space, and (the plain search
    // cannot go much longer in reasonable time) a dozen words.
    q.append(QStringLiteral("quarz") + QString(9991, u' ') + QStringLiteral("haus"));
    q.append(QStringLiteral("kiesel quarz Müller haus e-mail x.y abc 漢字 straße NEAR AND wasser"));
    // Repeated words, merged for the statement, and excerpts as for the
    // query as typed.
    q.append(QStringLiteral("quarz Quarz quarz kiesel QUARZ"));
    q.append(QStringLiteral("haus kiesel haus Haus häuser"));
    q.append(QStringLiteral("müller muller Müller"));
    return q;
}

} // namespace

class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void hits_data();
    void hits();

    void searched_query_data();
    void searched_query();

    void threshold_data();
    void threshold();
    void threshold_in_a_search();
    void score_matches_the_formula();

    void snippet_matches_fts5_data();
    void snippet_matches_fts5();
    void plain_snippet_matches_fts5();

    void match_window_data();
    void match_window();

    void matches_literal_search_data();
    void matches_literal_search();
    void matches_literal_search_with_fts5_snippets();

    void cancel_while_waiting_for_a_lock();
    void blank_query_does_not_open_the_database();
    void failures_reach_the_caller();
    void search_changes_nothing();

private:
    std::unique_ptr<TempHome> mixed_home_;
    std::unique_ptr<DatabaseHandler> mixed_;
};

void TestSearch::initTestCase()
{
    mixed_home_ = std::make_unique<TempHome>();
    mixed_ = std::make_unique<DatabaseHandler>();
    fill_mixed_corpus(mixed_->db_name);
}

void TestSearch::hits_data()
{
    QTest::addColumn<QString>("corpus");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("with_snippets");
    QTest::addColumn<QStringList>("expected");
    // False where a mended rule gives other hits than the literal rules.
    QTest::addColumn<bool>("literal");

    // Four full-text rows: the rows holding a close term come too, with the
    // close term marked.
    QTest::newRow("4 full-text rows take close terms")
        << "4 full-text rows"
        << "quarz" << true
        << QStringList{"quarz0.txt|<b>Quarz</b> ist ein Mineral.", "quarz1.txt|<b>Quarz</b> ist ein Mineral.",
                       "quarz2.txt|<b>Quarz</b> ist ein Mineral.", "quarz3.txt|<b>Quarz</b> ist ein Mineral.",
                       "stein.txt|Ein <b>quartz</b> liegt hier"}
        << false;
    QTest::newRow("5 full-text rows do not")
        << "5 full-text rows"
        << "quarz" << true
        << QStringList{"quarz0.txt|<b>Quarz</b> ist ein Mineral.", "quarz1.txt|<b>Quarz</b> ist ein Mineral.",
                       "quarz2.txt|<b>Quarz</b> ist ein Mineral.", "quarz3.txt|<b>Quarz</b> ist ein Mineral.",
                       "quarz4.txt|<b>Quarz</b> ist ein Mineral."}
        << true;
    QTest::newRow("a leading byte-order mark is text")
        << "byte-order mark"
        << "Rechnung Vertrag" << true
        << QStringList{"b.txt|<b>Vertrag</b>", "c.txt|<b>Vertrag</b>", "d.txt|<b>Vertrag</b>",
                       "e.txt|<b>Vertrag</b>", "a.txt|\ufeff<b>Vertrag</b>"}
        << true;
    // Mended: every row of the full-text statement and every row holding a
    // term close to a word is looked at, however many documents there are;
    // the 1000 documents that hold neither are not.
    QTest::newRow("a close term finds a row among many")
        << "hit beyond the listing"
        << "quarz" << true
        << QStringList{"quarz0.txt|<b>Quarz</b> ist ein Mineral.", "stein.txt|Ein <b>quartz</b> liegt hier"}
        << false;
    QTest::newRow("full-text rows after many others keep their excerpt")
        << "full-text row beyond the listing"
        << "quarz" << true
        << QStringList{"quarz0.txt|<b>Quarz</b> ist ein Mineral.", "quarz1.txt|<b>Quarz</b> ist ein Mineral."}
        << false;
    QTest::newRow("two letters swapped in a long word")
        << "long word beyond the listing"
        << "Konfiguartionsdatei" << true
        << QStringList{"notiz.txt|Die <b>Konfigurationsdatei</b> liegt im Ordner."} << false;
    // Mended: a text whose matches all stand after its first 5000 characters
    // is scored on the 5000 around its first match: mitte has only "kiesel"
    // there (100), ende, whose text ends soon after, both words (110).
    QTest::newRow("scored around the first match")
        << "windows"
        << "kiesel quarz" << false << QStringList{"ende.txt", "mitte.txt", "a.txt", "b.txt", "c.txt"}
        << false;
    QTest::newRow("scored around a match beyond the text read first")
        << "window beyond the beginning"
        << "kiesel quarz" << false << QStringList{"lang.txt", "a.txt", "b.txt", "c.txt", "d.txt"} << false;
    // Mended: when its first characters lack a word it holds, a text is
    // scored where its rarer words stand together (the first 5000
    // characters score 50 here).
    QTest::newRow("scored where the rare word stands")
        << "rare word late"
        << "kiesel quarzit" << false << QStringList{"lang.txt", "a.txt", "b.txt", "c.txt", "d.txt"} << false;
    QTest::newRow("a folder name makes candidates; names and texts score")
        << "folder"
        << "projektx" << true << QStringList{"projekt_liste.txt|Baum und Haus"} << true;
    QTest::newRow("5 full-text rows below the threshold give nothing")
        << "none above the threshold"
        << "archivx" << false << QStringList{} << true;
    // Full-text matching folds diacritics, the bonus does not.
    QTest::newRow("plain spelling") << "umlauts"
                                    << "muller" << true
                                    << QStringList{"b.txt|Herr <b>Muller</b> geht.",
                                                   "a.txt|Frau <b>Müller</b> kommt."}
                                    << true;
    QTest::newRow("umlaut") << "umlauts"
                            << "müller" << true
                            << QStringList{"a.txt|Frau <b>Müller</b> kommt.",
                                           "b.txt|Herr <b>Muller</b> geht."}
                            << true;
    QTest::newRow("upper case") << "umlauts"
                                << "MÜLLER" << false << QStringList{"a.txt", "b.txt"} << true;
    // kurz and emoji earn the bonus (110); the others score 100 for their
    // shared word "kiesel"; equal scores keep their insertion order.
    QTest::newRow("the bonus looks at the first 5000 characters")
        << "first 5000 characters"
        << "quarz kiesel" << false
        << QStringList{"kurz.txt", "emoji.txt", "lang.txt", "emoji_spaet.txt", "nur.txt"} << true;

    QStringList best50;
    for (int i = 1; i < 60; i += 2)
        best50.append(QStringLiteral("doc%1.txt").arg(i));
    for (int i = 0; i < 40; i += 2)
        best50.append(QStringLiteral("doc%1.txt").arg(i));
    QTest::newRow("60 kept give the 50 best") << "60 kept"
                                              << "quarz kiesel" << false << best50 << true;
    // No words: no document holds anything of the query (the plain rules
    // listed every document, each with the bonus).
    QTest::newRow("only quotes") << "quotes"
                                 << "\"\"\"" << true << QStringList{} << true;
    // One full-text row: it keeps its marked excerpt (the plain rules
    // listed it with its first 15 tokens).
    QTest::newRow("a single row's excerpt shows the match")
        << "sixteen tokens"
        << "eins" << true
        << QStringList{"zahlen.txt|<b>eins</b> zwei drei vier fünf sechs sieben acht neun zehn elf zwölf "
                       "dreizehn vierzehn fünfzehn..."}
        << true;
    // Mended: a word of four or more letters finds the terms that hold it,
    // with the compound marked; diacritics are folded as in full-text
    // matching.
    QTest::newRow("a word inside compounds") << "compound"
                                             << "vertrag" << true
                                             << QStringList{"miete.txt|Der <b>Mietvertrag</b> endet im Mai.",
                                                            "kauf.txt|<b>Kaufverträge</b> liegen bei."}
                                             << false;
    QTest::newRow("a word no document holds") << "long texts"
                                              << "Qwertzuiop" << false << QStringList{} << false;
    QTest::newRow("equal scores by relevance")
        << "equal scores"
        << "kiesel" << false << QStringList{"e.txt", "a.txt", "b.txt", "c.txt", "d.txt"} << true;
}

void TestSearch::hits()
{
    QFETCH(QString, corpus);
    QFETCH(QString, query);
    QFETCH(bool, with_snippets);
    QFETCH(QStringList, expected);
    QFETCH(bool, literal);

    TempHome home;
    DatabaseHandler store;
    insert_all(store.db_name, fixture(corpus));
    const QList<SearchHit> hits = store.search(query);
    QCOMPARE(describe(hits, with_snippets), expected);
    if (literal)
        QCOMPARE(describe(orv::test::literal_search(store.db_name, query), true), describe(hits, true));

    // The excerpts made from the recorded positions are those snippet()
    // makes, for close terms and merged words too.
    struct Restore
    {
        ~Restore() { orv::snippet::force_matches_linked_sqlite(std::nullopt); }
    } restore;
    orv::snippet::force_matches_linked_sqlite(false);
    QCOMPARE(store.search(query), hits);
}

void TestSearch::searched_query_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("searched");
    // Whether more than white space was dropped, which the window tells.
    QTest::addColumn<bool>("cut");
    const QString words = repeated(QStringLiteral("wort "), 40); // 200 characters
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("short") << QStringLiteral(" quarz ") << QStringLiteral(" quarz ") << false;
    QTest::newRow("200 characters") << words << words << false;
    QTest::newRow("cut at a word's end") << words + QStringLiteral("haus") << words << true;
    QTest::newRow("a word across the cut is left out")
        << words.left(198) + QStringLiteral("haus") << words.left(195) << true;
    QTest::newRow("one long word is cut") << QString(300, u'x') << QString(200, u'x') << true;
    // Characters are code points: 200 emoji are 400 UTF-16 units.
    QTest::newRow("emoji") << repeated(emoji, 201) << repeated(emoji, 200) << true;
    // White space before the first word is not counted.
    const QString spaces(210, u' ');
    QTest::newRow("leading white space")
        << spaces + QStringLiteral("Rechnung") << spaces + QStringLiteral("Rechnung") << false;
    QTest::newRow("cut after leading white space")
        << spaces + words + QStringLiteral("haus") << spaces + words << true;
    QTest::newRow("only white space dropped")
        << QStringLiteral("Rechnung") + spaces << QString(QStringLiteral("Rechnung") + spaces).left(200)
        << false;
}

void TestSearch::searched_query()
{
    QFETCH(QString, typed);
    QFETCH(QString, searched);
    QFETCH(bool, cut);
    QCOMPARE(orv::search::searched_query(typed), searched);
    QCOMPARE(orv::search::query_was_cut(typed), cut);
}

void TestSearch::threshold_data()
{
    QTest::addColumn<double>("score");
    QTest::addColumn<bool>("kept");
    QTest::newRow("55") << 55.0 << false;
    QTest::newRow("55.5") << 55.5 << true;
    QTest::newRow("just below 55") << std::nextafter(55.0, 0.0) << false;
    QTest::newRow("just above 55") << std::nextafter(55.0, 100.0) << true;
    QTest::newRow("0") << 0.0 << false;
    QTest::newRow("110") << 110.0 << true;
}

void TestSearch::threshold()
{
    QFETCH(double, score);
    QFETCH(bool, kept);
    QCOMPARE(orv::search::is_kept(score), kept);
}

void TestSearch::threshold_in_a_search()
{
    // rapidfuzz computes a similarity of 11 in 20 as 1 - 9/20 = 55.000000000000007:
    // above 55, so kept. No texts give exactly 55.0.
    const QString query = QStringLiteral("fadchgcfhedcdfgebdghcg");
    const QString name = QStringLiteral("bccecefegabgchcacggbcdg");
    const double score = orv::search::score(query, name, QString());
    QCOMPARE(score, orv::test::literal_score(query, name, QString()));
    QVERIFY(score > 55.0 && score < 55.0 + 1e-9);

    TempHome home;
    DatabaseHandler store;
    // The query names the folder: the document holds it in its path.
    insert_all(store.db_name,
               {{name, QStringLiteral("/d/") + query + u'/' + name, QString()},
                {QStringLiteral("x.txt"), QStringLiteral("/d/x.txt"), QStringLiteral("zzzz")}});
    QCOMPARE(describe(store.search(query), false), QStringList{name});
}

void TestSearch::score_matches_the_formula()
{
    // Random texts from few characters, rapidfuzz's and Unicode's spaces among
    // them, so that shared words, partial overlaps and splits all occur; the
    // longer queries take the bound that skips hopeless candidates.
    const QList<QString> pieces = {"a", "b",     "ab",     "ba",     "ä",      "İ",      "ß",  "😀",
                                   " ", "\t",    "\x1c",   "\x1f",   "\u00a0", "\u3000", "\"", "A",
                                   "Ä", "ab ba", "\u2028", "\u0085", "\u180e", ".",      "σ",  "Σ"};
    std::mt19937 rng(1);
    const auto text = [&](int max) {
        QString out;
        const int n = int(rng() % std::uint32_t(max + 1));
        for (int i = 0; i < n; ++i)
            out += pieces[int(rng() % std::uint32_t(pieces.size()))];
        return out;
    };
    QList<std::array<QString, 3>> cases;
    for (int i = 0; i < 3000; ++i)
        cases.append({text(i % 3 ? 6 : 60), text(8), i % 100 == 0 ? text(3000) : text(30)});
    // Short queries and long texts, whose score is settled somewhere inside
    // the text, or only at its end.
    for (int i = 0; i < 300; ++i)
        cases.append({text(3), text(4), text(1500)});
    // Words at every place of a longer text, so that some stand across the
    // pieces in which the text is lowered: "quarzit" begins with a word of
    // the query but is none, "ab" is one.
    const QString filler = repeated(QStringLiteral("ab "), 200);
    for (qsizetype at = 0; at < filler.size(); ++at) {
        const QString content = filler.left(at) + QStringLiteral("quarzit kieselstein") + filler.mid(at);
        cases.append({QStringLiteral("quarz kies"), QStringLiteral("x.txt"), content});
        cases.append({QStringLiteral("quarz ab"), QStringLiteral("x.txt"), content});
    }
    // Long queries: one long word, a word in much white space, unrelated
    // characters.
    const QString name = QStringLiteral("bericht ab.txt");
    for (const QString &content :
         {QStringLiteral("ab ba a b ä"), repeated(QStringLiteral("ab "), 400), QStringLiteral("ж")}) {
        cases.append({repeated(QStringLiteral("a"), 2000), name, content});
        cases.append({repeated(QStringLiteral("ab"), 1000), name, content});
        cases.append({QStringLiteral("ba") + repeated(QStringLiteral(" "), 2000) + QStringLiteral("ab"), name,
                      content});
        cases.append({repeated(QStringLiteral("ж"), 2000), name, content});
        cases.append({repeated(QStringLiteral("ab bericht "), 100), name, content});
    }
    for (const auto &[query, name, content] : cases) {
        const double plain = orv::test::literal_score(query, name, content);
        const orv::search::PreparedQuery prepared = orv::search::prepare_query(query);
        const orv::search::LoweredCandidate candidate = orv::search::lower_candidate(name, content);
        // The same characters from UTF-8 bytes, as the search reads them.
        const QByteArray bytes =
            content.left(orv::search::code_point_prefix(content, orv::search::kContentCodePoints)).toUtf8();
        if (orv::search::lower_candidate(name, QByteArrayView(bytes)).name_and_content !=
            candidate.name_and_content)
            QFAIL(qPrintable(QStringLiteral("lowered from UTF-8: [%1]").arg(content.left(60))));
        const double fast = orv::search::score(prepared, candidate);
        const std::optional<double> kept = orv::search::kept_score(prepared, candidate);
        const std::optional<double> kept_from_bytes = orv::search::kept_score(prepared, name, bytes);
        const std::optional<double> expected_kept = plain > 55 ? std::optional(plain) : std::nullopt;
        if (fast != plain || kept != expected_kept || kept_from_bytes != expected_kept)
            QFAIL(qPrintable(
                QStringLiteral("score of [%1] [%2] [%3]: %4 (kept %5, from UTF-8 %6), plainly %7")
                    .arg(query.left(60), name, content.left(60))
                    .arg(fast)
                    .arg(kept ? QString::number(*kept) : QStringLiteral("no"))
                    .arg(kept_from_bytes ? QString::number(*kept_from_bytes) : QStringLiteral("no"))
                    .arg(plain)));
    }
}

void TestSearch::snippet_matches_fts5_data()
{
    // Raw FTS5 expressions, so that phrases of several tokens, overlapping
    // and nearby instances and matches outside the content all occur.
    QTest::addColumn<QString>("expression");
    for (const char *e :
         {"\"quarz\"*", "\"qu\"*", "\"m\"*", "quarz OR kiesel OR haus", "\"e mail\"", "\"haus quarz\"",
          "NEAR(quarz haus, 3)", "\"a\"* OR \"ab\"* OR \"abc\"*", "müller", "filename:quarz", "path:archiv",
          "content:haus", "\"σίσυφος\"", "^haus", "\"x y\" OR x", "quarz kiesel", "\"42\"* OR \"zahl42\""})
        QTest::newRow(e) << QString::fromUtf8(e);
}

void TestSearch::snippet_matches_fts5()
{
    QFETCH(QString, expression);
    // The positions recorded in a statement, turned into an excerpt, against
    // the excerpt snippet() makes in the same statement, for every row; the
    // text read whole, and in small chunks so that tokens, sentence ends and
    // NUL bytes fall on chunk boundaries.
    orv::sql::Connection db(mixed_->db_name);
    fts5_api *api = orv::fts5::extension_api(db);
    orv::fts5::MatchLog log;
    orv::fts5::register_match_log(api, &log);
    const orv::fts5::TokenizerModule module(api);
    orv::fts5::Tokenizer tokenizer(module);
    orv::sql::Statement select(
        db, "SELECT orv_matches(documents), snippet(documents, 2, '<b>', '</b>', '...', 15), "
            "content, rowid FROM documents WHERE documents MATCH ?");
    select.bind(1, expression);
    int rows = 0;
    while (select.step()) {
        int bytes = 0;
        const char *content = select.raw_text(2, &bytes);
        orv::snippet::MemoryText text(select.is_null(2) ? nullptr : content, bytes);
        int expected_bytes = 0;
        const char *expected_data = select.raw_text(1, &expected_bytes);
        const QByteArray expected(expected_data, expected_bytes);
        for (const qsizetype chunk :
             {orv::snippet::kChunkBytes, qsizetype(16), qsizetype(37), qsizetype(300)}) {
            const QByteArray made =
                orv::snippet::full_text_snippet(text, log.rows.back(), log.phrase_sizes, tokenizer, chunk);
            if (made != expected)
                QFAIL(qPrintable(
                    QStringLiteral("row %1, chunks of %2:\n  made  %3\n  FTS5  %4")
                        .arg(select.int64(3))
                        .arg(chunk)
                        .arg(QString::fromUtf8(made.left(400)), QString::fromUtf8(expected.left(400)))));
        }
        ++rows;
    }
    QVERIFY(rows > 0);
}

void TestSearch::plain_snippet_matches_fts5()
{
    // For every document: the excerpt of a row without a match, from the text
    // read whole and in small chunks.
    orv::sql::Connection db(mixed_->db_name);
    const orv::fts5::TokenizerModule module(orv::fts5::extension_api(db));
    orv::fts5::Tokenizer tokenizer(module);
    orv::sql::Statement select(db, "SELECT content, rowid FROM documents");
    while (select.step()) {
        int bytes = 0;
        const char *data = select.raw_text(0, &bytes);
        const bool is_null = select.is_null(0);
        // Compared as text: the scratch table gets the text back as UTF-8, so
        // bytes that were no UTF-8 arrive as U+FFFD.
        const QString expected = orv::test::unmatched_snippet(select.text(0), is_null);
        orv::snippet::MemoryText text(is_null ? nullptr : data, bytes);
        for (const qsizetype chunk : {orv::snippet::kChunkBytes, qsizetype(16), qsizetype(41)})
            QCOMPARE(QString::fromUtf8(orv::snippet::plain_snippet(text, tokenizer, chunk)), expected);
    }
}

void TestSearch::match_window_data()
{
    QTest::addColumn<QByteArray>("text");
    const auto times = [](const char *piece, int n) { return QByteArray(piece).repeated(n); };
    // "ziel" is the first match in each.
    QTest::newRow("ASCII") << times("a ", 4000) + "ziel " + times("b ", 4000);
    QTest::newRow("near the end") << times("a ", 6000) + "ziel b";
    QTest::newRow("near the start") << times("a ", 2600) + "ziel " + times("b ", 9000);
    QTest::newRow("beyond what is read around it") << times("ab ", 20000) + "ziel " + times("ab ", 20000);
    QTest::newRow("several bytes a character")
        << times("\xc3\xa4 ", 4000) + "ziel " + times("\xf0\x9f\x98\x80 ", 3000);
    QTest::newRow("byte-order marks") << times("\xef\xbb\xbf ", 3000) + "ziel " + times("\xef\xbb\xbf", 3000);
    QTest::newRow("not UTF-8") << times("a ", 4000) + "\xff\xfe\xe2\x82 \xc3" + "ziel " +
                                      times("b\x80 ", 300);
}

void TestSearch::match_window()
{
    // The window against the same rule on the decoded text: 2500 characters
    // before the match, more when fewer than 2500 follow, 5000 in all.
    QFETCH(QByteArray, text);
    orv::sql::Connection db(mixed_->db_name);
    const orv::fts5::TokenizerModule module(orv::fts5::extension_api(db));
    orv::fts5::Tokenizer tokenizer(module);
    int token = 0;
    qsizetype match = -1;
    tokenizer.tokenize(text.constData(), text.size(), [&](int start, int end) {
        if (text.mid(start, end - start) != "ziel") {
            ++token;
            return true;
        }
        match = start;
        return false;
    });
    QVERIFY(match > 5000);
    const std::u32string characters = orv::search::to_code_points(orv::from_utf8(text));
    const qsizetype at = qsizetype(orv::search::to_code_points(orv::from_utf8(text.left(match))).size());
    const qsizetype following = qsizetype(characters.size()) - at;
    const qsizetype before = std::min(at, following < 2500 ? 5000 - following : 2500);
    const std::u32string expected = characters.substr(std::size_t(at - before), 5000);

    // Checked bytes before the match, which also set the pieces in which the
    // text is tokenized.
    for (const qsizetype checked : {qsizetype(100), match / 2, match}) {
        orv::snippet::MemoryText source(text.constData(), text.size());
        const std::optional<QByteArray> window = orv::search::match_window(source, tokenizer, token, checked);
        QVERIFY(window);
        QCOMPARE(orv::search::to_code_points(orv::from_utf8(*window)), expected);
    }
    // A match among the checked bytes has no window.
    orv::snippet::MemoryText source(text.constData(), text.size());
    QCOMPARE(orv::search::match_window(source, tokenizer, token, match + 1), std::nullopt);
}

void TestSearch::matches_literal_search_data()
{
    QTest::addColumn<QString>("query");
    int i = 0;
    for (const QString &q : comparison_queries()) {
        // Control characters and lone surrogates written out in the name.
        QString tag;
        for (const QChar c : q.left(30))
            tag += c.unicode() < 0x20 || c.isSurrogate()
                       ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'))
                       : QString(c);
        QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(i++).arg(tag))) << q;
    }
}

void TestSearch::matches_literal_search()
{
    // Every hit holds evidence of the query. Where the full-text statement
    // gives all hits, they are those of the plain rules less the documents
    // without evidence, with their scores and in their order, equal scores
    // ordered by relevance (literal_search.h). Where fewer than five rows
    // match, rows holding close terms and compounds come on top: the
    // full-text rows among the hits are then the plain hits, in order, as
    // far as the others leave room.
    QFETCH(QString, query);
    const QString searched = orv::search::searched_query(query);
    const QList<SearchHit> fast = mixed_->search(query);
    QStringList full_text;
    const QList<SearchHit> plain = orv::test::literal_search(mixed_->db_name, searched, &full_text);
    QList<SearchHit> of_full_text;
    for (const SearchHit &hit : fast) {
        if (!orv::test::has_evidence(mixed_->db_name, hit, searched))
            QFAIL(qPrintable(QStringLiteral("no evidence in %1 | %2").arg(hit.path, hit.snippet.left(200))));
        if (full_text.contains(hit.filename + u'|' + hit.path))
            of_full_text.append(hit);
    }
    if (full_text.size() >= orv::search::kFullTextMinRows)
        QCOMPARE(of_full_text.size(), fast.size());
    const QList<SearchHit> expected =
        of_full_text.size() < fast.size() ? plain.first(std::min(plain.size(), of_full_text.size())) : plain;
    for (qsizetype i = 0; i < std::min(of_full_text.size(), expected.size()); ++i) {
        if (!(of_full_text[i] == expected[i]))
            QFAIL(qPrintable(QStringLiteral("hit %1:\n  fast  %2 | %3\n  plain %4 | %5")
                                 .arg(i)
                                 .arg(of_full_text[i].path, of_full_text[i].snippet.left(300),
                                      expected[i].path, expected[i].snippet.left(300))));
    }
    QCOMPARE(of_full_text.size(), expected.size());
}

void TestSearch::matches_literal_search_with_fts5_snippets()
{
    // With a library the excerpts are not made for, snippet() makes them.
    struct Restore
    {
        ~Restore() { orv::snippet::force_matches_linked_sqlite(std::nullopt); }
    } restore;
    orv::snippet::force_matches_linked_sqlite(false);
    for (const QString &query :
         {QStringLiteral("quarz"), QStringLiteral("qu"), QStringLiteral("kiesel haus müller"),
          QStringLiteral("e-mail"), QStringLiteral("😀"), QStringLiteral("xyzzy")})
        QCOMPARE(mixed_->search(query), orv::test::literal_search(mixed_->db_name, query));
}

void TestSearch::cancel_while_waiting_for_a_lock()
{
    // An indexing run's exclusive lock keeps a search waiting; cancelled,
    // the search stops waiting at once, not after the busy timeout (5 s).
    orv::sql::Connection writer(mixed_->db_name);
    writer.exec("BEGIN EXCLUSIVE");
    orv::search::SearchCancel cancel;
    std::atomic<int> outcome{0}; // 1: cancelled, 2: failed, 3: finished
    std::thread search([&] {
        try {
            mixed_->search(QStringLiteral("quarz"), &cancel);
            outcome = 3;
        } catch (const orv::search::Cancelled &) {
            outcome = 1;
        } catch (...) {
            outcome = 2;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int before = outcome.load();
    cancel.cancel();
    // The lock is still held meanwhile.
    const bool ended = QTest::qWaitFor([&] { return outcome.load() != 0; }, 2500);
    writer.exec("ROLLBACK");
    search.join();
    QCOMPARE(before, 0);
    QVERIFY(ended);
    QCOMPARE(outcome.load(), 1);
}

void TestSearch::blank_query_does_not_open_the_database()
{
    TempHome home;
    DatabaseHandler store;
    // A directory where the database file must be: opening it fails.
    QVERIFY(QFile::remove(store.db_name));
    QVERIFY(QDir().mkdir(store.db_name));
    for (const QString &blank : {QString(), QStringLiteral(" "), QStringLiteral("\t\n\u00a0\u3000\u2028 ")})
        QCOMPARE(store.search(blank), QList<SearchHit>{});
    QVERIFY_THROWS_EXCEPTION(orv::sql::Error, store.search(QStringLiteral("quarz")));
}

void TestSearch::failures_reach_the_caller()
{
    // Without the table both statements fail; the listing's failure reaches
    // the caller.
    TempHome home;
    DatabaseHandler store;
    orv::test::exec_sql(store.db_name, "DROP TABLE documents");
    QVERIFY_THROWS_EXCEPTION(orv::sql::Error, store.search(QStringLiteral("quarz")));
    QVERIFY_THROWS_EXCEPTION(orv::sql::Error, store.search(QStringLiteral("\"\"")));
}

void TestSearch::search_changes_nothing()
{
    const auto digest = [&] {
        QFile file(mixed_->db_name);
        file.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    };
    const QByteArray before = digest();
    const QStringList files_before = QDir(QFileInfo(mixed_->db_name).path()).entryList(QDir::Files);
    // "qaurz" reads the vocabulary through a table in the temp schema.
    for (const QString &q :
         {QStringLiteral("quarz"), QStringLiteral("xyzzy"), QStringLiteral("qaurz"), QStringLiteral("\"\"")})
        mixed_->search(q);
    QCOMPARE(digest(), before);
    QCOMPARE(QDir(QFileInfo(mixed_->db_name).path()).entryList(QDir::Files), files_before);
}

QTEST_GUILESS_MAIN(TestSearch)
#include "test_search.moc"
