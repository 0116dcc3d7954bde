// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "indexing/extraction_settings.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

namespace orv {

// Extracts the text of PDFs on threads of its own, each with its own helper
// process, and hands out the results strictly in the order the files were
// submitted. The submitting side decides how far ahead it submits (see
// ExtractionSettings); the pool only extracts. (Plain text is read by the
// worker itself: as fast, measured, and the look-ahead then holds no more
// than the PDFs' texts.)
//
// submit(), take() and the accessors belong to one thread, the submitter;
// the pool's threads touch nothing else. Destroying the pool abandons what is
// still being extracted, kills every helper and returns once its threads have
// ended.
class ExtractionPool
{
public:
    struct Stats
    {
        int helper_starts = 0; // helper processes started
        int timeouts = 0;      // files cut off by the page deadline
        int failures = 0;      // files whose helper died, could not start or spoke garbage
    };

    // `keep_going` is the run's flag: once it is false, no further file is
    // started but the oldest one not taken (the one the submitter is about to
    // take), and the files being extracted beyond it are abandoned.
    ExtractionPool(const ExtractionSettings &settings, const std::atomic<bool> &keep_going);
    ~ExtractionPool();
    ExtractionPool(const ExtractionPool &) = delete;
    ExtractionPool &operator=(const ExtractionPool &) = delete;

    // Queues a PDF; `charge` is what it counts in bytes_held() until its text
    // is there.
    void submit(const QString &path, qint64 charge);
    // The text of the oldest submitted file not yet taken, waiting for it:
    // each page's text followed by "\n", pages without text adding nothing.
    // Nothing when the file gives none (not a PDF, damaged, locked, too much
    // for its helper), and for a file abandoned after a cancellation.
    std::optional<QString> take();

    // Files submitted and not taken.
    qsizetype pending() const;
    // The charges of those files, or the sizes of their texts once extracted.
    qint64 bytes_held() const;
    Stats stats() const;

private:
    struct Job
    {
        QString path;
        qint64 charge;
        bool done = false;
        std::optional<QString> text;
    };

    void serve();
    std::optional<QString> extract(class PdfHelperProcess &helper, const QString &path, qint64 sequence);
    bool abandoned(qint64 sequence) const;

    const ExtractionSettings settings_;
    const std::atomic<bool> &keep_going_;

    mutable std::mutex mutex_;
    std::condition_variable work_ready_; // a job may be started, or the pool ends
    std::condition_variable job_done_;
    std::deque<Job> jobs_;      // submitted and not taken, oldest first
    qint64 first_sequence_ = 0; // the number of jobs_.front() among all jobs
    qint64 next_to_start_ = 0;  // the number of the next job a thread starts
    qint64 bytes_held_ = 0;
    bool ending_ = false;
    std::atomic<bool> ending_flag_{false}; // ending_, for the helpers' waits
    Stats stats_;

    std::vector<std::unique_ptr<QThread>> threads_;
};

} // namespace orv
