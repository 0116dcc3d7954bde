// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "indexing/extraction_pool.h"
#include "indexing/extraction_settings.h"
#include "indexing/text_extraction.h"
#include "indexing/tree_walk.h"

#include <QElapsedTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>

namespace orv {

// The walk of a folder's tree with the extraction of its files running
// ahead: the walk goes on, and hands every file that is read (file_type()) to
// an ExtractionPool, as far as the look-ahead's memory budget allows
// (ExtractionSettings::look_ahead_bytes), so that the pool extracts the next
// files while the caller stores the current one. The steps come in walk order
// all the same, and each file's text is taken in that order.
//
// Once `keep_going` is false nothing more is walked or handed out for
// extraction, and a file being extracted is abandoned, the one in hand too;
// what is ahead is discarded with the object. Belongs to one thread.
class LookAheadWalk
{
public:
    // SQLite's default length limit: no longer value can be stored.
    static constexpr qint64 kDefaultLengthLimit = 1'000'000'000;

    // `length_limit` is the longest value the database stores (SQLite's
    // SQLITE_LIMIT_LENGTH on the connection that stores the texts); a text
    // that could not be stored is not extracted beyond that length.
    LookAheadWalk(const QString &folder_path, const ExtractionSettings &settings,
                  const std::atomic<bool> &keep_going, qint64 length_limit = kDefaultLengthLimit);
    // The walks of `roots` one after the other (see TreeWalk), files that
    // `wanted` turns down not being read at all: their steps come as any
    // other's, and take_text() gives nothing for them. Without `wanted`
    // every file is read.
    LookAheadWalk(const QStringList &roots, const ExtractionSettings &settings,
                  const std::atomic<bool> &keep_going, qint64 length_limit,
                  std::function<bool(const WalkStep &)> wanted);

    // The next step, or nothing when the walk is complete.
    std::optional<WalkStep> next();
    // The text (UTF-8) of the file at `path`, which is the file next()
    // returned last, waiting for it if need be: nothing for unsupported
    // types, inexact names, unreadable files and texts too long to store,
    // and for any other path. Once per file.
    std::optional<QByteArray> take_text(const QString &path);
    // Whether the text taken last was given up by a cancellation before it
    // was complete, so that the file was not handled to its end.
    bool text_abandoned() const { return abandoned_; }
    // The directories walked so far that could not be listed (see TreeWalk).
    const QStringList &unlisted_directories() const { return walk_.unlisted(); }
    // Whether the text taken last was not kept because it grew longer than
    // memory would allow to store (insertion_memory::longest_text() when it
    // was handed out).
    bool text_beyond_memory() const { return beyond_memory_; }
    // Why the file taken last gave no text, where its helper or its length
    // tell: longer than a row holds, its helper ended, or timed out.
    bool text_too_long() const { return too_long_; }
    bool helper_died() const { return helper_died_; }
    bool helper_timed_out() const { return timed_out_; }

    // The longest text of `file` that a row can hold, the file's name and
    // path being stored beside it, when SQLite stores no value (and so no
    // row) longer than `length_limit` bytes.
    static qint64 longest_storable_text(qint64 length_limit, const WalkStep &file);

    // What the look-ahead holds: the charges of the files handed out and
    // not taken, and what its steps cost. (The budget also counts the text
    // taken last, until the next step is asked for.)
    qint64 bytes_held() const { return pool_.bytes_held() + steps_held_; }
    ExtractionPool::Stats stats() const { return pool_.stats(); }
    ExtractionPool::HelperProblem helper_problem() const { return pool_.helper_problem(); }

private:
    struct Step
    {
        WalkStep step;
        FileType type;
        bool submitted;            // given to the pool
        bool memory_bound = false; // its longest text was set by the memory, not the length limit
    };

    // Walks on while the budget has room. `worker_free`: the caller holds no
    // text, so that a file larger than the whole budget may be handed out
    // when nothing else is held either.
    void fill(bool worker_free);
    // What the system can give, read at most every few milliseconds: every
    // file handed out is limited by it.
    qint64 available_memory();

    const ExtractionSettings settings_;
    const std::atomic<bool> &keep_going_;
    const qint64 length_limit_;
    TreeWalk walk_;
    const std::function<bool(const WalkStep &)> wanted_;
    bool walked_all_ = false;
    std::optional<Step> waiting_; // walked, but no room for it yet
    std::deque<Step> ahead_;
    qint64 steps_held_ = 0;       // what the steps in ahead_ cost to hold
    qint64 in_hand_ = 0;          // the size of the text taken last, while the caller stores it
    std::optional<Step> current_; // the step next() returned last, until its text is taken
    bool abandoned_ = false;
    bool beyond_memory_ = false;
    bool too_long_ = false;
    bool helper_died_ = false;
    bool timed_out_ = false;
    qint64 available_ = -1;
    QElapsedTimer available_read_; // when available_ was read
    ExtractionPool pool_;
};

} // namespace orv
