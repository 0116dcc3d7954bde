// SPDX-License-Identifier: GPL-3.0-or-later
#include "index_insert.h"
#include "proc_status.h"

#include "indexing/indexing_trace.h"
#include "indexing/insertion_memory.h"
#include "store/fts5_shadow_tables.h"
#include "store/sqlite.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace orv::bench {

namespace {

// Measures how fast documents go into an FTS5 table. save_texts() writes extracted texts to a file
// as length-prefixed records; phase_insert() loads that file whole, has parse() cut it into views
// that point into the loaded bytes, and binds those views row by row. The bytes must therefore
// outlive both the views and the statement. Process-wide SQLite settings come first, then the
// fresh database, the table's settings, the timed insertion, an optional merge and at last the
// searches, so that each figure covers its own step.
constexpr const char *kCreateDocuments =
    "CREATE VIRTUAL TABLE IF NOT EXISTS documents USING fts5(filename, path, content);";
constexpr const char *kInsert = "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)";

// Takes the argument after the first occurrence of `name`. A name that stands last has no value
// and gives the fallback, as does one that is missing.
QString arg(const QStringList &args, const QString &name, const QString &fallback = {})
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// Writes eight bytes in the machine's own byte order, which parse() copies straight back, so a
// file is meant for machines of the same byte order. A name of 5 bytes takes 13 bytes in the file.
void put_length(QByteArray &out, quint64 length)
{
    out.append(reinterpret_cast<const char *>(&length), sizeof length);
}

// A view of one document in the loaded file.
struct View
{
    // Each pointer is useful only with its size: no null byte ends a text, and the next length
    // follows it directly.
    const char *name;
    quint64 name_size;
    const char *path;
    quint64 path_size;
    const char *content;
    quint64 content_size;
};

std::vector<View> parse(const QByteArray &all)
{
    std::vector<View> views;
    const char *p = all.constData();
    const char *const end = p + all.size();
    // Reads one length and steps over the text behind it without copying the text. The length goes
    // through memcpy because texts of any size precede it, so `p` need not be aligned for a
    // quint64.
    auto take = [&](const char *&data, quint64 &size) {
        std::memcpy(&size, p, sizeof size);
        p += sizeof size;
        data = p;
        p += size;
    };
    while (p < end) {
        View view{};
        // The order name, path, content must match the one in save_texts(), since nothing in a
        // record says which part is which.
        take(view.name, view.name_size);
        take(view.path, view.path_size);
        take(view.content, view.content_size);
        views.push_back(view);
    }
    return views;
}

double seconds(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

bool save_texts(const QString &file, const std::vector<StoredText> &texts)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const StoredText &text : texts) {
        // Each document is put together in memory first, so that one comparison of sizes covers
        // its three lengths and three texts.
        QByteArray record;
        for (const QByteArray *part : {&text.name, &text.path, &text.content}) {
            put_length(record, quint64(part->size()));
            record += *part;
        }
        if (out.write(record) != record.size())
            return false;
    }
    return true;
}

