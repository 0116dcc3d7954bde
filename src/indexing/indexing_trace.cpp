// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/indexing_trace.h"

#include <chrono>

#ifdef Q_OS_UNIX
#include <time.h>
#endif

namespace orv {

namespace {

// Keeps one record per file and one for the whole run, timed on a monotonic clock that counts from
// construction. mark() finds or creates a file's record through a hash from path to position and
// fills that stage's slot, while the walk and commit marks share mark_run(). One mutex guards it
// all, and readers get copies made under it.
qint64 steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool is_worker_stage(IndexingTrace::Stage stage)
{
    // Relies on the order of the enum: a stage added before Stepped gets no CPU time.
    return stage >= IndexingTrace::Stage::Stepped;
}

} // namespace

IndexingTrace::IndexingTrace() : origin_(steady_ns()) {}

qint64 IndexingTrace::now() const
{
    return steady_ns() - origin_;
}

qint64 IndexingTrace::thread_cpu_ns()
{
#ifdef Q_OS_UNIX
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#endif
    return 0;
}

void IndexingTrace::mark(const QString &path, Stage stage, int helper, qint64 bytes)
{
    // Both clocks are read before locking, so waiting for another thread's mark is not counted.
    const qint64 wall = now();
    const qint64 cpu = is_worker_stage(stage) ? thread_cpu_ns() : -1;
    const std::lock_guard lock(mutex_);
    auto found = index_.constFind(path);
    if (found == index_.cend()) {
        File file{path, -1, -1, -1, {}, {}};
        // The empty braces leave zeros, which would pass for real times.
        file.wall.fill(-1);
        file.cpu.fill(-1);
        files_.push_back(std::move(file));
        // A position stays valid when files_ grows and moves its records; a pointer would not.
        found = index_.insert(path, files_.size() - 1);
    }
    File &file = files_[*found];
    file.wall[size_t(stage)] = wall;
    file.cpu[size_t(stage)] = cpu;
    // A mark without a helper keeps the one recorded earlier.
    if (helper >= 0)
        file.helper = helper;
    if (bytes >= 0 && stage == Stage::Submitted)
        file.file_bytes = bytes;
    if (bytes >= 0 && stage == Stage::ExtractEnded)
        file.text_bytes = bytes;
}

void IndexingTrace::mark_run(qint64 Run::*wall, qint64 Run::*cpu)
{
    const qint64 cpu_now = thread_cpu_ns();
    const std::lock_guard lock(mutex_);
    // The member pointers choose which pair of fields is set; a repeated mark overwrites it.
    run_.*wall = now();
    run_.*cpu = cpu_now;
}

void IndexingTrace::mark_walk_started()
{
    mark_run(&Run::walk_started, &Run::worker_cpu_at_walk);
}

void IndexingTrace::mark_commit_started()
{
    mark_run(&Run::commit_started, &Run::worker_cpu_at_commit);
}

void IndexingTrace::mark_commit_ended()
{
    mark_run(&Run::commit_ended, &Run::worker_cpu_at_end);
}

std::vector<IndexingTrace::File> IndexingTrace::files() const
{
    const std::lock_guard lock(mutex_);
    return files_;
}

IndexingTrace::Run IndexingTrace::run() const
{
    const std::lock_guard lock(mutex_);
    return run_;
}

} // namespace orv
