// SPDX-License-Identifier: GPL-3.0-or-later
// Indexing benchmark: generates a corpus of text files and multi-page PDFs,
// indexes it with the real worker into a fresh database, once with its pool
// of extraction helpers and once with a single helper, and measures in the same run
// the sequential floor the worker is made of: extracting every file alone, in
// this process and one after the other, and inserting the already-extracted
// texts alone into an empty FTS5 table in one transaction. Each measurement
// runs in a child process of its own, so that its peak memory (VmHWM) is its
// own.
//
//   bench_index [--texts N] [--pdfs N] [--large] [--rounds N] [--corpus DIR]
//               [--timeline DIR] [--variant LABEL=ARG,ARG...]... [--no-single]
//
// --corpus reuses (or first fills) a directory instead of a temporary one.
// --large makes the large corpus (23,854 text files and the 300 PDFs, 24,154
// documents) instead of the medium one; --generate-only stops after making
// the corpus. --timeline writes, for every worker run, a CSV of when each
// file passed each stage and a strip chart of the run into DIR, and adds
// where the worker's time went to the figures. Each --variant adds a worker
// run per round with the given arguments (--look-ahead-mb N, --helpers N,
// --fewer-helpers N, --cores N, --no-memstatus, --malloc-arenas N),
// interleaved with the others; --no-single leaves out the run with a single
// helper.
//
//   bench_index --phase floors --corpus DIR --db FILE --save-texts TEXTS
//   bench_index --phase insert --texts-file TEXTS --db FILE [options]
//   bench_index --phase worker --corpus DIR --db FILE [worker options]
//
// save a corpus's extracted texts and then measure the insertion alone,
// with the options that index_insert.cpp lists; or run the worker alone
// once (its peak memory for a corpus of a few large files, say).
//
//   bench_index [--texts N] [--pdfs N] [--rounds N] [--corpus DIR] --compare-sandbox
//
// measures the helper's sandbox instead of the floors: each round runs the
// worker with its own helpers once with orv-extract and once with
// bench_extract_unconfined (the same helper built without the sandbox), in
// alternating order, and prints both times and their ratio.
// Pin it to a number of cores with taskset; the worker's helpers follow the
// cores it may use.
#include "extract/readers.h"
#include "index_insert.h"
#include "index_timeline.h"
#include "indexing/extraction_settings.h"
#include "indexing/indexer_thread.h"
#include "indexing/indexing_trace.h"
#include "indexing/look_ahead_walk.h"
#include "indexing/system_memory.h"
#include "indexing/text_extraction.h"
#include "indexing/tree_walk.h"
#include "proc_status.h"
#include "store/sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <malloc.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>

namespace {

using orv::bench::status_kb;

constexpr const char *kCreateDocuments =
    "CREATE VIRTUAL TABLE IF NOT EXISTS documents USING fts5(filename, path, content);";
constexpr const char *kCreateFolders =
    "CREATE TABLE IF NOT EXISTS folders ( path TEXT PRIMARY KEY, alias TEXT );";
constexpr const char *kInsert = "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)";
constexpr const char *kAutomerge = "INSERT INTO documents(documents, rank) VALUES('automerge', 16)";

// ---- corpus -------------------------------------------------------------

struct CorpusStats
{
    int text_files = 0;
    int pdf_files = 0;
    int other_files = 0;
    int pdf_pages = 0;
    qint64 text_bytes = 0;
    qint64 pdf_bytes = 0;
    qint64 other_bytes = 0;
    qint64 largest = 0;
};

class Words
{
public:
    explicit Words(std::mt19937 &random) : random_(random)
    {
        static const char *const syllables[] = {
            "ber",  "ge", "ma", "tri", "un",  "ver", "lo", "schaft", "keit", "an",   "zu",  "heit", "ung",
            "stro", "pa", "ri", "ko",  "men", "te",  "el", "bau",    "rech", "nung", "wei", "kan",  "dor"};
        static const char *const whole[] = {"Größe",   "Übersicht", "Straße",   "Maßnahme",
                                            "Prüfung", "Änderung",  "Bericht",  "Rechnung",
                                            "Vertrag", "Angebot",   "Protokoll"};
        std::uniform_int_distribution<int> count(1, 4);
        std::uniform_int_distribution<int> pick(0, int(std::size(syllables)) - 1);
        for (int i = 0; i < 3000; ++i) {
            QByteArray word;
            for (int n = count(random_); n > 0; --n)
                word += syllables[pick(random_)];
            vocabulary_.push_back(word);
        }
        for (const char *word : whole)
            vocabulary_.push_back(QByteArray(word));
    }