// Options:
//   --fts-config KEY=N[,KEY=N...]  FTS5's own options ('automerge',
//        'crisismerge', 'usermerge', 'pgsz', 'hashsize'), set with the
//        table's special INSERT before the transaction; they persist in
//        documents_config.
//   --bind static|transient        SQLite copies each value (transient, as
//        the worker binds) or reads it from our buffer (static).
//   --order walk|size-asc|size-desc|shuffle  the order of the rows.
//   --commit-every N               a transaction per N rows (0: one).
//   --finish optimize|merge=N      after the commit, in its own transaction.
//   --sqlite-config memstatus0,multithread,mmap=N  process-wide sqlite3_config().
//   --chunk-size N                 SQLITE_FCNTL_CHUNK_SIZE: the file grows N bytes at a time.
//   --prepare-each                 a new statement per row.
//   --no-queries                   no timing of three searches afterwards.
int phase_insert(const QStringList &args)
{
    const QString db_name = arg(args, "--db");
    const QStringList sqlite_config = arg(args, "--sqlite-config").split(u',', Qt::SkipEmptyParts);
    // sqlite3_config() must come before SQLite is initialised.
    for (const QString &option : sqlite_config) {
        int rc = SQLITE_OK;
        // An option that no branch knows leaves rc at SQLITE_OK and is passed over.
        if (option == u"memstatus0")
            rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        else if (option == u"multithread")
            rc = sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
        else if (option.startsWith(u"mmap="))
            rc = sqlite3_config(SQLITE_CONFIG_MMAP_SIZE, sqlite3_int64(option.mid(5).toLongLong()),
                                sqlite3_int64(option.mid(5).toLongLong()));
        if (rc != SQLITE_OK) {
            std::fprintf(stderr, "sqlite3_config(%s) failed: %d\n", qPrintable(option), rc);
            return 1;
        }
    }

    QFile input(arg(args, "--texts-file"));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no texts file\n");
        return 1;
    }
    const QByteArray all = input.readAll();
    std::vector<View> views = parse(all);
    const QString order = arg(args, "--order", "walk");
    if (order == u"size-asc" || order == u"size-desc") {
        // Stable, so documents of equal size keep their order from the file; the reversal for
        // size-desc turns that order round as well. Any value not handled here, "walk" included,
        // leaves the file's order.
        std::stable_sort(views.begin(), views.end(),
                         [](const View &a, const View &b) { return a.content_size < b.content_size; });
        if (order == u"size-desc")
            std::reverse(views.begin(), views.end());
    } else if (order == u"shuffle") {
        // The fixed seed gives the same shuffle on each run, so that runs with different options
        // stay comparable.
        std::mt19937 random(7);
        std::shuffle(views.begin(), views.end(), random);
    }
    const bool static_binding = arg(args, "--bind", "transient") == u"static";
    const int commit_every = arg(args, "--commit-every", "0").toInt();
    const bool prepare_each = args.contains("--prepare-each");
    quint64 bytes = 0;
    // Points into `views`, so the vector must not be sorted or grown from here on. Among equal
    // sizes the first one wins.
    const View *largest = nullptr;
    for (const View &view : views) {
        bytes += view.content_size;
        if (!largest || view.content_size > largest->content_size)
            largest = &view;
    }
    // What the worker would estimate its insertion to need.
    qint64 estimate = 0;
    double estimate_s = 0;
    if (largest) {
        QElapsedTimer timer;
        timer.start();
        // Timed on its own, before the insertion's timer starts, so that insert_s does not contain
        // it.
        estimate = orv::insertion_memory::estimate(
            QByteArrayView(largest->content, qsizetype(largest->content_size)));
        estimate_s = seconds(timer);
    }

    QFile::remove(db_name);
    // A journal left by an earlier run could otherwise be taken for the new database's own and be
    // rolled back into it.
    QFile::remove(db_name + "-journal");
    orv::sql::Connection db(db_name);
    db.exec(kCreateDocuments);
    for (const QString &setting : arg(args, "--fts-config").split(u',', Qt::SkipEmptyParts)) {
        const QStringList kv = setting.split(u'=');
        // For example, automerge=8 becomes INSERT INTO documents(documents, rank)
        // VALUES('automerge', 8).
        const QByteArray sql = QStringLiteral("INSERT INTO documents(documents, rank) VALUES('%1', %2)")
                                   .arg(kv.value(0), kv.value(1))
                                   .toUtf8();
        db.exec(sql.constData());
    }
    if (const int chunk = arg(args, "--chunk-size", "0").toInt(); chunk > 0) {
        int value = chunk;
        sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_CHUNK_SIZE, &value);
    }
    const long rss_before = status_kb("VmRSS");
    sqlite3_int64 current = 0;
    sqlite3_int64 highwater = 0;
    // The last argument resets the high-water mark to the present use, so the peak read after the
    // insertion leaves out what came before. With memstatus0 SQLite does not keep this count.
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highwater, 1);
    const sqlite3_int64 sqlite_before = current;

    QElapsedTimer timer;
    timer.start();
    const qint64 cpu_before = orv::IndexingTrace::thread_cpu_ns();
    double commit_s = 0;
    {
        // Without an explicit transaction SQLite would commit after each row.
        db.exec("BEGIN");
        int in_transaction = 0;
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db.handle(), kInsert, -1, &stmt, nullptr);
        // Static binding is possible because `all` keeps the bytes in place until the function
        // returns.
        const auto destructor = static_binding ? SQLITE_STATIC : SQLITE_TRANSIENT;
        for (const View &view : views) {
            if (prepare_each) {
                // Also drops the statement prepared before the loop, so that with this option the
                // first row gets a new one too.
                sqlite3_finalize(stmt);
                sqlite3_prepare_v2(db.handle(), kInsert, -1, &stmt, nullptr);
            }
            sqlite3_bind_text64(stmt, 1, view.name, view.name_size, destructor, SQLITE_UTF8);
            sqlite3_bind_text64(stmt, 2, view.path, view.path_size, destructor, SQLITE_UTF8);
            sqlite3_bind_text64(stmt, 3, view.content, view.content_size, destructor, SQLITE_UTF8);
            const int rc = sqlite3_step(stmt);
            if (rc != SQLITE_DONE) {
                std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(db.handle()));
                return 1;
            }
            // A statement must be reset before it can be bound again. Clearing the bindings then
            // lets go of SQLite's copies of this row's texts.
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            // With 1000 rows and N = 400 this commits after rows 400 and 800, and the COMMIT after
            // the loop takes the last 200. The time of the new BEGIN counts as commit time.
            if (commit_every > 0 && ++in_transaction == commit_every) {
                QElapsedTimer commit;
                commit.start();
                db.exec("COMMIT");
                db.exec("BEGIN");
                commit_s += seconds(commit);
                in_transaction = 0;
            }
        }
        sqlite3_finalize(stmt);
        QElapsedTimer commit;
        commit.start();
        db.exec("COMMIT");
        commit_s += seconds(commit);
    }
    // Spans the commits too, so commit_s is a part of insert_s and not to be added to it.
    const double insert_s = seconds(timer);
    const double insert_cpu_s = (orv::IndexingTrace::thread_cpu_ns() - cpu_before) / 1e9;
    // Read before the optional merge, so the peak belongs to the insertion alone.
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highwater, 0);

    double finish_s = 0;
    const QString finish = arg(args, "--finish");
    if (!finish.isEmpty()) {
        timer.restart();
        // Anything but "optimize" is taken as a merge: merge=500 passes on the 500 after the
        // equals sign.
        QByteArray sql = finish == u"optimize"
                             ? QByteArray("INSERT INTO documents(documents) VALUES('optimize')")
                             : QStringLiteral("INSERT INTO documents(documents, rank) VALUES('merge', %1)")
                                   .arg(finish.section(u'=', 1))
                                   .toUtf8();
        db.exec("BEGIN");
        db.exec(sql.constData());
        db.exec("COMMIT");
        finish_s = seconds(timer);
    }

    // The index's shape and what a search then costs.
    qint64 data_rows = 0;
    {
        const QByteArray sql = QByteArray("SELECT count(*) FROM ") + orv::fts5::shadow::kDataTable;
        orv::sql::Statement count(db, sql.constData());
        if (count.step())
            data_rows = count.int64(0);
    }
    // Gives the median of seven runs, times[3] once sorted, so that one slow run, such as a first
    // one with cold caches, does not decide the figure. Preparing the statement is part of each
    // time.
    auto query_ms = [&](const char *match) {
        std::vector<double> times;
        for (int i = 0; i < 7; ++i) {
            QElapsedTimer t;
            t.start();
            orv::sql::Statement q(db, "SELECT rowid FROM documents WHERE documents MATCH ? LIMIT 200");
            q.bind(1, QString::fromUtf8(match));
            while (q.step()) {
            }
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const bool queries = !args.contains("--no-queries");
    // The star after a quoted string makes a prefix search, so the first and third match words
    // that begin so, and the second only the whole word. A skipped search is reported as 0.
    const double word_ms = queries ? query_ms("\"rechnung\"*") : 0;
    const double rare_ms = queries ? query_ms("\"bertrischaft\"") : 0;
    const double prefix_ms = queries ? query_ms("\"ko\"*") : 0;

    // Ends in a space and no newline, so that both calls together print one line.
    std::printf(
        "insert_cpu_s=%.4f largest_kb=%lld largest_estimate_kb=%lld estimate_s=%.4f sqlite_before_kb=%lld ",
        insert_cpu_s, static_cast<long long>(largest ? largest->content_size / 1024 : 0),
        static_cast<long long>(estimate / 1024), estimate_s, static_cast<long long>(sqlite_before / 1024));
    std::printf("rows=%zu bytes=%llu insert_s=%.4f commit_s=%.4f finish_s=%.4f rss_before_kb=%ld hwm_kb=%ld "
                "sqlite_peak_kb=%lld db_kb=%lld data_rows=%lld word_ms=%.3f rare_ms=%.3f prefix_ms=%.3f\n",
                views.size(), static_cast<unsigned long long>(bytes), insert_s, commit_s, finish_s,
                rss_before, status_kb("VmHWM"), static_cast<long long>(highwater / 1024),
                static_cast<long long>(QFileInfo(db_name).size() / 1024), static_cast<long long>(data_rows),
                word_ms, rare_ms, prefix_ms);
    return 0;
}

} // namespace orv::bench
