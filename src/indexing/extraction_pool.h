// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "indexing/extraction_settings.h"
#include "indexing/text_extraction.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

namespace orv {

class ExtractHelperProcess;

// Extracts the text of files on threads of its own and hands out the results
// strictly in the order the files were submitted: plain text read and
// decoded on the thread itself, every other format in a helper process
// (orv-extract) that each thread keeps for itself. The submitting side
// decides how far ahead it submits (see LookAheadWalk); the pool only
// extracts. Each file is opened here, by the program, and a helper gets it
// open.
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
        // How the run's helpers are confined: the sandbox report
        // (orv::sandbox::Report::to_flags) of the first helper that sent one.
        std::optional<std::uint32_t> sandbox;
        // The most bytes_held() and the submitter's own (set_held_outside())
        // came to at once.
        qint64 most_held = 0;
        // Times a text stopped growing until the budget had room again.
        int budget_waits = 0;
        // Plain texts that take() read itself, no thread having begun them.
        int read_by_taker = 0;
    };

    // Why no helper could be had; set by the first file that needed one,
    // after which no further file tries.
    enum class HelperProblem {
        None,
        Missing,     // there is no file at ExtractionSettings::helper_path
        Unstartable, // there is one, but it cannot be run
        Unconfined,  // it runs, but cannot confine itself, and so reads nothing
    };

    // Why a file gave no text.
    enum class Failure {
        None,              // it gave its text, or it was abandoned or too long (below)
        Unreadable,        // it could not be opened or read (or is no regular file)
        Damaged,           // its reader found nothing: damaged, encrypted, not of its format
        HelperKilled,      // the helper died while reading it (a signal, its filter, its memory limit)
        HelperTimeout,     // the helper sent no text within the deadline, and was killed
        HelperUnavailable, // no helper could be started or confined
        NoMemory,          // memory for its text could not be had
    };

    // What take() gives for a file.
    struct Taken
    {
        // The text (UTF-8), or nothing when the file gives none: unreadable,
        // damaged, locked, too much for its helper or to be stored, no
        // helper to be had.
        std::optional<QByteArray> text;
        // The run was cancelled before the text was complete: the file was
        // not handled to its end.
        bool abandoned = false;
        // The text was longer than allowed; nothing of it was kept.
        bool too_long = false;
        // Why there is no text, when it is not one of the two above.
        Failure failure = Failure::None;
        // For Failure::HelperKilled: the signal that ended the helper, 0 when
        // it exited (SIGKILL also when the worker killed it for breaking the
        // protocol).
        int helper_signal = 0;
    };

    // `keep_going` is the run's flag: once it is false, no file is started
    // any more, and the files being extracted are abandoned at once, their
    // helpers killed.
    ExtractionPool(const ExtractionSettings &settings, const std::atomic<bool> &keep_going);
    ~ExtractionPool();
    ExtractionPool(const ExtractionPool &) = delete;
    ExtractionPool &operator=(const ExtractionPool &) = delete;

    // Queues a file to be read as `type` says (not FileType::Reading::None);
    // `charge` is what it counts in bytes_held() until its text is there, or
    // the text so far once that is more (a document's text can be many times
    // its file). A plain text is charged `file_bytes` (its file's size) once
    // it is begun, and is begun only where that fits the budget. A text
    // longer than `max_text_bytes` gives nothing, and is not read on beyond
    // that length.
    //
    // Files are begun in the order submitted, documents (read by helpers)
    // and plain texts each, but documents run ahead of plain texts once a
    // quarter of the budget is plain text read ahead: a document takes far
    // longer to read.
    void submit(const QString &path, FileType type, qint64 charge, qint64 max_text_bytes,
                qint64 file_bytes = 0);
    // The text of the oldest submitted file not yet taken, waiting for it; a
    // plain text no thread has begun is read on the calling thread. The text
    // counts as the submitter's own (set_held_outside()) from here.
    Taken take();

    // What the submitter holds besides (the steps it keeps, the text it
    // stores), which the budget (ExtractionSettings::look_ahead_bytes)
    // counts too. A text still growing waits while the budget is full, unless
    // it is the oldest and the submitter holds no text, so that it waits for
    // this one.
    void set_held_outside(qint64 steps_bytes, qint64 text_bytes);
    // The same if that and `more` bytes fit the budget beside what the pool
    // holds, or whatever they come to when `always`; whether it did.
    bool hold_outside(qint64 steps_bytes, qint64 text_bytes, qint64 more, bool always);

    // Files submitted and not taken.
    qsizetype pending() const;
    // The charges of those files, or the sizes of their texts once extracted
    // (or while they are, when larger).
    qint64 bytes_held() const;
    Stats stats() const;
    HelperProblem helper_problem() const;

private:
    struct Job
    {
        QString path;
        FileType type;
        qint64 charge;
        qint64 max_text_bytes;
        qint64 file_bytes = 0; // what a plain text is charged once begun
        bool started = false;
        bool done = false;
        Taken result;
    };

    void serve(int thread);
    Job &job_at(qint64 sequence);
    // The job a thread should begin next, if any may be begun now.
    std::optional<qint64> pick();
    void start(qint64 sequence);
    void finish(qint64 sequence, Taken result);
    // Reads the oldest job, a plain text, on the calling thread.
    void finish_plain_here(const Job &job);
    Taken extract(ExtractHelperProcess &helper, const Job &job, qint64 sequence);
    // Counts a text being extracted at the size it is about to have, once
    // that passes the job's charge, after waiting for room in the budget.
    void charge_growing_text(qint64 sequence, qint64 text_bytes);
    bool budget_has_room(qint64 sequence, qint64 more) const;
    void note_held();
    bool abandoned() const;

    const ExtractionSettings settings_;
    const std::atomic<bool> &keep_going_;

    mutable std::mutex mutex_;
    std::condition_variable work_ready_; // a job may be started, or the pool ends
    std::condition_variable job_done_;
    std::condition_variable room_; // the budget may have room for a growing text
    std::deque<Job> jobs_;         // submitted and not taken, oldest first
    qint64 first_sequence_ = 0;    // the number of jobs_.front() among all jobs
    qint64 next_plain_ = 0;        // no plain text before this one is still to begin
    qint64 next_document_ = 0;     // no document before this one is still to begin
    qint64 plain_ahead_ = 0;       // what the plain texts begun and not taken are charged
    qint64 bytes_held_ = 0;
    qint64 outside_steps_ = 0; // set_held_outside()
    qint64 outside_text_ = 0;
    bool ending_ = false;
    std::atomic<bool> ending_flag_{false}; // ending_, for the helpers' waits
    Stats stats_;
    HelperProblem helper_problem_ = HelperProblem::None;

    std::vector<std::unique_ptr<QThread>> threads_;
};

} // namespace orv