    // About `bytes` bytes of lines of words.
    QByteArray text(qint64 bytes, const QByteArray &line_end)
    {
        QByteArray out;
        out.reserve(bytes + 64);
        std::uniform_int_distribution<int> pick(0, int(vocabulary_.size()) - 1);
        std::uniform_int_distribution<int> line_words(4, 14);
        while (out.size() < bytes) {
            for (int n = line_words(random_); n > 0; --n) {
                out += vocabulary_[pick(random_)];
                out += n > 1 ? " " : "";
            }
            out += line_end;
        }
        return out;
    }

    QStringList lines(int count)
    {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << QString::fromUtf8(text(60, ""));
        return out;
    }

private:
    std::mt19937 &random_;
    std::vector<QByteArray> vocabulary_;
};

void write_or_die(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

int write_pdf(const QString &path, int pages, Words &words)
{
    QDir().mkpath(QFileInfo(path).path());
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font("DejaVu Sans");
    font.setPointSize(9);
    painter.setFont(font);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        int y = 40;
        for (const QString &line : words.lines(60)) {
            painter.drawText(40, y, line);
            y += 12;
        }
    }
    return pages;
}

// 5,000 text files in the nine types, log-uniformly from 200 bytes to 200 kB
// plus two large logs (8 and 16 MB); some with CRLF, Latin-1 bytes or a BOM;
// 300 PDFs of 1 to 12 pages; a few files that are skipped (pictures, empty,
// white space only). Spread over 10 x 10 directories.
CorpusStats generate(const QString &root, int texts, int pdfs)
{
    std::mt19937 random(20240531);
    Words words(random);
    CorpusStats stats;
    const char *const extensions[] = {".txt", ".txt", ".txt",  ".md",   ".md",  ".log",
                                      ".csv", ".py",  ".json", ".html", ".ini", ".xml"};
    std::uniform_int_distribution<int> dir_pick(0, 99);
    std::uniform_int_distribution<int> ext_pick(0, int(std::size(extensions)) - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto dir_of = [&](int n) { return QString("%1/d%2/e%3").arg(root).arg(n / 10).arg(n % 10); };
    auto count = [&](qint64 size, qint64 &bytes) {
        bytes += size;
        stats.largest = std::max(stats.largest, size);
    };

    for (int i = 0; i < texts; ++i) {
        const qint64 size = i == 0   ? 16 << 20
                            : i == 1 ? 8 << 20
                                     : qint64(200 * std::pow(1000.0, unit(random)));
        const double kind = unit(random);
        QByteArray bytes = words.text(size, kind < 0.2 ? "\r\n" : "\n");
        if (kind > 0.95)
            bytes.replace("ü", "\xfc"); // Latin-1 bytes, dropped when read
        if (kind > 0.98)
            bytes.prepend("\xef\xbb\xbf");
        const QString ext = i < 2 ? ".log" : extensions[ext_pick(random)];
        const QString path = QString("%1/t%2%3").arg(dir_of(dir_pick(random))).arg(i).arg(ext);
        write_or_die(path, bytes);
        ++stats.text_files;
        count(bytes.size(), stats.text_bytes);
    }
    std::uniform_int_distribution<int> page_count(1, 12);
    for (int i = 0; i < pdfs; ++i) {
        const QString path = QString("%1/p%2.pdf").arg(dir_of(dir_pick(random))).arg(i);
        stats.pdf_pages += write_pdf(path, page_count(random), words);
        ++stats.pdf_files;
        count(QFileInfo(path).size(), stats.pdf_bytes);
    }
    for (int i = 0; i < 100; ++i) {
        const QString dir = dir_of(dir_pick(random));
        const QByteArray bytes = i % 3 == 0   ? QByteArray(40'000, '\x7f')
                                 : i % 3 == 1 ? QByteArray()
                                              : QByteArray(" \r\n\t\n  ");
        const QString name = i % 3 == 0 ? QString("/img%1.jpg").arg(i) : QString("/blank%1.txt").arg(i);
        write_or_die(dir + name, bytes);
        ++stats.other_files;
        count(bytes.size(), stats.other_bytes);
    }
    return stats;
}

// ---- phases (each in a child process) -------------------------------------

struct Text
{
    QString name;
    QString path;
    QByteArray content;
};

// A file's text read in this process, one file after the other, in the UTF-8
// that is stored: a helper's document mapped into memory and handed to the
// reader the helper calls, without a helper or its channel.
std::optional<QByteArray> extract_in_process(const QString &path)
{
    const orv::FileType type = orv::file_type(QFileInfo(path).fileName());
    switch (type.reading) {
    case orv::FileType::Reading::PlainText: {
        return orv::read_plain_text(path, orv::LookAheadWalk::kDefaultLengthLimit).text;
    }
    case orv::FileType::Reading::Helper: {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const uchar *mapped = file.map(0, file.size());
        if (!mapped)
            return std::nullopt;
        QByteArray text;
        const bool readable = orv::extract::read_document(
            type.format, std::string_view(reinterpret_cast<const char *>(mapped), size_t(file.size())),
            [&](std::string_view piece) { text.append(piece.data(), qsizetype(piece.size())); });
        return readable ? std::optional<QByteArray>(text) : std::nullopt;
    }
    case orv::FileType::Reading::None:
        break;
    }
    return std::nullopt;
}

void create_schema(const QString &db_name)
{
    QFile::remove(db_name);
    QFile::remove(db_name + "-journal");
    orv::sql::Connection db(db_name);
    db.exec(kCreateDocuments);
    db.exec(kCreateFolders);
}

// The texts inserted into a fresh FTS5 table in one transaction with one
// prepared statement; with `as_the_worker`, as the worker inserts (FTS5's
// automerge at 16, texts bound without a copy). Seconds.
double insert_alone(const QString &db_name, const std::vector<Text> &texts, bool as_the_worker)
{
    create_schema(db_name);
    orv::sql::Connection db(db_name);
    QElapsedTimer timer;
    timer.start();
    {
        orv::sql::Statement insert(db, kInsert);
        db.exec("BEGIN");
        if (as_the_worker)
            db.exec(kAutomerge);
        for (const Text &text : texts) {
            insert.bind(1, text.name);
            insert.bind(2, text.path);
            if (as_the_worker)
                insert.bind_static(3, text.content);
            else
                insert.bind(3, text.content);
            orv::sql::run_to_end(insert);
            insert.reset();
            insert.clear_bindings();
        }
        db.exec("COMMIT");
    }
    return timer.nsecsElapsed() / 1e9;
}

// Floor 1: the walk and extraction of every file, nothing stored. Floor 2,
// in the same process: the texts that extraction gave, inserted into a fresh
// FTS5 table in one transaction, with FTS5's defaults; then again as the
// worker inserts (reported apart, not part of the floor). With `save_to`,
// the texts are also saved there for --phase insert.
int phase_floors(const QString &corpus, const QString &db_name, const QString &save_to)
{
    orv::extract::prepare_readers();
    std::vector<Text> texts;
    int files = 0;
    qint64 bytes = 0;
    qint64 largest_text = 0;
    qint64 helper_ns = 0; // the files the helper reads: PDFs, office documents, e-books
    QElapsedTimer timer;
    timer.start();
    orv::TreeWalk walk(corpus);
    while (const std::optional<orv::WalkStep> step = walk.next()) {
        if (step->kind != orv::WalkStep::Kind::File)
            continue;
        ++files;
        const qint64 started = timer.nsecsElapsed();
        std::optional<QByteArray> text = extract_in_process(step->path);
        if (orv::file_type(step->name).reading == orv::FileType::Reading::Helper)
            helper_ns += timer.nsecsElapsed() - started;
        if (text && orv::has_visible_text(*text)) {
            bytes += text->size();
            largest_text = std::max<qint64>(largest_text, text->size());
            texts.push_back({step->name, step->path, std::move(*text)});
        }
    }
    const double extract_s = timer.nsecsElapsed() / 1e9;
    const long extract_hwm = status_kb("VmHWM");
    if (!save_to.isEmpty()) {
        std::vector<orv::bench::StoredText> stored;
        for (const Text &text : texts)
            stored.push_back({text.name.toUtf8(), text.path.toUtf8(), text.content});
        if (!orv::bench::save_texts(save_to, stored))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(save_to));
    }

    const double insert_s = insert_alone(db_name, texts, false);
    const double worker_insert_s = insert_alone(db_name, texts, true);
    std::printf(
        "files=%d texts=%zu text_bytes=%lld largest_text=%lld extract_s=%.4f helper_s=%.4f insert_s=%.4f "
        "worker_insert_s=%.4f extract_hwm_kb=%ld\n",
        files, texts.size(), static_cast<long long>(bytes), static_cast<long long>(largest_text), extract_s,
        helper_ns / 1e9, insert_s, worker_insert_s, extract_hwm);
    return 0;
}

QString arg_value(const QStringList &args, const QString &name, const QString &fallback = {});

// The whole run with the real worker, its progress delivered queued to this
// thread as the window receives it. --helpers N (0 keeps the program's own
// number), --fewer-helpers N, --look-ahead-mb N and --available-mb N (what
// the system is taken to be able to give; --no-memory-guard: unknown)
// replace the program's
// settings, --helper NAME runs the helper of that name beside this program;
// with --timeline BASE the run is traced into BASE.csv and
// BASE.txt and its figures printed; --stop-after S stops the run S seconds
// after its start and prints how long it took to end (stop_s).
int phase_worker(const QString &corpus, const QString &db_name, const QStringList &args)
{
    // The first N of the cores this process may use, before anything counts
    // them: a variant on fewer cores within the same rounds.
    if (const int cores = arg_value(args, "--cores", "0").toInt(); cores > 0) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            cpu_set_t chosen;
            CPU_ZERO(&chosen);
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &chosen);
                    ++taken;
                }
            }
            sched_setaffinity(0, sizeof chosen, &chosen);
        }
    }
    // Before SQLite is first used: no memory statistics, one mutex less per
    // allocation. A program would do this in main().
    if (args.contains("--no-memstatus"))
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // At most N of glibc's malloc arenas (0: glibc's own default, as the
    // program has them), before the worker's threads are started.
    if (const int arenas = arg_value(args, "--malloc-arenas", "0").toInt(); arenas > 0)
        mallopt(M_ARENA_MAX, arenas);
    // As the program: blocks of 1 MiB or more mapped apart; or another
    // threshold (in bytes) above which glibc maps each allocation of its own
    // and unmaps it when freed, where -1 keeps glibc's own, which grows with
    // the largest block freed, up to 32 MB.
    if (const int threshold = arg_value(args, "--mmap-threshold", "0").toInt(); threshold > 0)
        mallopt(M_MMAP_THRESHOLD, threshold);
    else if (threshold == 0)
        orv::map_large_blocks_apart();
    create_schema(db_name);
    const long rss_before = status_kb("VmRSS");
    IndexerThread worker(corpus, db_name);
    orv::ExtractionSettings settings = orv::ExtractionSettings::defaults();
    if (const int helpers = arg_value(args, "--helpers", "0").toInt(); helpers > 0)
        settings.helpers = helpers;
    if (const int fewer = arg_value(args, "--fewer-helpers", "0").toInt(); fewer > 0)
        settings.helpers = std::max(1, settings.helpers - fewer);
    if (const QString megabytes = arg_value(args, "--look-ahead-mb"); !megabytes.isEmpty())
        settings.look_ahead_bytes = qint64(megabytes.toDouble() * 1024 * 1024);
    const QString timeline = arg_value(args, "--timeline");
    if (!timeline.isEmpty())
        settings.trace = std::make_shared<orv::IndexingTrace>();
    if (const QString helper = arg_value(args, "--helper"); !helper.isEmpty())
        settings.helper_path = QCoreApplication::applicationDirPath() + u'/' + helper;
    if (const QString megabytes = arg_value(args, "--available-mb"); !megabytes.isEmpty()) {
        const qint64 available = qint64(megabytes.toDouble() * 1024 * 1024);
        settings.available_memory = [available] { return available; };
    }
    if (args.contains("--no-memory-guard"))
        settings.available_memory = nullptr;
    worker.set_extraction_settings(settings);
    QObject receiver;
    QString last_progress;
    int indexed = 0;
    int skipped = 0;
    QString error;
    QObject::connect(
        &worker, &IndexerThread::progress_signal, &receiver,
        [&](const QString &text) { last_progress = text; }, Qt::QueuedConnection);
    QObject::connect(
        &worker, &IndexerThread::error_signal, &receiver, [&](const QString &text) { error = text; },
        Qt::QueuedConnection);
    QObject::connect(
        &worker, &IndexerThread::notice_signal, &receiver,
        [&](const QString &text) { std::fprintf(stderr, "notice: %s\n", qPrintable(text)); },
        Qt::QueuedConnection);
    QObject::connect(
        &worker, &IndexerThread::finished_signal, &receiver,
        [&](int i, int s, bool) {
            indexed = i;
            skipped = s;
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    qint64 stopped_ns = -1;
    if (const double stop_after = arg_value(args, "--stop-after", "-1").toDouble(); stop_after >= 0) {
        QTimer::singleShot(int(stop_after * 1000), &receiver, [&] {
            stopped_ns = timer.nsecsElapsed();
            worker.stop();
        });
    }
    worker.start();
    QCoreApplication::exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    worker.wait();
    const double stop_s = stopped_ns < 0 ? -1 : seconds - stopped_ns / 1e9;
    // SQLite's peak heap over the run (the worker's connection, the only one).
    sqlite3_int64 sqlite_now = 0;
    sqlite3_int64 sqlite_peak = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqlite_now, &sqlite_peak, 0);
    if (!error.isEmpty())
        std::fprintf(stderr, "worker failed: %s\n", qPrintable(error));
    // The helpers have been reaped by now; ru_maxrss is the largest one's peak.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf(
        "indexed=%d skipped=%d worker_s=%.4f stop_s=%.4f rss_before_kb=%ld hwm_kb=%ld sqlite_peak_kb=%lld "
        "helper_hwm_kb=%ld helpers=%d look_ahead_bytes=%lld cores=%d\n",
        indexed, skipped, seconds, stop_s, rss_before, status_kb("VmHWM"),
        static_cast<long long>(sqlite_peak / 1024), children.ru_maxrss, settings.helpers,
        static_cast<long long>(settings.look_ahead_bytes), QThread::idealThreadCount());
    if (settings.trace) {
        const double helper_cpu_s = children.ru_utime.tv_sec + children.ru_utime.tv_usec / 1e6 +
                                    children.ru_stime.tv_sec + children.ru_stime.tv_usec / 1e6;
        for (const auto &[name, value] :
             orv::bench::summarise_trace(*settings.trace, settings.helpers, helper_cpu_s, timeline))
            std::printf("%s=%.6g ", qPrintable(name), value);
        std::printf("\n");
    }
    return error.isEmpty() ? 0 : 1;
}

