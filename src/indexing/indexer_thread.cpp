// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/indexer_thread.h"

#include "indexing/indexing_trace.h"
#include "indexing/insertion_memory.h"
#include "indexing/look_ahead_walk.h"
#include "indexing/text_extraction.h"
#include "indexing/tree_walk.h"
#include "store/folder_rule.h"
#include "store/sqlite.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QScopeGuard>

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <new>

namespace {

constexpr const char *kInsertSql = "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)";
// FTS5 merges its index segments 16 at a time instead of 4 (its default):
// the run's insertion took 0.64 to 0.86 of the time, and searches were as
// fast. Stored in the table's configuration, in the run's transaction.
constexpr const char *kAutomergeSql = "INSERT INTO documents(documents, rank) VALUES('automerge', 16)";

QString reason(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// What the user learns when the run's helper could not be had.
QString helper_notice(orv::ExtractionPool::HelperProblem problem, const QString &helper_path)
{
    switch (problem) {
    case orv::ExtractionPool::HelperProblem::None:
        break;
    case orv::ExtractionPool::HelperProblem::Missing:
        return QStringLiteral(
                   "Der Dokument-Leser %1 fehlt; PDF-, Office- und E-Book-Dateien wurden übersprungen.")
            .arg(QDir::toNativeSeparators(helper_path));
    case orv::ExtractionPool::HelperProblem::Unstartable:
        return QStringLiteral("Der Dokument-Leser %1 kann nicht gestartet werden; PDF-, Office- und "
                              "E-Book-Dateien wurden übersprungen.")
            .arg(QDir::toNativeSeparators(helper_path));
    case orv::ExtractionPool::HelperProblem::Unconfined:
        // The kernel's doing, not the helper file's: no path to show.
        return QStringLiteral("Der Dokument-Leser kann nicht abgeschirmt werden; PDF-, Office- und "
                              "E-Book-Dateien wurden übersprungen.");
    }
    return {};
}

// What the user learns of the files skipped for want of memory.
QString memory_notice(int skipped)
{
    if (skipped == 1)
        return QStringLiteral(
            "1 sehr große Datei wurde übersprungen: der Arbeitsspeicher reicht nicht, um sie "
            "zu speichern.");
    return QStringLiteral("%1 sehr große Dateien wurden übersprungen: der Arbeitsspeicher reicht nicht, um "
                          "sie zu speichern.")
        .arg(skipped);
}

// Commits the run's transaction. A COMMIT that finds a reader still holding
// its shared lock fails with SQLITE_BUSY once the busy handler gives up, and
// SQLite keeps the transaction open: it is tried again until the connection's
// busy timeout has passed since the first try, so that the run is given up
// only when the lock was held throughout.
void commit(orv::sql::Connection &db)
{
    const QDeadlineTimer deadline(orv::sql::Connection::kBusyTimeoutMs);
    for (;;) {
        try {
            db.exec("COMMIT");
            return;
        } catch (const orv::sql::Error &e) {
            const bool busy = (e.code() & 0xff) == SQLITE_BUSY;
            if (!busy || deadline.hasExpired() || sqlite3_get_autocommit(db.handle()))
                throw;
        }
        QThread::msleep(10);
    }
}

} // namespace

IndexerThread::IndexerThread(const QString &folder_path, const QString &db_name, QObject *parent)
    : QThread(parent), folder_path(folder_path), db_name(db_name)
{}

IndexerThread::~IndexerThread()
{
    stop();
    wait();
}

void IndexerThread::stop()
{
    is_running = false;
}

void IndexerThread::set_extraction_settings(const orv::ExtractionSettings &settings)
{
    extraction_settings = settings;
}

void IndexerThread::run()
{
    // Nothing may leave run(): an exception would end the thread without its
    // finished_signal and leave the window busy for good.
    Counts counts;
    QString failure;
    QStringList notices;
    try {
        failure = index_folder(counts, notices);
    } catch (const std::exception &e) {
        failure = QStringLiteral("Unerwarteter Fehler beim Indizieren: %1").arg(reason(e));
    } catch (...) {
        failure = QStringLiteral("Unerwarteter Fehler beim Indizieren.");
    }
    if (!failure.isEmpty()) {
        counts.indexed = 0; // the connection went without committing a row
        emit error_signal(failure);
    }
    if (counts.memory_skipped > 0)
        notices << memory_notice(counts.memory_skipped);
    for (const QString &notice : std::as_const(notices))
        emit notice_signal(notice);
    emit finished_signal(counts.indexed, counts.skipped, counts.was_cancelled);
}

QString IndexerThread::index_folder(Counts &counts, QStringList &notices)
{
    enum class Stage { Open, Delete, Prepare, Insert, Commit };
    Stage stage = Stage::Open;
    QString current_path;
    try {
        // The connection lives for this run only and closes on every way out
        // of this block; closing without COMMIT discards the inserted rows.
        orv::sql::Connection db(db_name);

        stage = Stage::Delete;
        {
            // Outside a transaction the deletion commits on its own: from here
            // on the folder's old documents are gone whatever happens later.
            orv::sql::Statement remove(db, orv::kDeleteFolderDocumentsSql);
            remove.bind(1, orv::folder_document_prefix(folder_path));
            orv::sql::run_to_end(remove);
        }

        stage = Stage::Prepare;
        orv::sql::Statement insert(db, kInsertSql);
        const orv::ExtractionSettings settings =
            extraction_settings.value_or(orv::ExtractionSettings::defaults());
        if (settings.length_limit > 0)
            sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, settings.length_limit);
        // No longer text can be stored, so none is read beyond it.
        const qint64 length_limit = sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, -1);
        // Deferred: the write lock is taken by the first insertion and held
        // until the commit below.
        db.exec("BEGIN");

