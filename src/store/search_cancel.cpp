// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/search_cancel.h"

#include <sqlite3.h>

namespace orv::search {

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

void SearchCancel::attach(sqlite3 *db)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    db_ = db;
    sqlite3_progress_handler(db, 1000, progress, &cancelled_);
}

void SearchCancel::detach()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (db_)
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    db_ = nullptr;
}

} // namespace orv::search