// ---- the parent ---------------------------------------------------------

std::map<QString, double> run_child(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "phase %s failed\n", qPrintable(arguments.join(' ')));
        std::exit(1);
    }
    std::map<QString, double> values;
    for (const QByteArray &field : child.readAllStandardOutput().simplified().split(' ')) {
        const qsizetype eq = field.indexOf('=');
        if (eq > 0)
            values[QString::fromLatin1(field.left(eq))] = field.mid(eq + 1).toDouble();
    }
    return values;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString arg_value(const QStringList &args, const QString &name, const QString &fallback)
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

double mb(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

// The stored text of each path of a run's database.
std::map<QByteArray, QByteArray> stored_texts(const QString &db_name)
{
    std::map<QByteArray, QByteArray> texts;
    sqlite3 *db = nullptr;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(db_name).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT path, content FROM documents", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto column = [&](int i) {
                return QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, i)),
                                  sqlite3_column_bytes(statement, i));
            };
            texts[column(0)] = column(1);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return texts;
}

// Prints each path whose stored text the two runs do not share; their count.
int print_differences(const QString &confined_db, const QString &unconfined_db)
{
    const std::map<QByteArray, QByteArray> confined = stored_texts(confined_db);
    const std::map<QByteArray, QByteArray> unconfined = stored_texts(unconfined_db);
    std::map<QByteArray, std::pair<const QByteArray *, const QByteArray *>> all;
    for (const auto &[path, text] : confined)
        all[path].first = &text;
    for (const auto &[path, text] : unconfined)
        all[path].second = &text;
    int differing = 0;
    for (const auto &[path, texts] : all) {
        const auto [a, b] = texts;
        if (a && b && *a == *b)
            continue;
        ++differing;
        const auto describe = [](const QByteArray *text) {
            return text ? QByteArray::number(text->size()) + " bytes of text" : QByteArray("no row");
        };
        std::printf("  DIFFERS %s: sandboxed %s, unconfined %s\n", path.constData(), describe(a).constData(),
                    describe(b).constData());
    }
    return differing;
}

