// SPDX-License-Identifier: GPL-3.0-or-later
// Every hit of a fixed set of queries on an existing index, printed in full
// (name, path, excerpt), so that two builds of the search can be held
// against each other on a whole real corpus:
//
//   bench_search_hits --cache DIR [--queries N] > hits.txt
//
// The queries come from the index itself, chosen by a fixed seed: single
// words, words with a letter swapped, three words of one document, and
// passages of 2,000 characters pasted from one. The same index gives the same
// queries.
#include "store/database_handler.h"
#include "store/sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString cache;
    int per_kind = 50;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--cache"))
            cache = args[++i];
        else if (args[i] == QStringLiteral("--queries"))
            per_kind = std::max(1, args[++i].toInt());
    }
    if (cache.isEmpty()) {
        std::fprintf(stderr, "usage: bench_search_hits --cache DIR [--queries N]\n");
        return 2;
    }
    qputenv("HOME", QFile::encodeName(cache));
    const DatabaseHandler store;

    // Documents with text, by row number.
    QList<qint64> rows;
    {
        orv::sql::Connection db(store.db_name);
        orv::sql::Statement s(db,
                              "SELECT rowid FROM documents_content WHERE length(c2) > 2000 ORDER BY rowid");
        while (s.step())
            rows << s.int64(0);
    }
    if (rows.isEmpty()) {
        std::fprintf(stderr, "no document with text in %s\n", qPrintable(store.db_name));
        return 1;
    }
    QRandomGenerator random(20270102);
    const auto some_text = [&] {
        orv::sql::Connection db(store.db_name);
        orv::sql::Statement s(db, "SELECT substr(c2, 1, 200000) FROM documents_content WHERE rowid = ?");
        s.bind(1, rows[random.bounded(int(rows.size()))]);
        s.step();
        return s.text(0);
    };
    static const QRegularExpression word(QStringLiteral("\\w{5,}"));
    const auto words_of = [](const QString &text) {
        QStringList out;
        for (auto it = word.globalMatch(text); it.hasNext();)
            out << it.next().captured();
        return out;
    };

    QStringList queries;
    for (int i = 0; i < per_kind; ++i) {
        const QString text = some_text();
        const QStringList words = words_of(text);
        if (words.size() < 3)
            continue;
        const QString one = words[random.bounded(int(words.size()))];
        QString swapped = one;
        std::swap(swapped[1], swapped[2]);
        queries << one << swapped;
        queries << words[random.bounded(int(words.size()))] + u' ' +
                       words[random.bounded(int(words.size()))] + u' ' +
                       words[random.bounded(int(words.size()))];
        const int from = text.size() > 2000 ? int(random.bounded(int(text.size()) - 2000)) : 0;
        queries << text.mid(from, 2000);
    }

    for (const QString &query : queries) {
        const SearchResult result = store.search_with_suggestions(query, nullptr);
        std::printf("QUERY %s\n", qPrintable(query.left(80).simplified()));
        for (const SearchHit &hit : result.hits)
            std::printf("  %s | %s | %s\n", qPrintable(hit.filename), qPrintable(hit.path),
                        qPrintable(hit.snippet.simplified()));
        for (const QString &suggestion : result.suggestions)
            std::printf("  suggestion %s\n", qPrintable(suggestion));
    }
    std::fprintf(stderr, "%lld queries\n", (long long)queries.size());
    return 0;
}
