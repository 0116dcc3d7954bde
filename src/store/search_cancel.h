// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>

struct sqlite3;

namespace orv::search {

// Lets another thread stop a running search. cancel() interrupts the
// statement the search runs at that moment (sqlite3_interrupt, which may be
// called from any thread while the connection is open) and sets the flag that
// the scoring looks at between candidates; while the search waits for
// another connection's lock, it stops waiting within a few milliseconds. The
// search then throws Cancelled. One object serves one search.
class SearchCancel
{
public:
    void cancel();
    bool is_cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // Throws Cancelled when cancel() was called.
    void check() const;

    // The search's connection, while it is open. Attached, the connection
    // waits for a lock as long as its busy timeout, but no longer than until
    // cancel().
    void attach(sqlite3 *db);
    void detach();

private:
    static int wait_for_lock(void *self, int count);

    // When the wait for the present lock began; used on the search's thread.
    std::chrono::steady_clock::time_point waiting_since_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    sqlite3 *db_ = nullptr;
};

class Cancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "search cancelled"; }
};

} // namespace orv::search
