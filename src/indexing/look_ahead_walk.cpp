// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/look_ahead_walk.h"

#include <QFileInfo>

#include <new>
#include <utility>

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
        const FileType type =
            step->kind == WalkStep::Kind::File && step->exact_name ? file_type(step->name) : FileType{};
        const bool helper = type.reading == FileType::Reading::Helper;
        // Charged with its size until its text is there: a document's text is
        // rarely larger than the file.
        if (helper)
            pool_.submit(step->path, type.format, QFileInfo(step->path).size());
        ahead_.push_back(Step{std::move(*step), helper});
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

std::optional<QByteArray> LookAheadWalk::take_text(const QString &path)
{
    abandoned_ = false;
    if (!current_ || current_->step.path != path)
        return std::nullopt; // not the file in hand: its text is not here
    const Step step = *std::exchange(current_, std::nullopt);
    if (step.step.kind != WalkStep::Kind::File || !step.step.exact_name)
        return std::nullopt;
    if (step.submitted) {
        ExtractionPool::Taken taken = pool_.take();
        abandoned_ = taken.abandoned;
        return std::move(taken.text);
    }
    if (file_type(step.step.name).reading != FileType::Reading::PlainText)
        return std::nullopt;
    std::optional<QString> text = read_plain_text(step.step.path);
    if (!text)
        return std::nullopt;
    try {
        // The decoded text goes as soon as its UTF-8 form is there.
        QByteArray utf8 = std::exchange(*text, QString()).toUtf8();
        return utf8;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

} // namespace orv
