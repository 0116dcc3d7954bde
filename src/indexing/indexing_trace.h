// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <mutex>
#include <vector>

namespace orv {

// When each file of one indexing run passed each stage, for the indexing
// benchmark's timeline: the look-ahead handing a file to the pool, a pool
// thread extracting it, and the worker taking the step, its text, and
// inserting it. Worker stages also carry the worker thread's CPU time, so
// that its own work can be told apart from waiting.
//
// A run records only when its ExtractionSettings carry a trace; without one
// nothing is measured. Thread-safe: the pool's threads and the worker mark
// at once.
class IndexingTrace
{
public:
    enum class Stage {
        Submitted,      // a file handed to the pool (look-ahead)
        ExtractStarted, // a pool thread began it
        ExtractEnded,   // its text is there
        Stepped,        // the worker has the file's step in hand (walk done)
        Taken,          // the worker has its text, waited for if need be
        Inserted,       // its row is inserted, or the file is skipped
        Count
    };
    static constexpr int kStages = int(Stage::Count);

    struct File
    {
        QString path;
        int helper = -1;        // the pool thread that extracted it; the number of threads: the worker
        qint64 file_bytes = -1; // the file's size, charged until its text is there
        qint64 text_bytes = -1; // the size of its text, as the look-ahead holds it
        // Nanoseconds since the trace was made; -1 where a stage was not
        // reached.
        std::array<qint64, kStages> wall;
        // The marking thread's CPU time in nanoseconds (worker stages only).
        std::array<qint64, kStages> cpu;
    };

    struct Run
    {
        qint64 walk_started = -1;       // wall, ns
        qint64 worker_cpu_at_walk = -1; // ns
        qint64 commit_started = -1;
        qint64 commit_ended = -1;
        qint64 worker_cpu_at_commit = -1; // ns
        qint64 worker_cpu_at_end = -1;
    };

    IndexingTrace();

    // Marks a stage of the file at `path`; `helper` names the pool thread,
    // `bytes` is the file's size (Submitted) or its text's (ExtractEnded).
    void mark(const QString &path, Stage stage, int helper = -1, qint64 bytes = -1);
    void mark_walk_started();
    void mark_commit_started();
    void mark_commit_ended();

    // In the order the files were first marked.
    std::vector<File> files() const;
    Run run() const;

    // The calling thread's CPU time so far, in ns (0 where unknown).
    static qint64 thread_cpu_ns();

private:
    qint64 now() const;
    // Sets the moment `wall` of the run and the calling thread's CPU time
    // `cpu`, taken before the lock.
    void mark_run(qint64 Run::*wall, qint64 Run::*cpu);

    mutable std::mutex mutex_;
    qint64 origin_;
    std::vector<File> files_;
    QHash<QString, size_t> index_;
    Run run_;
};

} // namespace orv
