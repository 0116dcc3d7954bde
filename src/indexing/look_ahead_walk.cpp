// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/look_ahead_walk.h"

#include "indexing/insertion_memory.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace orv {

namespace {

// What holding a step costs: the object and its two texts.
qint64 step_charge(const WalkStep &step)
{
    return qint64(sizeof(WalkStep)) + 64 + 2 * (step.name.size() + step.path.size());
}

// What a row adds to its values: the record's header (a length and a type
// for each column), well within this.
constexpr qint64 kRowOverhead = 64;

// How long a reading of the available memory serves the files handed out:
// reading it costs about 13 us, a tenth of a small file.
constexpr qint64 kAvailableMemoryMs = 100;

} // namespace

LookAheadWalk::LookAheadWalk(const QString &folder_path, const ExtractionSettings &settings,
                             const std::atomic<bool> &keep_going, qint64 length_limit)
    : settings_(settings), keep_going_(keep_going), length_limit_(length_limit), walk_(folder_path),
      pool_(settings, keep_going)
{}

LookAheadWalk::LookAheadWalk(const QStringList &roots, const ExtractionSettings &settings,
                             const std::atomic<bool> &keep_going, qint64 length_limit,
                             std::function<bool(const WalkStep &)> wanted)
    : settings_(settings), keep_going_(keep_going), length_limit_(length_limit), walk_(roots),
      wanted_(std::move(wanted)), pool_(settings, keep_going)
{}

qint64 LookAheadWalk::longest_storable_text(qint64 length_limit, const WalkStep &file)
{
    return length_limit - file.name.toUtf8().size() - file.path.toUtf8().size() - kRowOverhead;
}

void LookAheadWalk::fill(bool worker_free)
{
    while (keep_going_) {
        if (!waiting_) {
            if (walked_all_)
                return;
            std::optional<WalkStep> step = walk_.next();
            if (!step) {
                walked_all_ = true;
                return;
            }
            const bool read =
                step->kind == WalkStep::Kind::File && step->exact_name && (!wanted_ || wanted_(*step));
            const FileType type = read ? file_type(step->name) : FileType{};
            waiting_ = Step{std::move(*step), type, false};
        }
        // A file is charged its text as that arrives, a plain text its size
        // once it is begun (the pool begins it only where that fits): so the
        // walk goes on past plain texts to the documents, which take longer.
        // A file larger than the whole budget is charged its size at once.
        const bool read = waiting_->type.reading != FileType::Reading::None;
        const qint64 size = !read                      ? 0
                            : waiting_->step.size >= 0 ? waiting_->step.size
                                                       : QFileInfo(waiting_->step.path).size();
        const qint64 upfront = size > settings_.look_ahead_bytes ? size : 0;
        const qint64 charge = step_charge(waiting_->step);
        const bool alone = worker_free && ahead_.empty() && pool_.pending() == 0;
        // Steps cost little each, but a tree of many files would fill the
        // budget with them and leave no room for texts: a quarter at most.
        if (steps_held_ + charge > settings_.look_ahead_bytes / 4 && !alone)
            return;
        // Checked and counted at once, lest a pool thread take the room.
        if (!pool_.hold_outside(steps_held_ + charge, in_hand_, upfront, alone))
            return;
        Step step = *std::exchange(waiting_, std::nullopt);
        if (read) {
            // Nothing is kept of a text that could not be stored, for its
            // length or for the memory its insertion needs.
            const qint64 storable = longest_storable_text(length_limit_, step.step);
            const qint64 affordable = insertion_memory::longest_text(available_memory());
            step.memory_bound = affordable < storable;
            pool_.submit(step.step.path, step.type, upfront, std::min(storable, affordable), size);
            step.submitted = true;
        }
        steps_held_ += charge;
        ahead_.push_back(std::move(step));
    }
}

std::optional<WalkStep> LookAheadWalk::next()
{
    if (current_ && current_->submitted)
        pool_.take(); // the caller did not want it
    current_.reset();
    in_hand_ = 0;
    // The text just stored is gone: the pool's texts may grow into its room.
    pool_.set_held_outside(steps_held_, 0);
    fill(true);
    if (ahead_.empty()) {
        // After a cancellation the caller still learns whether anything was
        // left, which it reports; that step is not extracted.
        if (waiting_) {
            current_ = std::exchange(waiting_, std::nullopt);
            return current_->step;
        }
        if (walked_all_)
            return std::nullopt;
        std::optional<WalkStep> step = walk_.next();
        if (!step) {
            walked_all_ = true;
            return std::nullopt;
        }
        current_ = Step{std::move(*step), FileType{}, false};
        return current_->step;
    }
    current_ = std::move(ahead_.front());
    ahead_.pop_front();
    steps_held_ -= step_charge(current_->step);
    return current_->step;
}

qint64 LookAheadWalk::available_memory()
{
    if (!settings_.available_memory)
        return -1;
    if (!available_read_.isValid() || available_read_.hasExpired(kAvailableMemoryMs)) {
        available_ = settings_.available_memory();
        available_read_.start();
    }
    return available_;
}

std::optional<QByteArray> LookAheadWalk::take_text(const QString &path)
{
    abandoned_ = false;
    beyond_memory_ = false;
    too_long_ = false;
    failure_ = ExtractionPool::Failure::None;
    helper_signal_ = 0;
    if (!current_ || current_->step.path != path)
        return std::nullopt; // not the file in hand: its text is not here
    const Step step = *std::exchange(current_, std::nullopt);
    if (!step.submitted) {
        // A file that is read is handed out unless a cancellation came first.
        abandoned_ = step.type.reading != FileType::Reading::None;
        return std::nullopt;
    }
    ExtractionPool::Taken taken = pool_.take();
    abandoned_ = taken.abandoned;
    beyond_memory_ = taken.too_long && step.memory_bound;
    too_long_ = taken.too_long;
    failure_ = taken.failure;
    helper_signal_ = taken.helper_signal;
    // The text stays within the budget while the caller stores it; the
    // rest of the budget is the pool's to go on with meanwhile.
    in_hand_ = taken.text ? qint64(taken.text->size()) : 0;
    pool_.set_held_outside(steps_held_, in_hand_);
    fill(false);
    return std::move(taken.text);
}

} // namespace orv
