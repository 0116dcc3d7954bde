// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/indexer_thread.h"

#include "indexing/look_ahead_walk.h"
#include "indexing/text_extraction.h"
#include "indexing/tree_walk.h"
#include "store/folder_rule.h"
#include "store/sqlite.h"

#include <QDir>
#include <QScopeGuard>

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <new>

namespace {

constexpr const char *kInsertSql = "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)";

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
    QString notice;
    try {
        failure = index_folder(counts, notice);
    } catch (const std::exception &e) {
        failure = QStringLiteral("Unerwarteter Fehler beim Indizieren: %1").arg(reason(e));
    } catch (...) {
        failure = QStringLiteral("Unerwarteter Fehler beim Indizieren.");
    }
    if (!failure.isEmpty()) {
        counts.indexed = 0; // the connection went without committing a row
        emit error_signal(failure);
    }
    if (!notice.isEmpty())
        emit notice_signal(notice);
    emit finished_signal(counts.indexed, counts.skipped, counts.was_cancelled);
}

QString IndexerThread::index_folder(Counts &counts, QString &notice)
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
        // Deferred: the write lock is taken by the first insertion and held
        // until the commit below.
        db.exec("BEGIN");

        stage = Stage::Insert;
        {
            // Its end (here, or when an insertion throws) kills the helpers
            // and drops what was extracted ahead.
            const orv::ExtractionSettings settings =
                extraction_settings.value_or(orv::ExtractionSettings::defaults());
            orv::LookAheadWalk walk(folder_path, settings, is_running);
            look_ahead = &walk;
            const auto forget = qScopeGuard([&] {
                look_ahead = nullptr;
                notice = helper_notice(walk.helper_problem(), settings.helper_path);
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
                const FileResult result = index_file(insert, *step);
                if (result == FileResult::Abandoned) {
                    // Stopped in the middle of this file: it is not counted.
                    counts.was_cancelled = true;
                    break;
                }
                if (result == FileResult::Indexed)
                    ++counts.indexed;
                else
                    ++counts.skipped;
            }
        }

        // Also after a cancellation: the rows inserted so far stay.
        stage = Stage::Commit;
        db.exec("COMMIT");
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

IndexerThread::FileResult IndexerThread::index_file(orv::sql::Statement &insert, const orv::WalkStep &file)
{
    // Its path as text names no file, or another one: neither read nor stored.
    if (!file.exact_name)
        return FileResult::Skipped;
    std::optional<QByteArray> content = _extract_text(file.path);
    if (look_ahead->text_abandoned())
        return FileResult::Abandoned;
    if (!content || !orv::has_visible_text(*content))
        return FileResult::Skipped;

    insert.bind(1, file.name);
    insert.bind(2, file.path);
    try {
        // The text is bound as it came, in UTF-8: SQLite's copy is the only
        // other one, and only until the text is released below.
        insert.bind(3, *content);
    } catch (const orv::sql::Error &e) {
        // A text beyond SQLite's length limit, or one it has no memory to
        // copy, is this file's problem; nothing was written.
        if (e.code() != SQLITE_TOOBIG && e.code() != SQLITE_NOMEM)
            throw;
        insert.clear_bindings();
        return FileResult::Skipped;
    }
    content.reset();

    orv::sql::run_to_end(insert);
    insert.reset();
    // Releases SQLite's copy of the text before the next file is read.
    insert.clear_bindings();
    return FileResult::Indexed;
}

std::optional<QByteArray> IndexerThread::_extract_text(const QString &path)
{
    return look_ahead->take_text(path);
}
