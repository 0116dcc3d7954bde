// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A large text's insertion on a thread and a connection of its own, which a
// stop may interrupt or give up waiting for (IndexerThread::insert_alone).

#include "indexing/indexer_thread.h"
#include "indexing/tree_walk.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

// The insertion of one large text, on a thread and a connection of its own,
// so that a stop need not wait for it. Shared by the worker and that thread.
struct IndexerThread::AloneInsertion
{
    QString db_name;
    qint64 length_limit = 0;
    bool write_options = false;
    qint64 old_row = -1;
    orv::WalkStep file;
    QByteArray text;

    std::mutex mutex;
    std::condition_variable changed;
    sqlite3 *handle = nullptr;   // while its connection is open
    bool stop_requested = false; // stop() came
    bool heap_lowered = false;   // and lowered SQLite's heap limit for it
    bool finished = false;
    bool abandoned = false; // the worker went on without it
    std::exception_ptr error;
    int error_code = SQLITE_OK;
    qint64 row = -1;

    static void run(const std::shared_ptr<AloneInsertion> &job);
};

namespace orv {

// Lowers SQLite's hard heap limit to what it holds now, so that the
// insertion a stop interrupts fails at its next allocation (see
// IndexerThread::stop); each call is undone by the insertion's end.
void lower_heap_limit();

// Waits until the insertions of large texts that a stop gave up waiting for
// have ended, or `running` is false.
void wait_for_abandoned_insertions(const std::atomic<bool> &running);

} // namespace orv
