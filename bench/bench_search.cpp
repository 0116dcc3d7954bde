// SPDX-License-Identifier: GPL-3.0-or-later
// Search latency and memory on a generated index of 30,000 documents, next
// to the two floors the search is measured against: the plain full-text
// statement (step 5 as written, snippets of all 200 rows and whole contents),
// and the bare rapidfuzz calls of the fuzzy stage on the same candidates, on
// one thread.
//
//   bench_search [--cache DIR] [--runs N] [--fts5-snippets] [--real | --trust | --check-tokens]
//
// --check-tokens holds the search's own token scan against FTS5's tokenizer on
// every column of every row of the index, says where they differ, and times
// both.
//
// The index is generated once into DIR (default: <temp>/orv-bench-search-v2)
// and reused by later runs.
#include "bench_support.h"
#include "real_corpus_cases.h"
#include "search_corpus.h"
#include "trust_cases.h"

#include "store/database_handler.h"
#include "store/fts5_support.h"
#include "store/search_text.h"
#include "store/snippet.h"
#include "store/sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <rapidfuzz/fuzz.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace orv::bench;

// Every column of every row tokenized by FTS5's tokenizer and by the scan
// that stands in for it: the same tokens, or the first row and token where
// they differ.
int check_tokens(const QString &db_name)
{
    orv::sql::Connection db(db_name);
    const orv::fts5::TokenizerModule module(orv::fts5::extension_api(db));
    orv::fts5::Tokenizer tokenizer(module);
    orv::sql::Statement rows(db, "SELECT rowid, filename, path, content FROM documents");
    std::vector<std::pair<int, int>> expected;
    std::vector<std::pair<int, int>> found;
    double tokenizer_ms = 0;
    double scan_ms = 0;
    long long checked = 0;
    long long bytes = 0;
    long long tokens = 0;
    long long differing = 0;
    while (rows.step()) {
        for (int column = 1; column <= 3; ++column) {
            int size = 0;
            const char *raw = rows.raw_text(column, &size);
            const QByteArrayView text(raw ? raw : "", size);
            expected.clear();
            found.clear();
            QElapsedTimer clock;
            clock.start();
            tokenizer.tokenize(text.data(), text.size(), [&](int start, int end) {
                expected.emplace_back(start, end);
                return true;
            });
            tokenizer_ms += double(clock.nsecsElapsed()) / 1e6;
            clock.restart();
            tokenizer.scan(text.data(), text.size(), [&](int start, int end) {
                found.emplace_back(start, end);
                return true;
            });
            scan_ms += double(clock.nsecsElapsed()) / 1e6;
            bytes += text.size();
            tokens += qsizetype(expected.size());
            if (found != expected && differing++ == 0) {
                std::size_t at = 0;
                while (at < found.size() && at < expected.size() && found[at] == expected[at])
                    ++at;
                std::printf("DIFFERENT: row %lld, column %d, token %zu (scan %zu tokens, tokenizer %zu)\n",
                            (long long)rows.int64(0), column, at, found.size(), expected.size());
            }
        }
        ++checked;
    }
    std::printf("%lld rows, %.1f MB, %lld tokens: %lld columns differ\n", checked, double(bytes) / 1e6,
                tokens, differing);
    std::printf("tokenizer %.0f ms, scan %.0f ms (%.2f x)\n", tokenizer_ms, scan_ms,
                tokenizer_ms > 0 ? scan_ms / tokenizer_ms : 0.0);
    return differing == 0 ? 0 : 1;
}
using orv::search::full_text_expression;
using orv::search::query_words;

std::u32string code_points(const QString &text)
{
    const QList<uint> units = text.toUcs4();
    return std::u32string(units.begin(), units.end());
}

// The texts the fuzzy stage compares, prepared outside the timing.
struct FloorInput
{
    std::u32string query;
    std::vector<std::pair<std::u32string, std::u32string>> candidates; // name, checked content
};

FloorInput floor_input(const QString &query, const std::vector<Row> &rows)
{
    FloorInput in;
    in.query = code_points(query.toLower());
    for (const Row &row : rows) {
        std::u32string content = code_points(row.content);
        if (content.size() > 5000)
            content.resize(5000);
        in.candidates.emplace_back(code_points(row.filename.toLower()),
                                   code_points(orv::search::from_code_points(content).toLower()));
    }
    return in;
}

