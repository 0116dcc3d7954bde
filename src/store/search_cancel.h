// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

struct sqlite3;

namespace orv::search {

// Lets another thread stop a running search. cancel() interrupts the
// statement the search runs at that moment (sqlite3_interrupt, which may be
// called from any thread while the connection is open) and sets the flag that
// the scoring looks at between candidates. The search then throws Cancelled.
// One object serves one search.
class SearchCancel
{
public:
    void cancel();
    bool is_cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // Throws Cancelled when cancel() was called.
    void check() const;

    // The search's connection, while it is open.
    void attach(sqlite3 *db);
    void detach();

private:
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
