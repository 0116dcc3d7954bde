// SPDX-License-Identifier: GPL-3.0-or-later
// Over 500 lines: one run of the worker. index_folder goes through stages
// (open, check, read, insert, remove, commit) that share the run's
// connection, statements and counts, and the stage that names a failure in
// the message the user reads; index_file is the insert stage's step. Apart,
// they would hand all of that around. A large text's insertion on its own
// thread is in alone_insertion.cpp, the statements in index_writes.h.
#include "indexing/indexer_thread.h"

#include "indexing/alone_insertion.h"
#include "indexing/index_writes.h"
#include "indexing/indexing_trace.h"
#include "indexing/insertion_memory.h"
#include "indexing/look_ahead_walk.h"
#include "indexing/text_extraction.h"
#include "indexing/tree_walk.h"
#include "store/folder_rule.h"
#include "store/index_state.h"
#include "store/sqlite.h"
#include "store/storage_failure.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#ifdef Q_OS_UNIX
#include <dirent.h>
#endif

namespace {

using namespace orv::index_writes;

constexpr const char *kDeleteStateSql = "DELETE FROM file_states WHERE path = ?";
constexpr const char *kFolderRowsSql =
    "SELECT rowid, path FROM documents WHERE substr(path, 1, length(?1)) = ?1";
constexpr const char *kMarkIncompleteSql =
    "INSERT INTO folder_states (path, incomplete, unreachable) VALUES (?1, ?2, NULL) "
    "ON CONFLICT(path) DO UPDATE SET incomplete = excluded.incomplete, unreachable = NULL";
constexpr const char *kMarkUnreachableSql =
    "INSERT INTO folder_states (path, incomplete, unreachable) VALUES (?1, 0, ?2) "
    "ON CONFLICT(path) DO UPDATE SET unreachable = excluded.unreachable";
constexpr const char *kIncompleteSql = "SELECT incomplete FROM folder_states WHERE path = ?";

// A transaction is committed once it is this old or holds this many
// changes or bytes of text: its commit then takes a few milliseconds, and
// it stays within SQLite's page cache (2 MB), so that readers are never
// locked out while it is open.
constexpr qint64 kCommitAfterMs = 50;
constexpr int kCommitAfterChanges = 200;
constexpr qint64 kCommitAfterBytes = qint64(1) << 20;
// A text this long is inserted in a transaction of its own, which a stop
// may interrupt: only that file is lost to the stop.
constexpr qint64 kAloneBytes = qint64(4) << 20;
// How often the counts go to the window.
constexpr qint64 kCountEveryMs = 100;

// What a run learns of what was stored before but may be different now:
// a file that could not be read for want of a helper or of memory is read
// again at the next run, changed or not.
bool worth_retrying(orv::FileOutcome outcome)
{
    return outcome == orv::FileOutcome::HelperUnavailable || outcome == orv::FileOutcome::NoMemory;
}

// Why a file that is read gave no text, as the extraction pool tells it.
orv::FileOutcome outcome_without_text(orv::ExtractionPool::Failure failure, bool too_long)
{
    using Failure = orv::ExtractionPool::Failure;
    if (too_long)
        return orv::FileOutcome::TooLarge;
    switch (failure) {
    case Failure::Damaged:
        return orv::FileOutcome::Damaged;
    case Failure::HelperKilled:
        return orv::FileOutcome::HelperKilled;
    case Failure::HelperTimeout:
        return orv::FileOutcome::HelperTimeout;
    case Failure::HelperUnavailable:
        return orv::FileOutcome::HelperUnavailable;
    case Failure::NoMemory:
        return orv::FileOutcome::NoMemory;
    case Failure::Unreadable:
    case Failure::None:
        break;
    }
    return orv::FileOutcome::Unreadable;
}

// Whether the folder's top directory can be listed, and whether it holds
// anything.
struct RootCheck
{
    bool reachable = false;
    bool empty = false;
    QString reason; // German, when not reachable
};

RootCheck check_root(const QString &folder)
{
    RootCheck check;
#ifdef Q_OS_UNIX
    DIR *const dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        const int error = errno;
        switch (error) {
        case ENOENT:
            check.reason = QStringLiteral("Der Ordner ist nicht vorhanden.");
            break;
        case ENOTDIR:
            check.reason = QStringLiteral("An seiner Stelle steht eine Datei.");
            break;
        case EACCES:
        case EPERM:
            check.reason = QStringLiteral("Keine Berechtigung, den Ordner zu lesen.");
            break;
        case EIO:
        case ENODEV:
        case ENXIO:
        case ESTALE:
        case ENOTCONN:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ETIMEDOUT:
            check.reason = QStringLiteral("Das Laufwerk oder die Freigabe antwortet nicht (%1).")
                               .arg(QString::fromLocal8Bit(std::strerror(error)));
            break;
        default:
            check.reason = QString::fromLocal8Bit(std::strerror(error));
            break;
        }
        return check;
    }
    check.reachable = true;
    check.empty = true;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            check.empty = false;
            break;
        }
    }
    ::closedir(dir);
