// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/extraction_pool.h"

#include "indexing/extract_helper_process.h"
#include "indexing/helper_conversation.h"
#include "indexing/indexing_trace.h"
#include "indexing/regular_file.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace orv {

namespace {

// How often take() looks at the run's flag while it waits for a file that
// no thread has started yet.
constexpr std::chrono::milliseconds kTakeSlice{20};

ExtractionPool::Taken failed(ExtractionPool::Failure failure)
{
    ExtractionPool::Taken taken;
    taken.failure = failure;
    return taken;
}

bool is_plain(FileType type)
{
    return type.reading == FileType::Reading::PlainText;
}

} // namespace

ExtractionPool::ExtractionPool(const ExtractionSettings &settings, const std::atomic<bool> &keep_going)
    : settings_(settings), keep_going_(keep_going)
{
    const int count = std::max(1, settings.helpers);
    for (int i = 0; i < count; ++i) {
        threads_.emplace_back(QThread::create([this, i] { serve(i); }));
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

void ExtractionPool::submit(const QString &path, FileType type, qint64 charge, qint64 max_text_bytes,
                            qint64 file_bytes)
{
    if (settings_.trace)
        settings_.trace->mark(path, IndexingTrace::Stage::Submitted, -1, std::max(charge, file_bytes));
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(
            Job{path, type, charge, max_text_bytes, std::max(charge, file_bytes), false, false, {}});
        bytes_held_ += charge;
        note_held();
    }
    work_ready_.notify_one();
}

ExtractionPool::Job &ExtractionPool::job_at(qint64 sequence)
{
    return jobs_[size_t(sequence - first_sequence_)];
}

std::optional<qint64> ExtractionPool::pick()
{
    const qint64 end = first_sequence_ + qint64(jobs_.size());
    const auto next_of = [&](qint64 &cursor, bool plain) {
        cursor = std::max(cursor, first_sequence_);
        while (cursor < end && (job_at(cursor).started || is_plain(job_at(cursor).type) != plain))
            ++cursor;
        return cursor < end ? std::optional<qint64>(cursor) : std::nullopt;
    };
    const std::optional<qint64> plain = next_of(next_plain_, true);
    const std::optional<qint64> document = next_of(next_document_, false);
    // A plain text is read in milliseconds, a document may take seconds: so
    // the documents ahead are begun early, and plain text is read only a
    // quarter of the budget ahead of the worker while documents wait, lest
    // it fill the budget and leave the threads idle while the worker inserts
    // it. With no document waiting, it may take three quarters, the rest
    // being for the texts of the documents being read. The file the worker
    // needs next comes first.
    bool plain_may_start = false;
    if (plain) {
        const qint64 budget = settings_.look_ahead_bytes;
        const Job &text = job_at(*plain);
        const bool room =
            bytes_held_ + outside_steps_ + outside_text_ + (text.file_bytes - text.charge) <= budget;
        const bool needed_next = *plain == first_sequence_ && outside_text_ == 0;
        const bool near = plain_ahead_ < (document ? budget / 4 : budget / 4 * 3);
        plain_may_start = needed_next || (room && near);
    }
    if (plain && plain_may_start && (!document || *plain < *document))
        return plain;
    if (document)
        return document;
    if (plain && plain_may_start)
        return plain;
    return std::nullopt;
}

void ExtractionPool::start(qint64 sequence)
{
    Job &job = job_at(sequence);
    job.started = true;
    if (is_plain(job.type)) {
        // Charged its size while it is read: its text is never longer.
        bytes_held_ += job.file_bytes - job.charge;
        plain_ahead_ += job.file_bytes;
        job.charge = job.file_bytes;
        note_held();
    }
}

void ExtractionPool::finish(qint64 sequence, Taken result)
{
    Job &finished = job_at(sequence);
    const qint64 size = result.text ? qint64(result.text->size()) : 0;
    bytes_held_ += size - finished.charge;
    if (is_plain(finished.type))
        plain_ahead_ += size - finished.file_bytes;
    finished.charge = size;
    finished.result = std::move(result);
    finished.done = true;
}

ExtractionPool::Taken ExtractionPool::take()
{
    std::unique_lock lock(mutex_);
    if (jobs_.empty())
        return {};
    while (!jobs_.front().done) {
        // A plain text that no thread has begun (all of them at documents)
        // is read here at once rather than waited for; after a cancellation
        // too, as a thread would: a file of one piece (1 MiB) is read to its
        // end, a longer one is given up after its first.
        if (!jobs_.front().started && is_plain(jobs_.front().type)) {
            start(first_sequence_);
            const Job job = jobs_.front();
            ++stats_.read_by_taker;
            lock.unlock();
            finish_plain_here(job);
            lock.lock();
            continue;
        }
        // After a cancellation a document no thread has begun never will be.
        if (!keep_going_ && !jobs_.front().started) {
            // Its result is still the empty one it was queued with.
            jobs_.front().result.abandoned = true;
            break;
        }
        job_done_.wait_for(lock, kTakeSlice);
    }
    Taken result;
    std::swap(result, jobs_.front().result);
    if (is_plain(jobs_.front().type) && jobs_.front().started)
        plain_ahead_ -= jobs_.front().charge;
    bytes_held_ -= jobs_.front().charge;
    jobs_.pop_front();
    ++first_sequence_;
    // The submitter holds the text now, until it says otherwise: the next
    // text must not take its room meanwhile.
    outside_text_ = result.text ? qint64(result.text->size()) : 0;
    lock.unlock();
    room_.notify_all();
    work_ready_.notify_all();
    return result;
}

void ExtractionPool::finish_plain_here(const Job &job)
{
    const int thread = std::max(1, settings_.helpers); // the taker's own
    if (settings_.trace)
        settings_.trace->mark(job.path, IndexingTrace::Stage::ExtractStarted, thread);
    Taken result;
    try {
        PlainTextRead read = read_plain_text(job.path, job.max_text_bytes, [this] { return abandoned(); });
        result = Taken{std::move(read.text), read.abandoned, read.too_long};
    } catch (...) {
        result = Taken{};
    }
    if (settings_.trace)
        settings_.trace->mark(job.path, IndexingTrace::Stage::ExtractEnded, thread,
                              result.text ? qint64(result.text->size()) : 0);
    const std::lock_guard lock(mutex_);
    finish(first_sequence_, std::move(result));
}

void ExtractionPool::set_held_outside(qint64 steps_bytes, qint64 text_bytes)
{
    {
        const std::lock_guard lock(mutex_);
        outside_steps_ = steps_bytes;
        outside_text_ = text_bytes;
        note_held();
    }
    room_.notify_all();
    work_ready_.notify_all();
}

bool ExtractionPool::hold_outside(qint64 steps_bytes, qint64 text_bytes, qint64 more, bool always)
{
    const std::lock_guard lock(mutex_);
    if (!always && bytes_held_ + steps_bytes + text_bytes + more > settings_.look_ahead_bytes)
        return false;
    outside_steps_ = steps_bytes;
    outside_text_ = text_bytes;
    note_held();
    return true;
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

ExtractionPool::HelperProblem ExtractionPool::helper_problem() const
{
    const std::lock_guard lock(mutex_);
    return helper_problem_;
}

bool ExtractionPool::abandoned() const
{
    return ending_flag_ || !keep_going_;
}

void ExtractionPool::serve(int thread)
{
    // The helper lives on this thread, from its first document to the
    // thread's end; one that only reads plain text never starts it.
    ExtractHelperProcess helper(settings_.helper_path, settings_.memory_limit);
    std::unique_lock lock(mutex_);
    for (;;) {
        std::optional<qint64> picked;
        work_ready_.wait(lock, [&] {
            if (ending_)
                return true;
            if (keep_going_)
                picked = pick();
            return picked.has_value();
        });
        if (ending_)
            return;
        const qint64 sequence = *picked;
        start(sequence);
        const Job job = job_at(sequence);
        const int starts_before = helper.starts();
        lock.unlock();

        if (settings_.trace)
            settings_.trace->mark(job.path, IndexingTrace::Stage::ExtractStarted, thread);
        Taken result;
        try {
            if (job.type.reading == FileType::Reading::PlainText) {
                PlainTextRead read =
                    read_plain_text(job.path, job.max_text_bytes, [this] { return abandoned(); });
                const bool unread = !read.text && !read.abandoned && !read.too_long;
                result = Taken{std::move(read.text), read.abandoned, read.too_long,
                               unread ? Failure::Unreadable : Failure::None};
            } else {
                result = extract(helper, job, sequence);
            }
        } catch (...) {
            // std::bad_alloc for a text too large for memory; the job must end
            // all the same, or its taker would wait for good. The conversation
            // has killed the helper on its way out.
            result = Taken{};
            result.failure = Failure::NoMemory;
        }
        if (settings_.trace)
            settings_.trace->mark(job.path, IndexingTrace::Stage::ExtractEnded, thread,
                                  result.text ? qint64(result.text->size()) : 0);

        lock.lock();
        stats_.helper_starts += helper.starts() - starts_before;
        // take() waits for this job, so it is still there.
        finish(sequence, std::move(result));
        // Only the submitter waits, and only for the oldest job.
        if (sequence == first_sequence_)
            job_done_.notify_one();
        // A text shorter than its file gives room back.
        room_.notify_all();
        work_ready_.notify_all();
    }
}

bool ExtractionPool::budget_has_room(qint64 sequence, qint64 more) const
{
    if (bytes_held_ + outside_steps_ + outside_text_ + more <= settings_.look_ahead_bytes)
        return true;
    // The submitter holds no text and so waits for the oldest: it grows
    // whatever the others hold, as a file larger than the budget is handed
    // out alone.
    return sequence == first_sequence_ && outside_text_ == 0;
}

void ExtractionPool::note_held()
{
    stats_.most_held = std::max(stats_.most_held, bytes_held_ + outside_steps_ + outside_text_);
}

void ExtractionPool::charge_growing_text(qint64 sequence, qint64 text_bytes)
{
    std::unique_lock lock(mutex_);
    // take() waits for this job, so it is still there; jobs before it may go
    // meanwhile.
    const auto growing = [&]() -> Job & { return job_at(sequence); };
    if (text_bytes <= growing().charge)
        return;
    // A text can be many times its file (17 MB from a PDF of 123 KB): the
    // piece is not read while the budget has no room for it. The helper waits
    // meanwhile, its next frame unread.
    bool waited = false;
    while (!budget_has_room(sequence, text_bytes - growing().charge) && !abandoned()) {
        if (!waited)
            ++stats_.budget_waits;
        waited = true;
        room_.wait_for(lock, kTakeSlice);
    }
    bytes_held_ += text_bytes - growing().charge;
    growing().charge = text_bytes;
    note_held();
}

ExtractionPool::Taken ExtractionPool::extract(ExtractHelperProcess &helper, const Job &job, qint64 sequence)
{
    // The program opens the file; the helper gets it open and opens nothing.
#ifdef Q_OS_WIN
    if (!QFileInfo(job.path).isFile())
        return failed(Failure::Unreadable);
    const QString &document = job.path;
#else
    const FileDescriptor document = open_regular_file_descriptor(job.path);
    if (!document)
        return failed(Failure::Unreadable);
#endif
    {
        const std::lock_guard lock(mutex_);
        if (helper_problem_ != HelperProblem::None) {
            ++stats_.failures;
            return failed(Failure::HelperUnavailable);
        }
    }
    const ExtractHelperProcess::Start start = helper.ensure_running();
    if (start != ExtractHelperProcess::Start::Running) {
        const std::lock_guard lock(mutex_);
        ++stats_.failures;
        if (helper_problem_ == HelperProblem::None)
            helper_problem_ = start == ExtractHelperProcess::Start::Missing ? HelperProblem::Missing
                                                                            : HelperProblem::Unstartable;
        return failed(Failure::HelperUnavailable);
    }

    QByteArray text;
    HelperConversation::Outcome outcome;
    {
        HelperConversation::Options options;
        options.page_deadline = settings_.page_deadline;
        options.max_text_bytes = job.max_text_bytes;
        options.text_grew = [this, sequence](qint64 bytes) { charge_growing_text(sequence, bytes); };
        options.abandon = [this] { return abandoned(); };
        options.text_frame_fault = settings_.text_frame_fault;
        HelperConversation conversation(helper, std::move(options));
        outcome = conversation.extract(document, job.type.format, text);
        if (const std::optional<std::uint32_t> sandbox = helper.sandbox()) {
            const std::lock_guard lock(mutex_);
            if (!stats_.sandbox)
                stats_.sandbox = sandbox;
        }
    }
    switch (outcome) {
    case HelperConversation::Outcome::Text:
        // The text grew piece by piece; what it did not fill is given back.
        text.squeeze();
        return Taken{std::move(text), false};
    case HelperConversation::Outcome::Nothing:
        return failed(Failure::Damaged);
    case HelperConversation::Outcome::TooLong:
        return Taken{std::nullopt, false, true};
    case HelperConversation::Outcome::Abandoned:
        return Taken{std::nullopt, true};
    case HelperConversation::Outcome::Failed: {
        const std::lock_guard lock(mutex_);
        ++stats_.failures;
        // A helper that cannot load its libraries dies at once, every time;
        // so does one that cannot confine itself.
        if (helper_problem_ == HelperProblem::None) {
            if (helper.failed_to_load())
                helper_problem_ = HelperProblem::Unstartable;
            else if (helper.refused_unconfined())
                helper_problem_ = HelperProblem::Unconfined;
        }
        if (helper_problem_ != HelperProblem::None)
            return failed(Failure::HelperUnavailable);
        Taken killed = failed(Failure::HelperKilled);
        killed.helper_signal = helper.end_signal();
        return killed;
    }
    case HelperConversation::Outcome::TimedOut: {
        const std::lock_guard lock(mutex_);
        ++stats_.timeouts;
        return failed(Failure::HelperTimeout);
    }
    }
    return failed(Failure::HelperKilled);
}

} // namespace orv
