// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>

namespace orv {

// Threads worth using for `items` pieces of work: at least four pieces a
// thread, and no more threads than the cores this process may run on
// (idealThreadCount() counts its affinity mask, not the machine's cores).
inline std::size_t worker_threads(std::size_t items)
{
    const std::size_t cores = std::size_t(std::max(1, QThread::idealThreadCount()));
    return std::min({cores, std::size_t(16), (items + 3) / 4});
}

// Calls work(i) for every i in [0, count) on the calling thread and on up to
// threads - 1 idle threads of Qt's global pool, and returns when all calls are
// done. Each index is handled exactly once, so results written to slot i come
// out in index order whatever the schedule. An exception thrown by work() is
// caught on its thread and the remaining indices are skipped; once every
// helper has finished, the first such exception is thrown again here, on the
// calling thread.
template <typename Work> void parallel_for(std::size_t count, std::size_t threads, const Work &work)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex mutex;
    std::condition_variable helpers_done;
    std::size_t helpers_running = 0;

    const auto run = [&]() noexcept {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count || failed.load(std::memory_order_relaxed))
                return;
            try {
                work(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (!error)
                    error = std::current_exception();
                failed = true;
            }
        }
    };
    const auto helper = [&]() noexcept {
        run();
        const std::lock_guard<std::mutex> lock(mutex);
        if (--helpers_running == 0)
            helpers_done.notify_one();
    };

    QThreadPool *pool = QThreadPool::globalInstance();
    const std::size_t wanted = std::min(threads, count);
    for (std::size_t t = 1; t < wanted; ++t) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++helpers_running;
        }
        // Only threads that are free now: a queued helper would start after
        // the work is done and only keep the caller waiting.
        if (!pool->tryStart(helper)) {
            const std::lock_guard<std::mutex> lock(mutex);
            --helpers_running;
            break;
        }
    }
    run();
    std::unique_lock<std::mutex> lock(mutex);
    helpers_done.wait(lock, [&] { return helpers_running == 0; });
    if (error)
        std::rethrow_exception(error);
}

} // namespace orv
