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
        bool submitted = false;
        if (step->kind == WalkStep::Kind::File && step->exact_name) {
            const TextKind kind = text_kind(step->name);
            if (kind != TextKind::None) {
                // A plain-text file becomes UTF-16 of at most twice its size;
                // a PDF's text is rarely larger than the file.
                const qint64 size = QFileInfo(step->path).size();
                pool_.submit(step->path, kind, kind == TextKind::PlainText ? 2 * size : size);
                submitted = true;
            }
        }
        ahead_.push_back(Step{std::move(*step), submitted});
    }
}

std::optional<WalkStep> LookAheadWalk::next()
{
    if (std::exchange(current_submitted_, false))
        pool_.take(); // the caller did not want it
    fill();
    if (ahead_.empty()) {
        // After a cancellation the caller still learns whether anything was
        // left, which it reports; that step is not extracted.
        if (walked_all_)
            return std::nullopt;
        std::optional<WalkStep> step = walk_.next();
        if (!step)
            walked_all_ = true;
        return step;
    }
    Step step = std::move(ahead_.front());
    ahead_.pop_front();
    current_submitted_ = step.submitted;
    return std::move(step.step);
}

std::optional<QString> LookAheadWalk::take_text()
{
    if (!std::exchange(current_submitted_, false))
        return std::nullopt;
    return pool_.take();
}

} // namespace orv