#else
    const QFileInfo info(folder);
    if (!info.exists()) {
        check.reason = QStringLiteral("Der Ordner ist nicht vorhanden.");
        return check;
    }
    if (!info.isDir()) {
        check.reason = QStringLiteral("An seiner Stelle steht eine Datei.");
        return check;
    }
    QDir dir(folder);
    if (!dir.isReadable()) {
        check.reason = QStringLiteral("Keine Berechtigung, den Ordner zu lesen.");
        return check;
    }
    check.reachable = true;
    check.empty = dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
#endif
    return check;
}

// Runs a statement that is used again and again, and makes it ready for its
// next bindings.
void run_again(orv::sql::Statement &statement)
{
    const auto ready = qScopeGuard([&] { statement.reset(); });
    orv::sql::run_to_end(statement);
}

// Whether `path` lies in one of `prefixes`' trees.
bool below_any(const QString &path, const QStringList &prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const QString &prefix) { return path.startsWith(prefix); });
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

} // namespace

// The statements a run writes with, prepared once.
class IndexerThread::Statements
{
public:
    explicit Statements(orv::sql::Connection &db)
        : insert(db, kInsertSql), delete_row(db, kDeleteRowSql), write_state(db, kWriteStateSql),
          delete_state(db, kDeleteStateSql)
    {}

    orv::sql::Statement insert;
    orv::sql::Statement delete_row;
    orv::sql::Statement write_state;
    orv::sql::Statement delete_state;
};

IndexerThread::IndexerThread(const QString &folder_path, const QString &db_name, QObject *parent)
    : QThread(parent), folder_path(folder_path), db_name(db_name)
{
    qRegisterMetaType<orv::RunSummary>();
}

IndexerThread::~IndexerThread()
{
    stop();
    wait();
}

void IndexerThread::stop()
{
    is_running = false;
    const std::lock_guard lock(interrupt_mutex);
    if (!alone_insertion)
        return;
    const std::lock_guard job_lock(alone_insertion->mutex);
    AloneInsertion &job = *alone_insertion;
    job.stop_requested = true;
    if (job.handle && !job.finished) {
        sqlite3_interrupt(job.handle);
        // FTS5 takes a row's text apart in one call that the interrupt does
        // not reach (1.5 s per 100 MB of text, measured): the statement
        // would end only after it. SQLite's next allocation fails instead,
        // which FTS5 meets with SQLITE_NOMEM, mostly within a few terms; the
        // transaction holds this row only and is rolled back. Lifted as
        // soon as the insertion ends, so that other connections meet it for
        // a moment at most.
        if (!job.heap_lowered) {
            orv::lower_heap_limit();
            job.heap_lowered = true;
        }
    }
    job.changed.notify_all();
}

void IndexerThread::set_extraction_settings(const orv::ExtractionSettings &settings)
{
    extraction_settings = settings;
}

void IndexerThread::set_options(const orv::RunOptions &options)
{
    run_options = options;
}