double bare_rapidfuzz(const FloorInput &in)
{
    double sum = 0;
    for (const auto &[name, content] : in.candidates) {
        sum += rapidfuzz::fuzz::partial_ratio(in.query, name);
        sum += rapidfuzz::fuzz::partial_token_set_ratio(in.query, content);
    }
    return sum;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString cache = QDir::tempPath() + QStringLiteral("/orv-bench-search-v2");
    int runs = 21;
    std::optional<QString> probe;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--cache"))
            cache = args[++i];
        else if (args[i] == QStringLiteral("--runs"))
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--probe"))
            probe = args[++i];
    }
    // Excerpts from snippet() itself, as with a library they are not made for.
    if (args.contains(QStringLiteral("--fts5-snippets")))
        orv::snippet::force_matches_linked_sqlite(false);

    // The store lives under <cache>/.local/share; HOME points there.
    QDir().mkpath(cache);
    qputenv("HOME", QFile::encodeName(cache));
    const orv::bench::CorpusShape shape;
    const QString marker = cache + QStringLiteral("/complete");
    std::optional<DatabaseHandler> store;
    if (!QFileInfo::exists(marker)) {
        QFile::remove(cache + QStringLiteral("/.local/share/ORV_Search/orv_index.db"));
        store.emplace();
        std::printf("Generating %d documents (once)...\n", shape.documents);
        QElapsedTimer timer;
        timer.start();
        orv::bench::generate_corpus(store->db_name, shape);
        QFile(marker).open(QIODevice::WriteOnly);
        std::printf("  done in %.0f s\n", double(timer.elapsed()) / 1000);
    } else {
        store.emplace();
    }
    const QString db_name = store->db_name;
    if (probe) {
        memory_probe(*store, *probe);
        return 0;
    }
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--query")) {
            qsizetype hits = 0;
            const Figures f = measure(runs, [&] { hits = store->search(args[i + 1]).size(); });
            std::printf("%lld hits in %.1f ms (median of %d), p95 %.1f ms\n", (long long)hits, f.median, runs,
                        f.p95);
            return 0;
        }
    }

    {
        const QStringList rows = [&] {
            orv::sql::Connection db(db_name);
            orv::sql::Statement s(db, "SELECT count(*), sum(length(content)), max(length(content)), "
                                      "sum(length(content) > 1000000) FROM documents");
            s.step();
            return QStringList{s.text(0), s.text(1), s.text(2), s.text(3)};
        }();
        std::printf("Index: %s documents, %.0f M characters, largest %.1f M, %s over 1 M characters\n",
                    qPrintable(rows[0]), rows[1].toDouble() / 1e6, rows[2].toDouble() / 1e6,
                    qPrintable(rows[3]));
    }

    std::printf("SQLite %s; excerpts of full-text hits %s\n", sqlite3_libversion(),
                orv::snippet::matches_linked_sqlite() ? "made from the recorded match positions"
                                                      : "from snippet() in a second full-text pass");
    if (args.contains(QStringLiteral("--check-tokens")))
        return check_tokens(db_name);
    if (args.contains(QStringLiteral("--real")))
        return orv::bench::run_real_cases(*store, cache, runs);
    if (args.contains(QStringLiteral("--trust")))
        return orv::bench::run_trust_cases(*store, cache, runs);

    // (a) a common word, (b) several words, (c) a misspelled word.
    const QStringList vocabulary = orv::bench::corpus_vocabulary(shape);
    const QString common = vocabulary[40];
    const QString several = vocabulary[300] + u' ' + vocabulary[2000] + u' ' + vocabulary[9000];
    QString misspelled;
    for (int rank = 500; misspelled.isEmpty(); ++rank) {
        QString word = vocabulary[rank];
        std::swap(word[1], word[2]);
        word.append(u'x');
        if (full_text_rows(db_name, word) < orv::search::kFullTextMinRows)
            misspelled = word;
    }

    struct Case
    {
        const char *label;
        QString query;
    };
    // Not a target: a prefix of two letters, whose expansion to every word it
    // begins makes the full-text expression itself costly.
    const QString prefix = vocabulary[0].left(2);
    // Not a target either: a word of five documents, one of them of 40 MB,
    // whose excerpt is then made from all of its text.
    const QString longest = QString::fromLatin1(orv::bench::kGiantWord);
    const Case cases[] = {{"(a) common word", common},
                          {"(b) several words", several},
                          {"(c) misspelled", misspelled},
                          {"short prefix", prefix},
                          {"40 MB document", longest}};
    std::printf("\n%-18s %-34s %6s %5s | %17s | %17s | %17s | %7s\n", "case", "query", "ft", "hits",
                "search med/p95", "literal stmt", "rapidfuzz 1 core", "ratio");
    double peak = 0;
    for (const Case &c : cases) {
        const bool counted = c.query != prefix && c.query != longest;
        const int ft = full_text_rows(db_name, c.query);
        const bool listing = ft < orv::search::kFullTextMinRows;
        qsizetype hits = 0;
        const Figures search = measure(runs, [&] { hits = store->search(c.query).size(); });
        const Figures literal = measure(runs, [&] { literal_rows(db_name, c.query, false); });
        const FloorInput in = floor_input(c.query, literal_rows(db_name, c.query, listing));
        volatile double sink = 0;
        const Figures floor = measure(runs, [&] { sink = sink + bare_rapidfuzz(in); });
        const double ratio = listing ? search.median / floor.median : search.median / literal.median;
        std::printf("%-18s %-34s %6d %5lld | %7.1f / %7.1f | %7.1f / %7.1f | %7.1f / %7.1f | %5.2f %s\n",
                    c.label, qPrintable(c.query.left(34)), ft, (long long)hits, search.median, search.p95,
                    literal.median, literal.p95, floor.median, floor.p95, ratio,
                    listing ? "x floor" : "x stmt");
        const auto [extra, sqlite] = peak_extra_mib(cache, c.query);
        std::printf("%-18s peak extra memory %.1f MiB (SQLite's own allocations peaked at %.1f MiB)\n", "",
                    extra, sqlite);
        if (counted)
            peak = std::max(peak, extra);
    }
    std::printf("\n(d) peak extra memory of one search: %.1f MiB\n", peak);
    std::printf("Targets: (a), (b) <= 0.35 x literal statement; (c) <= 1.0 x rapidfuzz on one core; "
                "(d) < 64 MiB\n");
    return 0;
}
