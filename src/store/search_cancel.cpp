// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/search_cancel.h"

#include "store/sqlite.h"

#include <sqlite3.h>

namespace orv::search {

namespace {

// How often a search waiting for a lock looks whether it was cancelled.
constexpr int kLockPollMs = 5;

} // namespace

void SearchCancel::cancel()
{
    cancelled_ = true;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (db_)
        sqlite3_interrupt(db_);
}

void SearchCancel::check() const
{
    if (is_cancelled())
        throw Cancelled();
}

namespace {

// Stops a statement between virtual-machine steps; also a statement that
// began after cancel() had called sqlite3_interrupt while no statement ran,
// which the interrupt alone lets run on.
int progress(void *flag)
{
    return static_cast<const std::atomic<bool> *>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

} // namespace

// The busy handler: SQLite's busy timeout sleeps without looking at the
// interrupt (a search cancelled while the worker held its lock ran on for
// the whole 5 s), so this one sleeps a few milliseconds at a time and gives
// up once cancelled or once the timeout has passed.
int SearchCancel::wait_for_lock(void *self, int count)
{
    auto *cancel = static_cast<SearchCancel *>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        cancel->waiting_since_ = now;
    if (cancel->is_cancelled() ||
        now - cancel->waiting_since_ >= std::chrono::milliseconds(sql::Connection::kBusyTimeoutMs))
        return 0;
    sqlite3_sleep(kLockPollMs);
    return cancel->is_cancelled() ? 0 : 1;
}

void SearchCancel::attach(sqlite3 *db)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    db_ = db;
    sqlite3_progress_handler(db, 1000, progress, &cancelled_);
    sqlite3_busy_handler(db, wait_for_lock, this);
}

void SearchCancel::detach()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (db_) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        sqlite3_busy_timeout(db_, sql::Connection::kBusyTimeoutMs);
    }
    db_ = nullptr;
}

} // namespace orv::search
