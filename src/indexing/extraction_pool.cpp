// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/extraction_pool.h"

#include "indexing/pdf_helper_process.h"

#include <QThread>

#include <algorithm>

namespace orv {

ExtractionPool::ExtractionPool(const ExtractionSettings &settings, const std::atomic<bool> &keep_going)
    : settings_(settings), keep_going_(keep_going)
{
    const int count = std::max(1, settings.helpers);
    for (int i = 0; i < count; ++i) {
        threads_.emplace_back(QThread::create([this] { serve(); }));
        threads_.back()->start();
    }
}

ExtractionPool::~ExtractionPool()
{
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
        ending_flag_ = true;
    }
    work_ready_.notify_all();
    // Each thread kills its helper on its way out.
    for (const std::unique_ptr<QThread> &thread : threads_)
        thread->wait();
}

void ExtractionPool::submit(const QString &path, qint64 charge)
{
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(Job{path, charge, false, std::nullopt});
        bytes_held_ += charge;
    }
    work_ready_.notify_one();
}

std::optional<QString> ExtractionPool::take()
{
    std::unique_lock lock(mutex_);
    if (jobs_.empty())
        return std::nullopt;
    job_done_.wait(lock, [this] { return jobs_.front().done; });
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++first_sequence_;
    bytes_held_ -= job.charge;
    // After a cancellation only the oldest job may start, and that is a new
    // one now. (keep_going_ only ever turns false, so a thread that saw it
    // false before this is woken here.)
    const bool wake = !keep_going_;
    lock.unlock();
    if (wake)
        work_ready_.notify_all();
    return std::move(job.text);
}

qsizetype ExtractionPool::pending() const
{
    const std::lock_guard lock(mutex_);
    return qsizetype(jobs_.size());
}

qint64 ExtractionPool::bytes_held() const
{
    const std::lock_guard lock(mutex_);
    return bytes_held_;
}

ExtractionPool::Stats ExtractionPool::stats() const
{
    const std::lock_guard lock(mutex_);
    return stats_;
}

bool ExtractionPool::abandoned(qint64 sequence) const
{
    if (ending_flag_)
        return true;
    if (keep_going_)
        return false;
    const std::lock_guard lock(mutex_);
    return sequence != first_sequence_;
}

void ExtractionPool::serve()
{
    // The helper lives on this thread, from its first PDF to the thread's end.
    PdfHelperProcess helper(settings_.helper_path, settings_.memory_limit, settings_.page_deadline);
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] {
            const bool waiting = next_to_start_ < first_sequence_ + qint64(jobs_.size());
            return ending_ || (waiting && (keep_going_ || next_to_start_ == first_sequence_));
        });
        if (ending_)
            return;
        const qint64 sequence = next_to_start_++;
        const Job &job = jobs_[size_t(sequence - first_sequence_)];
        const QString path = job.path;
        const int starts_before = helper.starts();
        lock.unlock();

        std::optional<QString> text;
        try {
            text = extract(helper, path, sequence);
        } catch (...) {
            // std::bad_alloc for a text too large for memory; the job must end
            // all the same, or its taker would wait for good.
            text.reset();
        }

        lock.lock();
        stats_.helper_starts += helper.starts() - starts_before;
        // take() waits for this job, so it is still there.
        Job &finished = jobs_[size_t(sequence - first_sequence_)];
        const qint64 size = text ? qint64(text->size()) * 2 : 0;
        bytes_held_ += size - finished.charge;
        finished.charge = size;
        finished.text = std::move(text);
        finished.done = true;
        // Only the submitter waits, and only for the oldest job.
        if (sequence == first_sequence_)
            job_done_.notify_one();
    }
}

std::optional<QString> ExtractionPool::extract(PdfHelperProcess &helper, const QString &path, qint64 sequence)
{
    QString text;
    const PdfHelperProcess::Outcome outcome =
        helper.extract(path, text, [this, sequence] { return abandoned(sequence); });
    switch (outcome) {
    case PdfHelperProcess::Outcome::Text:
        return text;
    case PdfHelperProcess::Outcome::Nothing:
    case PdfHelperProcess::Outcome::Abandoned:
        break;
    case PdfHelperProcess::Outcome::Failed: {
        const std::lock_guard lock(mutex_);
        ++stats_.failures;
        break;
    }
    case PdfHelperProcess::Outcome::TimedOut: {
        const std::lock_guard lock(mutex_);
        ++stats_.timeouts;
        break;
    }
    }
    return std::nullopt;
}

} // namespace orv