void IndexerThread::run()
{
    // Nothing may leave run(): an exception would end the thread without its
    // finished_signal and leave the window busy for good.
    Counts counts;
    orv::RunSummary summary;
    summary.folder = folder_path;
    summary.automatic = run_options.automatic;
    summary.partial = !run_options.directories.isEmpty();
    QString failure;
    QStringList notices;
    try {
        failure = index_folder(counts, summary, notices);
    } catch (const std::exception &e) {
        failure =
            QStringLiteral("Unerwarteter Fehler beim Indizieren: %1").arg(orv::failure_text(e, db_name));
    } catch (...) {
        failure = QStringLiteral("Unerwarteter Fehler beim Indizieren.");
    }
    if (!failure.isEmpty()) {
        summary.failed = true;
        emit error_signal(failure);
    }
    if (counts.memory_skipped > 0)
        notices << memory_notice(counts.memory_skipped);
    for (const QString &notice : std::as_const(notices))
        emit notice_signal(notice);
    summary.was_cancelled = counts.was_cancelled;
    emit summary_signal(summary);
    emit finished_signal(counts.indexed, counts.skipped, counts.was_cancelled);
}

bool IndexerThread::needs_reading(const orv::WalkStep &file) const
{
    if (run_options.read_everything)
        return true;
    const auto state = states.constFind(file.path);
    if (state == states.constEnd())
        return true;
    return state->size != file.size || state->mtime_ns != file.mtime_ns || worth_retrying(state->outcome);
}

qint64 IndexerThread::stored_row(const QString &path) const
{
    const auto state = states.constFind(path);
    if (state != states.constEnd())
        return state->document;
    return unknown_rows.value(path, -1);
}

void IndexerThread::begin(orv::sql::Connection &db)
{
    if (pending.open)
        return;
    // Deferred: the write lock is taken by the first change.
    db.exec("BEGIN");
    pending.open = true;
    pending.age.start();
}

void IndexerThread::commit_pending(orv::sql::Connection &db, Counts &counts, orv::RunSummary &summary)
{
    if (!pending.open)
        return;
    if (trace)
        trace->mark_commit_started();
    commit(db);
    if (trace)
        trace->mark_commit_ended();
    counts.indexed += pending.indexed;
    summary.added += pending.added;
    summary.changed += pending.changed;
    summary.removed += pending.removed;
    pending = Pending{};
}

void IndexerThread::commit_if_due(orv::sql::Connection &db, Counts &counts, orv::RunSummary &summary)
{
    if (pending.open && (pending.changes >= kCommitAfterChanges || pending.bytes >= kCommitAfterBytes ||
                         pending.age.hasExpired(kCommitAfterMs)))
        commit_pending(db, counts, summary);
}

void IndexerThread::report_count(int handled, bool force)
{
    if (!force && last_count.isValid() && !last_count.hasExpired(kCountEveryMs))
        return;
    last_count.start();
    emit count_signal(handled, known_total < 0 ? -1 : std::max(known_total, handled));
}