        stage = Stage::Insert;
        trace = settings.trace.get();
        available_memory = settings.available_memory;
        if (trace)
            trace->mark_walk_started();
        {
            // Its end (here, or when an insertion throws) kills the helpers
            // and drops what was extracted ahead.
            orv::LookAheadWalk walk(folder_path, settings, is_running, length_limit);
            look_ahead = &walk;
            const auto forget = qScopeGuard([&] {
                look_ahead = nullptr;
                const QString notice = helper_notice(walk.helper_problem(), settings.helper_path);
                if (!notice.isEmpty())
                    notices << notice;
            });
            while (const std::optional<orv::WalkStep> step = walk.next()) {
                if (!is_running) {
                    counts.was_cancelled = true;
                    break;
                }
                if (step->kind == orv::WalkStep::Kind::Directory)
                    continue;
                emit progress_signal(u"Lese: " % step->name % u"...");
                current_path = step->path;
                const FileResult result = index_file(db, insert, *step);
                if (result == FileResult::Abandoned) {
                    // Stopped in the middle of this file: it is not counted.
                    counts.was_cancelled = true;
                    break;
                }
                if (result == FileResult::Indexed)
                    ++counts.indexed;
                else
                    ++counts.skipped;
                if (result == FileResult::SkippedForMemory)
                    ++counts.memory_skipped;
            }
        }

        // Also after a cancellation: the rows inserted so far stay.
        stage = Stage::Commit;
        if (trace)
            trace->mark_commit_started();
        commit(db);
        if (trace)
            trace->mark_commit_ended();
        return {};
    } catch (const orv::sql::Error &e) {
        switch (stage) {
        case Stage::Open:
            return QStringLiteral("Die Datenbank %1 kann nicht geöffnet werden: %2")
                .arg(QDir::toNativeSeparators(db_name), reason(e));
        case Stage::Delete:
            return QStringLiteral("Die alten Einträge von %1 können nicht gelöscht werden: %2")
                .arg(QDir::toNativeSeparators(folder_path), reason(e));
        case Stage::Prepare:
            return QStringLiteral("Der Index kann nicht beschrieben werden: %1").arg(reason(e));
        case Stage::Insert:
            return QStringLiteral("%1 kann nicht in den Index geschrieben werden: %2")
                .arg(QDir::toNativeSeparators(current_path), reason(e));
        case Stage::Commit:
            return QStringLiteral("Der Index kann nicht gespeichert werden: %1").arg(reason(e));
        }
        return reason(e);
    }
}

IndexerThread::FileResult IndexerThread::index_file(orv::sql::Connection &db, orv::sql::Statement &insert,
                                                    const orv::WalkStep &file)
{
    using TraceStage = orv::IndexingTrace::Stage;
    if (trace)
        trace->mark(file.path, TraceStage::Stepped);
    // Marks the file done on every way out.
    const auto done = qScopeGuard([&] {
        if (trace)
            trace->mark(file.path, TraceStage::Inserted);
    });
    // Its path as text names no file, or another one: neither read nor stored.
    if (!file.exact_name)
        return FileResult::Skipped;
    std::optional<QByteArray> content = _extract_text(file.path);
    if (trace)
        trace->mark(file.path, TraceStage::Taken);
    if (look_ahead->text_abandoned())
        return FileResult::Abandoned;
    if (look_ahead->text_beyond_memory())
        return FileResult::SkippedForMemory;
    if (!content || !orv::has_visible_text(*content))
        return FileResult::Skipped;
    // Shorter texts always fit, and the memory is not worth reading for them.
    if (content->size() >= orv::insertion_memory::kUncheckedText &&
        !orv::insertion_memory::fits(*content, memory_for_insertion()))
        return FileResult::SkippedForMemory;

    if (!options_written) {
        // With the first row, so that the write lock is still taken by the
        // run's first insertion, and the option goes with the rows.
        db.exec(kAutomergeSql);
        options_written = true;
    }
    insert.bind(1, file.name);
    insert.bind(2, file.path);
    try {
        // The text is bound as it came, in UTF-8, and not copied: SQLite
        // reads it from here until the bindings are cleared below.
        insert.bind_static(3, *content);
    } catch (const orv::sql::Error &e) {
        // A text beyond SQLite's length limit is this file's problem;
        // nothing was written. (The look-ahead does not read one.)
        if (e.code() != SQLITE_TOOBIG && e.code() != SQLITE_NOMEM)
            throw;
        insert.clear_bindings();
        return FileResult::Skipped;
    }
    // Whatever way the row goes, the bindings are cleared before the text is
    // released.
    const auto unbind = qScopeGuard([&] {
        insert.reset();
        insert.clear_bindings();
    });
    orv::sql::run_to_end(insert);
    return FileResult::Indexed;
}

qint64 IndexerThread::memory_for_insertion() const
{
    const qint64 system = available_memory ? available_memory() : -1;
    if (system < 0)
        return -1;
    // What SQLite holds now is the previous row's copy of its text and its
    // terms, released as the next row begins, and its cache, reused: the
    // row's peak is the larger of the two rows', not their sum (measured).
    return system + qint64(sqlite3_memory_used());
}

std::optional<QByteArray> IndexerThread::_extract_text(const QString &path)
{
    return look_ahead->take_text(path);
}
