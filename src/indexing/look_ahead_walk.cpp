// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/look_ahead_walk.h"

#include <QFileInfo>

namespace orv {

LookAheadWalk::LookAheadWalk(const QString &folder_path, const ExtractionSettings &settings,
                             const std::atomic<bool> &keep_going)
    : settings_(settings), keep_going_(keep_going), walk_(folder_path), pool_(settings, keep_going)
{}

void LookAheadWalk::fill()
{
    while (!walked_all_ && keep_going_ && ahead_.size() < size_t(std::max(1, settings_.look_ahead_steps)) &&
           pool_.bytes_held() < settings_.look_ahead_bytes) {
        std::optional<WalkStep> step = walk_.next();
        if (!step) {
            walked_all_ = true;
            break;
        }
        const bool pdf =
            step->kind == WalkStep::Kind::File && step->exact_name && text_kind(step->name) == TextKind::Pdf;
        // Charged with its size until its text is there: a PDF's text is
        // rarely larger than the file.
        if (pdf)
            pool_.submit(step->path, QFileInfo(step->path).size());
        ahead_.push_back(Step{std::move(*step), pdf});
    }
}

std::optional<WalkStep> LookAheadWalk::next()
{
    if (current_ && current_->submitted)
        pool_.take(); // the caller did not want it
    current_.reset();
    fill();
    if (ahead_.empty()) {
        // After a cancellation the caller still learns whether anything was
        // left, which it reports; that step is not extracted.
        if (walked_all_)
            return std::nullopt;
        std::optional<WalkStep> step = walk_.next();
        if (!step) {
            walked_all_ = true;
            return std::nullopt;
        }
        ahead_.push_back(Step{std::move(*step), false});
    }
    current_ = std::move(ahead_.front());
    ahead_.pop_front();
    return current_->step;
}

std::optional<QString> LookAheadWalk::take_text()
{
    const std::optional<Step> step = std::exchange(current_, std::nullopt);
    if (!step || step->step.kind != WalkStep::Kind::File || !step->step.exact_name)
        return std::nullopt;
    if (step->submitted)
        return pool_.take();
    if (text_kind(step->step.name) == TextKind::PlainText)
        return read_plain_text(step->step.path);
    return std::nullopt;
}

} // namespace orv
