// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/alone_insertion.h"

#include "indexing/index_writes.h"
#include "store/file_outcome.h"
#include "store/sqlite.h"

#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace {

using namespace orv::index_writes;

// SQLite's heap limits as they were before a stop lowered them for the
// insertions of large texts in progress (see IndexerThread::stop).
std::mutex heap_mutex;
int heap_lowered = 0;
sqlite3_int64 saved_hard_limit = 0;
sqlite3_int64 saved_soft_limit = 0;

// Insertions of large texts that a stop gave up waiting for. Each ends by
// itself, soon after (its statement interrupted, or failing for want of
// memory, and its transaction rolled back, or committed whole when it came
// too late), and holds the database's write lock until then: the next run
// waits for them.
std::mutex abandoned_mutex;
std::condition_variable abandoned_ended;
int abandoned_insertions = 0;

// How long a stop waits for an interrupted insertion before leaving it.
constexpr auto kAbandonAfter = std::chrono::milliseconds(300);

void lift_heap_limit()
{
    const std::lock_guard lock(heap_mutex);
    if (--heap_lowered > 0)
        return;
    sqlite3_hard_heap_limit64(saved_hard_limit);
    sqlite3_soft_heap_limit64(saved_soft_limit);
}

} // namespace

namespace orv {

void lower_heap_limit()
{
    const std::lock_guard lock(heap_mutex);
    if (heap_lowered++ > 0)
        return;
    saved_hard_limit = sqlite3_hard_heap_limit64(-1);
    saved_soft_limit = sqlite3_soft_heap_limit64(-1);
    sqlite3_hard_heap_limit64(std::max<sqlite3_int64>(1, sqlite3_memory_used()));
}

void wait_for_abandoned_insertions(const std::atomic<bool> &running)
{
    std::unique_lock lock(abandoned_mutex);
    while (abandoned_insertions > 0 && running)
        abandoned_ended.wait_for(lock, std::chrono::milliseconds(50));
}

} // namespace orv

void IndexerThread::AloneInsertion::run(const std::shared_ptr<AloneInsertion> &job)
{
    try {
        orv::sql::Connection db(job->db_name);
        sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, int(job->length_limit));
        // An interrupt reaches statements that run when it comes; one that
        // came before is seen here.
        const auto check_stop = [&] {
            const std::lock_guard lock(job->mutex);
            job->handle = db.handle();
            if (job->stop_requested)
                throw orv::sql::Error(SQLITE_INTERRUPT, "interrupted");
        };
        const auto forget = qScopeGuard([&] {
            const std::lock_guard lock(job->mutex);
            job->handle = nullptr;
        });
        try {
            check_stop();
            db.exec("BEGIN");
            if (job->old_row >= 0) {
                orv::sql::Statement remove(db, kDeleteRowSql);
                remove.bind(1, job->old_row);
                orv::sql::run_to_end(remove);
            }
            if (job->write_options)
                db.exec(kAutomergeSql);
            check_stop();
            {
                orv::sql::Statement insert(db, kInsertSql);
                insert.bind(1, job->file.name);
                insert.bind(2, job->file.path);
                insert.bind_static(3, job->text);
                const auto unbind = qScopeGuard([&] {
                    insert.reset();
                    insert.clear_bindings();
                });
                orv::sql::run_to_end(insert);
            }
            const qint64 row = sqlite3_last_insert_rowid(db.handle());
            orv::sql::Statement state(db, kWriteStateSql);
            state.bind(1, job->file.path);
            state.bind(2, job->file.size);
            state.bind(3, job->file.mtime_ns);
            state.bind(4, row);
            state.bind(5, qint64(orv::FileOutcome::Stored));
            orv::sql::run_to_end(state);
            commit(db);
            job->row = row;
        } catch (const orv::sql::Error &e) {
            job->error_code = e.code() & 0xff;
            if (!sqlite3_get_autocommit(db.handle()))
                sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (...) {
        job->error = std::current_exception();
    }
    job->text = QByteArray();
    bool was_abandoned = false;
    {
        const std::lock_guard lock(job->mutex);
        if (std::exchange(job->heap_lowered, false))
            lift_heap_limit();
        job->finished = true;
        was_abandoned = job->abandoned;
    }
    job->changed.notify_all();
    if (was_abandoned) {
        {
            const std::lock_guard lock(abandoned_mutex);
            --abandoned_insertions;
        }
        abandoned_ended.notify_all();
    }
}

std::optional<qint64> IndexerThread::insert_alone(const orv::WalkStep &file, QByteArray text, qint64 old_row,
                                                  orv::FileOutcome &outcome)
{
    auto job = std::make_shared<AloneInsertion>();
    job->db_name = db_name;
    job->length_limit = length_limit;
    job->write_options = !options_written;
    job->old_row = old_row;
    job->file = file;
    job->text = std::move(text);
    {
        const std::lock_guard lock(interrupt_mutex);
        if (!is_running)
            return std::nullopt;
        alone_insertion = job;
    }
    const auto forget = qScopeGuard([&] {
        const std::lock_guard lock(interrupt_mutex);
        alone_insertion.reset();
    });
    std::thread thread(&AloneInsertion::run, job);
    {
        std::unique_lock lock(job->mutex);
        job->changed.wait(lock, [&] { return job->finished || job->stop_requested; });
        if (!job->finished && !job->changed.wait_for(lock, kAbandonAfter, [&] { return job->finished; })) {
            // It ends by itself; the next run waits for it.
            job->abandoned = true;
            {
                const std::lock_guard count_lock(abandoned_mutex);
                ++abandoned_insertions;
            }
            lock.unlock();
            thread.detach();
            return std::nullopt;
        }
    }
    thread.join();
    if (job->error) {
        const bool stopped = job->error_code == SQLITE_INTERRUPT || job->error_code == SQLITE_NOMEM;
        if (stopped && !is_running)
            return std::nullopt; // its transaction held this file only
        if (job->error_code == SQLITE_TOOBIG || job->error_code == SQLITE_NOMEM) {
            // This file's problem, as for any other text; nothing was written.
            outcome =
                job->error_code == SQLITE_TOOBIG ? orv::FileOutcome::TooLarge : orv::FileOutcome::NoMemory;
            return -1;
        }
        std::rethrow_exception(job->error);
    }
    options_written = true;
    return job->row;
}
