// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "indexing/extraction_pool.h"
#include "indexing/extraction_settings.h"
#include "indexing/tree_walk.h"

#include <atomic>
#include <deque>
#include <optional>

namespace orv {

// The walk of a folder's tree with the extraction of its files running
// ahead: each call of next() first walks on and hands files to an
// ExtractionPool while the look-ahead has room (ExtractionSettings), so that
// the pool extracts the next files while the caller stores the current one.
// The steps come in walk order all the same, and each file's text is taken
// in that order.
//
// Once `keep_going` is false nothing more is walked or handed out for
// extraction; what is ahead is discarded with the object. Belongs to one
// thread.
class LookAheadWalk
{
public:
    LookAheadWalk(const QString &folder_path, const ExtractionSettings &settings,
                  const std::atomic<bool> &keep_going);

    // The next step, or nothing when the walk is complete.
    std::optional<WalkStep> next();
    // The text of the file that next() returned last, waiting for it if need
    // be: nothing for unsupported types, inexact names and unreadable files.
    // Once per file.
    std::optional<QString> take_text();

    ExtractionPool::Stats stats() const { return pool_.stats(); }

private:
    struct Step
    {
        WalkStep step;
        bool submitted;
    };

    void fill();

    const ExtractionSettings settings_;
    const std::atomic<bool> &keep_going_;
    TreeWalk walk_;
    bool walked_all_ = false;
    std::deque<Step> ahead_;
    bool current_submitted_ = false; // the last step's text is in the pool, not taken
    ExtractionPool pool_;
};

} // namespace orv
