// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "indexing/extraction_pool.h"
#include "indexing/extraction_settings.h"
#include "indexing/text_extraction.h"
#include "indexing/tree_walk.h"

#include <atomic>
#include <deque>
#include <optional>

namespace orv {

// The walk of a folder's tree with the extraction of its documents running
// ahead: each call of next() first walks on and hands the files that a helper
// reads (file_type()) to an ExtractionPool while the look-ahead has room
// (ExtractionSettings), so that the pool extracts the next documents while
// the caller stores the current file. The steps come in walk order all the
// same, and each file's text is taken in that order; plain text is read when
// it is taken.
//
// Once `keep_going` is false nothing more is walked or handed out for
// extraction, and a document being extracted is abandoned, the one in hand
// too; what is ahead is discarded with the object. Belongs to one thread.
class LookAheadWalk
{
public:
    LookAheadWalk(const QString &folder_path, const ExtractionSettings &settings,
                  const std::atomic<bool> &keep_going);

    // The next step, or nothing when the walk is complete.
    std::optional<WalkStep> next();
    // The text (UTF-8) of the file at `path`, which is the file next()
    // returned last, waiting for it if need be: nothing for unsupported
    // types, inexact names and unreadable files, and for any other path.
    // Once per file.
    std::optional<QByteArray> take_text(const QString &path);
    // Whether the text taken last was given up by a cancellation before it
    // was complete, so that the file was not handled to its end.
    bool text_abandoned() const { return abandoned_; }

    ExtractionPool::Stats stats() const { return pool_.stats(); }
    ExtractionPool::HelperProblem helper_problem() const { return pool_.helper_problem(); }

private:
    struct Step
    {
        WalkStep step;
        bool submitted; // given to the pool
    };

    void fill();

    const ExtractionSettings settings_;
    const std::atomic<bool> &keep_going_;
    TreeWalk walk_;
    bool walked_all_ = false;
    std::deque<Step> ahead_;
    std::optional<Step> current_; // the step next() returned last, until its text is taken
    bool abandoned_ = false;
    ExtractionPool pool_;
};

} // namespace orv