// The worker with the sandboxed helper and with the one built without the
// sandbox, one after the other in each round, the order alternating; then
// the stored texts of the two runs, path by path.
int compare_sandbox(const QString &corpus, const QString &db_name, int rounds)
{
    std::vector<double> confined_s, unconfined_s, ratios;
    const QString confined_db = db_name + "-sandboxed";
    const QString unconfined_db = db_name + "-unconfined";
    for (int round = 1; round <= rounds; ++round) {
        std::map<QString, double> confined;
        std::map<QString, double> unconfined;
        const auto run = [&](const char *helper) {
            const QString &db = QByteArray(helper) == "orv-extract" ? confined_db : unconfined_db;
            return run_child({"--phase", "worker", "--corpus", corpus, "--db", db, "--helper", helper});
        };
        if (round % 2) {
            confined = run("orv-extract");
            unconfined = run("bench_extract_unconfined");
        } else {
            unconfined = run("bench_extract_unconfined");
            confined = run("orv-extract");
        }
        if (confined["indexed"] != unconfined["indexed"] || confined["skipped"] != unconfined["skipped"])
            std::printf("MISMATCH: sandboxed %d indexed, %d skipped; unconfined %d indexed, %d skipped\n",
                        int(confined["indexed"]), int(confined["skipped"]), int(unconfined["indexed"]),
                        int(unconfined["skipped"]));
        confined_s.push_back(confined["worker_s"]);
        unconfined_s.push_back(unconfined["worker_s"]);
        ratios.push_back(confined["worker_s"] / unconfined["worker_s"]);
        std::printf("round %d (%s first): sandboxed %.2f s, unconfined %.2f s, ratio %.3f; %d helpers,"
                    " %d indexed\n",
                    round, round % 2 ? "sandboxed" : "unconfined", confined["worker_s"],
                    unconfined["worker_s"], ratios.back(), int(confined["helpers"]),
                    int(confined["indexed"]));
        if (const int differing = print_differences(confined_db, unconfined_db); differing > 0)
            std::printf("MISMATCH: %d files have other texts in the sandbox\n", differing);
        std::fflush(stdout);
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("\nmedian of %d rounds, %d cores: sandboxed %.2f s, unconfined %.2f s; sandboxed / unconfined"
                " %.3f (median of per-round ratios %.3f, from %.3f to %.3f)\n",
                rounds, QThread::idealThreadCount(), median(confined_s), median(unconfined_s),
                median(confined_s) / median(unconfined_s), median(ratios), *low, *high);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();

    const QString phase = arg_value(args, "--phase");
    if (!phase.isEmpty()) {
        QCoreApplication app(argc, argv); // the worker needs no GUI
        const QString corpus = arg_value(args, "--corpus");
        const QString db_name = arg_value(args, "--db");
        if (phase == "worker")
            return phase_worker(corpus, db_name, args);
        if (phase == "insert")
            return orv::bench::phase_insert(args);
        return phase_floors(corpus, db_name, arg_value(args, "--save-texts"));
    }

    // QPdfWriter needs a QGuiApplication; no display is needed for it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool large = args.contains("--large");
    const int texts = arg_value(args, "--texts", large ? "23854" : "5000").toInt();
    const int pdfs = arg_value(args, "--pdfs", "300").toInt();
    const int rounds = std::max(1, arg_value(args, "--rounds", "3").toInt());

    QTemporaryDir work;
    QString corpus = arg_value(args, "--corpus");
    if (corpus.isEmpty())
        corpus = work.filePath("corpus");
    const QString db_name = work.filePath("bench.db");

    QElapsedTimer timer;
    timer.start();
    CorpusStats stats;
    const bool reuse = QDir(corpus).exists() && !QDir(corpus).isEmpty();
    if (!reuse)
        stats = generate(corpus, texts, pdfs);
    std::printf("corpus: %s%s\n", qPrintable(corpus), reuse ? " (reused)" : "");
    if (!reuse) {
        std::printf("  %d text files %.1f MB, %d PDFs %.1f MB with %d pages, %d other files %.1f MB;"
                    " largest file %.1f MB; generated in %.1f s\n",
                    stats.text_files, mb(stats.text_bytes), stats.pdf_files, mb(stats.pdf_bytes),
                    stats.pdf_pages, stats.other_files, mb(stats.other_bytes), mb(stats.largest),
                    timer.elapsed() / 1000.0);
    }
    qint64 total_bytes = 0;
    qint64 largest = 0;
    int total_files = 0;
    {
        orv::TreeWalk walk(corpus);
        while (const std::optional<orv::WalkStep> step = walk.next()) {
            if (step->kind != orv::WalkStep::Kind::File)
                continue;
            const qint64 size = QFileInfo(step->path).size();
            total_bytes += size;
            largest = std::max(largest, size);
            ++total_files;
        }
    }
    std::fflush(stdout);
    if (args.contains("--generate-only"))
        return 0;

    if (args.contains("--compare-sandbox"))
        return compare_sandbox(corpus, db_name, rounds);

    // The worker runs of each round, in this order: the program's own
    // settings, the variants, then a single helper.
    struct Series
    {
        QString label;
        QStringList arguments;
        std::map<QString, std::vector<double>> values; // each figure, per round
        std::vector<double> ratios;

        void add(std::map<QString, double> &worker, double floor)
        {
            for (const auto &[name, value] : worker)
                values[name].push_back(value);
            ratios.push_back(worker["worker_s"] / floor);
        }
        double median_of(const QString &name) const
        {
            const auto found = values.find(name);
            return found == values.end() ? 0 : median(found->second);
        }
    };
    std::vector<Series> series;
    series.push_back({QStringLiteral("own settings"), {}, {}, {}});
    for (qsizetype i = args.indexOf("--variant"); i >= 0 && i + 1 < args.size();
         i = args.indexOf("--variant", i + 2)) {
        const QString variant = args[i + 1];
        const qsizetype eq = variant.indexOf(u'=');
        series.push_back(
            {variant.left(eq), eq < 0 ? QStringList() : variant.mid(eq + 1).split(u','), {}, {}});
    }
    if (!args.contains("--no-single"))
        series.push_back({QStringLiteral("one helper"), {"--helpers", "1"}, {}, {}});
    const QString timeline_dir = arg_value(args, "--timeline");
    if (!timeline_dir.isEmpty())
        QDir().mkpath(timeline_dir);

    std::vector<double> extract_s, helper_s, insert_s, worker_insert_s;
    double texts_found = 0;
    double text_bytes = 0;
    double largest_text = 0;
    for (int round = 1; round <= rounds; ++round) {
        auto floors = run_child({"--phase", "floors", "--corpus", corpus, "--db", db_name});
        const double floor = floors["extract_s"] + floors["insert_s"];
        extract_s.push_back(floors["extract_s"]);
        helper_s.push_back(floors["helper_s"]);
        insert_s.push_back(floors["insert_s"]);
        worker_insert_s.push_back(floors["worker_insert_s"]);
        texts_found = floors["texts"];
        text_bytes = floors["text_bytes"];
        largest_text = floors["largest_text"];
        std::printf(
            "round %d: floor %.2f s (extraction %.2f s, insertion %.2f s; as the worker inserts %.2f s)",
            round, floor, floors["extract_s"], floors["insert_s"], floors["worker_insert_s"]);
        for (size_t v = 0; v < series.size(); ++v) {
            QStringList arguments = {"--phase", "worker", "--corpus", corpus, "--db", db_name};
            arguments += series[v].arguments;
            if (!timeline_dir.isEmpty())
                arguments +=
                    {"--timeline", QDir(timeline_dir).filePath(QString("r%1-v%2").arg(round).arg(v))};
            auto worker = run_child(arguments);
            series[v].add(worker, floor);
            std::printf("; %s %.2f s (%.3f x, peak %.1f MB)", qPrintable(series[v].label), worker["worker_s"],
                        series[v].ratios.back(), worker["hwm_kb"] / 1024.0);
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    const double e = median(extract_s);
    const double i = median(insert_s);
    const double floor = e + i;
    const int cores = QThread::idealThreadCount();
    const double parallel_target = cores >= 4 ? 0.3 : cores >= 2 ? 0.5 : 1.15;
    std::printf("\n%d files, %.1f MB; %d cores; extraction found %d texts, %.1f MB of UTF-8, the largest "
                "%.1f MB\n",
                total_files, mb(total_bytes), cores, int(texts_found), mb(text_bytes), mb(largest_text));
    std::printf("median of %d rounds:\n", rounds);
    std::printf("  floor: extraction alone     %7.2f s  %7.0f files/s  %6.1f MB/s\n", e, total_files / e,
                mb(total_bytes) / e);
    std::printf("    of which the helper's     %7.2f s  (PDFs, office documents, e-books)\n",
                median(helper_s));
    std::printf("  floor: insertion alone      %7.2f s  (as the worker inserts: %.2f s, not in the floor)\n",
                i, median(worker_insert_s));
    std::printf("  floor: sum                  %7.2f s\n", floor);
    const auto report = [&](const Series &series, double target) {
        const int series_cores = int(series.median_of("cores"));
        if (target != 1.15)
            target = series_cores >= 4 ? 0.3 : series_cores >= 2 ? 0.5 : 1.15;
        const double w = series.median_of("worker_s");
        const double peak_mb = series.median_of("hwm_kb") / 1024.0;
        const double look_ahead_mb = mb(series.median_of("look_ahead_bytes"));
        // The look-ahead's texts below 1 MiB come from the pool threads'
        // malloc arenas, which keep what is freed for reuse: a quarter of the
        // budget more (measured on 30,005 real files: 0.4 to 4.2 MB past it).
        const double limit_mb = 64.0 + 1.5 * mb(largest_text) + 1.25 * look_ahead_mb;
        const int helpers = int(series.median_of("helpers"));
        std::printf("  %-27s %7.2f s  %7.0f files/s  %6.1f MB/s\n",
                    qPrintable(QString("%1 (%2 helper%3, %4 cores)")
                                   .arg(series.label)
                                   .arg(helpers)
                                   .arg(helpers == 1 ? "" : "s")
                                   .arg(series_cores)),
                    w, total_files / w, mb(total_bytes) / w);
        std::printf(
            "    / floor                   %7.3f   (median of per-round ratios %.3f; target <= %.2f) %s\n",
            w / floor, median(series.ratios), target, w / floor <= target ? "ok" : "MISSED");
        std::printf(
            "    peak memory               %7.1f MB (process VmHWM; %.1f MB before the run); limit 64 MB +"
            " 1.5 x %.1f MB + 1.25 x look-ahead %.0f MB = %.1f MB %s\n",
            peak_mb, series.median_of("rss_before_kb") / 1024.0, mb(largest_text), look_ahead_mb, limit_mb,
            peak_mb < limit_mb ? "ok" : "MISSED");
        std::printf("    largest helper's peak     %7.1f MB\n", series.median_of("helper_hwm_kb") / 1024.0);
        if (series.values.count("worker_cpu_s")) {
            const auto m = [&](const char *name) { return series.median_of(QString::fromLatin1(name)); };
            std::printf(
                "    worker thread CPU         %7.2f s: walk %.2f, insert %.2f, commit %.2f; waited for"
                " texts %.2f s (wall)\n",
                m("worker_cpu_s"), m("w_walk_cpu_s"), m("w_insert_cpu_s"), m("w_commit_cpu_s"),
                m("w_text_wait_s"));
            std::printf("    worker wall               walk %.2f, insert %.2f, commit %.2f s\n",
                        m("w_walk_s"), m("w_insert_s"), m("w_commit_s"));
            std::printf(
                "    pool                      helpers' CPU %.2f s, threads busy %.2f s; mean busy while"
                " the worker inserts %.2f, waits %.2f; starved %.2f thread-s, idle %.2f thread-s before"
                " the last text\n",
                m("helper_cpu_s"), m("helper_busy_s"), m("busy_during_insert"), m("busy_during_text_wait"),
                m("helper_starved_s"), m("helper_idle_s"));
            std::printf("    extraction began ahead    files p50 %.0f, p95 %.0f, max %.0f; held p95 %.1f MB,"
                        " max %.1f MB\n",
                        m("ahead_files_p50"), m("ahead_files_p95"), m("ahead_files_max"),
                        mb(m("held_bytes_p95")), mb(m("held_bytes_max")));
        }
        if (int(series.median_of("indexed")) != int(texts_found))
            std::printf("    MISMATCH: %d rows indexed, the extraction floor found %d texts\n",
                        int(series.median_of("indexed")), int(texts_found));
    };
    for (const Series &one : series)
        report(one, one.label == QLatin1String("one helper") ? 1.15 : parallel_target);
    if (!timeline_dir.isEmpty())
        std::printf("timelines: %s/r<round>-v<variant>.csv and .txt\n", qPrintable(timeline_dir));
    return 0;
}