QString IndexerThread::index_folder(Counts &counts, orv::RunSummary &summary, QStringList &notices)
{
    enum class Stage { Open, Check, Read, Prepare, Insert, Remove, Commit };
    Stage stage = Stage::Open;
    QString current_path;
    run_counts = &counts;
    try {
        // The connection lives for this run only and closes on every way out
        // of this block; closing without COMMIT discards the open
        // transaction, whose changes are at most a few milliseconds' work.
        orv::sql::Connection db(db_name);

        // A large text's insertion that an earlier run left to end by itself
        // holds the write lock until it has.
        orv::wait_for_abandoned_insertions(is_running);
        if (!is_running) {
            counts.was_cancelled = true;
            return {};
        }

        stage = Stage::Check;
        db.exec(orv::kCreateFileStatesSql);
        db.exec(orv::kCreateFolderStatesSql);
        const QString prefix = orv::folder_document_prefix(folder_path);
        const RootCheck root = check_root(folder_path);

        stage = Stage::Read;
        states = orv::read_file_states(db, prefix);
        if (states.isEmpty()) {
            // Written by an earlier version, or never read: its rows, if
            // any, are replaced one by one as their files are read again.
            orv::sql::Statement select(db, kFolderRowsSql);
            select.bind(1, prefix);
            while (select.step())
                unknown_rows.insert(select.text(1), select.int64(0));
        }
        const bool holds_documents =
            !unknown_rows.isEmpty() || std::any_of(states.cbegin(), states.cend(),
                                                   [](const orv::FileState &s) { return s.document >= 0; });
        if (!root.reachable || (root.empty && holds_documents && !run_options.accept_empty)) {
            // An unplugged drive, an offline share, an empty mount point: its
            // documents stay, and so does everything else.
            summary.unreachable = true;
            summary.found_empty = root.reachable;
            summary.unreachable_reason =
                root.reachable
                    ? QStringLiteral("Der Ordner ist leer; vielleicht ist sein Laufwerk nicht eingehängt.")
                    : root.reason;
            orv::sql::Statement mark(db, kMarkUnreachableSql);
            mark.bind(1, folder_path);
            mark.bind(2, summary.unreachable_reason);
            orv::sql::run_to_end(mark);
            return {};
        }
        // A check of some directories does not know how many files they hold.
        known_total = summary.partial           ? -1
                      : !states.isEmpty()       ? int(states.size())
                      : !unknown_rows.isEmpty() ? int(unknown_rows.size())
                                                : -1;

        // Marked until the run has gone through, so that a run stopped or
        // killed on the way is finished at the next start. A check of some
        // directories leaves the mark as it found it.
        bool was_incomplete = false;
        {
            orv::sql::Statement select(db, kIncompleteSql);
            select.bind(1, folder_path);
            was_incomplete = select.step() && select.int64(0) != 0;
        }
        {
            orv::sql::Statement mark(db, kMarkIncompleteSql);
            mark.bind(1, folder_path);
            mark.bind(2, qint64(1));
            orv::sql::run_to_end(mark);
        }

        stage = Stage::Prepare;
        Statements sql(db);
        const orv::ExtractionSettings settings =
            extraction_settings.value_or(orv::ExtractionSettings::defaults());
        if (settings.length_limit > 0)
            sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, settings.length_limit);
        // No longer text can be stored, so none is read beyond it.
        length_limit = sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, -1);

        QStringList roots;
        QStringList scope; // the prefixes of the paths this run checks
        if (run_options.directories.isEmpty()) {
            roots << folder_path;
            scope << prefix;
        } else {
            for (const QString &directory : run_options.directories) {
                if (directory == folder_path || directory.startsWith(prefix)) {
                    roots << directory;
                    scope << orv::folder_document_prefix(directory);
                }
            }
        }

        stage = Stage::Insert;
        trace = settings.trace.get();
        available_memory = settings.available_memory;
        if (trace)
            trace->mark_walk_started();
        int handled = 0;
        QStringList kept; // prefixes of the directories that could not be listed
        {
            // Its end (here, or when an insertion throws) kills the helpers
            // and drops what was extracted ahead.
            orv::LookAheadWalk walk(roots, settings, is_running, length_limit,
                                    [this](const orv::WalkStep &file) { return needs_reading(file); });
            look_ahead = &walk;
            const auto forget = qScopeGuard([&] {
                look_ahead = nullptr;
                for (const QString &directory : walk.unlisted_directories())
                    kept << orv::folder_document_prefix(directory);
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
                current_path = step->path;
                if (step->exact_name)
                    seen.insert(step->path);
                if (step->exact_name && !needs_reading(*step)) {
                    const orv::FileOutcome outcome = states.value(step->path).outcome;
                    if (outcome == orv::FileOutcome::Stored) {
                        ++summary.unchanged;
                    } else {
                        ++summary.skipped;
                        summary.unread.append({step->path, outcome});
                    }
                    report_count(++handled, false);
                    continue;
                }
                emit progress_signal(u"Lese: " % step->name % u"...");
                const std::optional<orv::FileOutcome> outcome = index_file(db, sql, *step, summary);
                if (!outcome) {
                    // Stopped in the middle of this file: it is not counted,
                    // and its old row stays.
                    counts.was_cancelled = true;
                    break;
                }
                if (*outcome != orv::FileOutcome::Stored) {
                    ++counts.skipped;
                    ++summary.skipped;
                    summary.unread.append({step->path, *outcome});
                    if (*outcome == orv::FileOutcome::NoMemory)
                        ++counts.memory_skipped;
                }
                commit_if_due(db, counts, summary);
                report_count(++handled, false);
            }
        }
        report_count(handled, true);

        if (!counts.was_cancelled) {
            // The walk went through: what it did not pass is gone from the
            // disk, and its rows go too, but for those in directories that
            // could not be listed this time.
            stage = Stage::Remove;
            const auto is_gone = [&](const QString &path) {
                return !seen.contains(path) && below_any(path, scope) && !below_any(path, kept);
            };
            // False, and the run cancelled, once it is asked to stop.
            const auto goes_on = [&] {
                if (!is_running)
                    counts.was_cancelled = true;
                return !counts.was_cancelled;
            };
            for (auto it = states.cbegin(); it != states.cend() && !counts.was_cancelled; ++it) {
                if (!is_gone(it.key()))
                    continue;
                if (!goes_on())
                    break;
                current_path = it.key();
                begin(db);
                if (it->document >= 0) {
                    sql.delete_row.bind(1, it->document);
                    run_again(sql.delete_row);
                    ++pending.removed;
                }
                sql.delete_state.bind(1, it.key());
                run_again(sql.delete_state);
                ++pending.changes;
                commit_if_due(db, counts, summary);
            }
            for (auto it = unknown_rows.cbegin(); it != unknown_rows.cend() && !counts.was_cancelled; ++it) {
                if (!is_gone(it.key()))
                    continue;
                if (!goes_on())
                    break;
                current_path = it.key();
                begin(db);
                sql.delete_row.bind(1, it.value());
                run_again(sql.delete_row);
                ++pending.removed;
                ++pending.changes;
                commit_if_due(db, counts, summary);
            }
        }

        // Also after a cancellation: the changes made so far stay.
        stage = Stage::Commit;
        if (!counts.was_cancelled) {
            begin(db);
            orv::sql::Statement mark(db, kMarkIncompleteSql);
            mark.bind(1, folder_path);
            mark.bind(2, qint64(summary.partial && was_incomplete ? 1 : 0));
            orv::sql::run_to_end(mark);
        }
        commit_pending(db, counts, summary);
        return {};
    } catch (const orv::sql::Error &e) {
        switch (stage) {
        case Stage::Open:
            return QStringLiteral("Die Datenbank %1 kann nicht geöffnet werden. %2")
                .arg(QDir::toNativeSeparators(db_name), orv::storage_failure_text(e, db_name));
        case Stage::Check:
        case Stage::Read:
            return QStringLiteral("Die alten Einträge von %1 können nicht gelesen werden. %2")
                .arg(QDir::toNativeSeparators(folder_path), orv::storage_failure_text(e, db_name));
        case Stage::Prepare:
            return QStringLiteral("Der Index kann nicht beschrieben werden. %1")
                .arg(orv::storage_failure_text(e, db_name));
        case Stage::Insert:
            return QStringLiteral("%1 kann nicht in den Index geschrieben werden. %2")
                .arg(QDir::toNativeSeparators(current_path), orv::storage_failure_text(e, db_name));
        case Stage::Remove:
            return QStringLiteral("Der Eintrag von %1 kann nicht entfernt werden. %2")
                .arg(QDir::toNativeSeparators(current_path), orv::storage_failure_text(e, db_name));
        case Stage::Commit:
            return QStringLiteral("Der Index kann nicht gespeichert werden. %1")
                .arg(orv::storage_failure_text(e, db_name));
        }
        return orv::storage_failure_text(e, db_name);
    }
}

std::optional<orv::FileOutcome> IndexerThread::index_file(orv::sql::Connection &db, Statements &sql,
                                                          const orv::WalkStep &file, orv::RunSummary &summary)
{
    using TraceStage = orv::IndexingTrace::Stage;
    using orv::FileOutcome;
    if (trace)
        trace->mark(file.path, TraceStage::Stepped);
    // Marks the file done on every way out.
    const auto done = qScopeGuard([&] {
        if (trace)
            trace->mark(file.path, TraceStage::Inserted);
    });
    // Its path as text names no file, or another one: neither read nor
    // stored, nor is anything recorded under a path that is not its own.
    if (!file.exact_name)
        return FileOutcome::InexactName;

    const orv::FileType type = orv::file_type(file.name);
    std::optional<QByteArray> content = _extract_text(file.path);
    if (trace)
        trace->mark(file.path, TraceStage::Taken);
    if (look_ahead->text_abandoned())
        return std::nullopt;
    FileOutcome outcome = FileOutcome::Stored;
    if (look_ahead->text_beyond_memory())
        outcome = FileOutcome::NoMemory;
    else if (type.reading == orv::FileType::Reading::None)
        outcome = FileOutcome::Unsupported;
    else if (!file.regular && file.size >= 0)
        outcome = FileOutcome::NotRegular;
    else if (!content)
        outcome = outcome_without_text(look_ahead->text_failure(), look_ahead->text_too_long());
    else if (!orv::has_visible_text(*content))
        outcome = FileOutcome::NoText;
    // Shorter texts always fit, and the memory is not worth reading for them.
    else if (content->size() >= orv::insertion_memory::kUncheckedText &&
             !orv::insertion_memory::fits(*content, memory_for_insertion()))
        outcome = FileOutcome::NoMemory;
    if (outcome != FileOutcome::Stored)
        content.reset();

    const qint64 old_row = stored_row(file.path);
    const bool known = states.contains(file.path) || old_row >= 0;
    if (content && content->size() >= kAloneBytes) {
        // Committed before, so that a stop, which interrupts it, costs this
        // file only.
        commit_pending(db, *run_counts, summary);
        const std::optional<qint64> row = insert_alone(file, std::move(*content), old_row, outcome);
        if (!row)
            return std::nullopt;
        if (*row >= 0) {
            ++run_counts->indexed;
            ++(known ? summary.changed : summary.added);
            return FileOutcome::Stored;
        }
        content.reset(); // too long or too large for memory after all: recorded below
    }
    begin(db);
    if (old_row >= 0) {
        sql.delete_row.bind(1, old_row);
        run_again(sql.delete_row);
    }
    qint64 row = -1;
    if (content) {
        if (!options_written) {
            // With the first row, and in its transaction.
            db.exec(kAutomergeSql);
            options_written = true;
        }
        sql.insert.bind(1, file.name);
        sql.insert.bind(2, file.path);
        bool bound = true;
        try {
            // The text is bound as it came, in UTF-8, and not copied:
            // SQLite reads it from here until the bindings are cleared.
            sql.insert.bind_static(3, *content);
        } catch (const orv::sql::Error &e) {
            // A text beyond SQLite's length limit is this file's
            // problem; nothing was written. (The look-ahead does not
            // read one.)
            if (e.code() != SQLITE_TOOBIG && e.code() != SQLITE_NOMEM)
                throw;
            sql.insert.clear_bindings();
            bound = false;
            outcome = e.code() == SQLITE_TOOBIG ? FileOutcome::TooLarge : FileOutcome::NoMemory;
        }
        if (bound) {
            // Whatever way the row goes, the bindings are cleared before
            // the text is released.
            const auto unbind = qScopeGuard([&] {
                sql.insert.reset();
                sql.insert.clear_bindings();
            });
            orv::sql::run_to_end(sql.insert);
            row = sqlite3_last_insert_rowid(db.handle());
        }
    }
    sql.write_state.bind(1, file.path);
    sql.write_state.bind(2, file.size);
    sql.write_state.bind(3, file.mtime_ns);
    if (row >= 0)
        sql.write_state.bind(4, row);
    else
        sql.write_state.bind_null(4);
    sql.write_state.bind(5, qint64(outcome));
    run_again(sql.write_state);

    ++pending.changes;
    if (content)
        pending.bytes += content->size();
    if (row >= 0) {
        ++pending.indexed;
        if (known)
            ++pending.changed;
        else
            ++pending.added;
    } else if (old_row >= 0) {
        ++pending.removed; // it gives no text any more
    }
    return outcome;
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
