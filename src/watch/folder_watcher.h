// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "watch/directory_watch.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>

namespace orv::watch {

class WatchWorker;

// The program's watch over its registered folders. The watches and their
// events live on a thread of its own, which sleeps in the kernel while
// nothing changes: no timer runs then, unless a folder could not be watched
// (it is checked every `rescan` interval) or is unreachable (its path is
// looked at every `poll` interval until it is there again).
//
// Changes are told as checks, one batch per folder: the directories whose
// files changed (each to be checked with its tree), once a directory has
// been quiet for `quiet` (a file being written is read when its writer is
// done), or has waited `longest` while changes go on in it; directories all
// but quiet then go with it.
//
// Created and used on the user-interface thread; its signals arrive there.
class FolderWatcher : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        std::chrono::milliseconds quiet{1000};
        std::chrono::milliseconds longest{10000};
        std::chrono::milliseconds rescan{5 * 60 * 1000};
        std::chrono::milliseconds poll{10000};
    };

    // The backend and a limit of watches as the environment asks
    // (ORV_WATCH_BACKEND, ORV_WATCH_LIMIT), else the kernel's best.
    explicit FolderWatcher(QObject *parent = nullptr);
    FolderWatcher(const DirectoryWatch::Options &options, const Timing &timing, QObject *parent = nullptr);
    // Stops the watch thread and drops every watch.
    ~FolderWatcher() override;

    // Watches these folders from now on and drops the others. With
    // `check_new`, each folder new to the watch is then checked once as a
    // whole: at start-up that finds what changed while the program was
    // closed.
    void set_folders(const QStringList &folders, bool check_new);
    // A run found the folder unreachable: it is looked for every `poll`
    // interval, and checked as a whole when it is there again.
    void watch_for_return(const QString &folder);
    // A run reached the folder: it is no longer looked for, and its tree is
    // watched again where its watches went with it.
    void folder_reached(const QString &folder);

    // The backend in use ("fanotify", "inotify"), or empty when none could
    // be opened; for the benchmarks and the tests.
    QString backend_name() const;

signals:
    // Check these directories of the folder, each with its tree; none: the
    // whole folder.
    void check_requested(const QString &folder, const QStringList &directories);
    // The system's limit of watches was reached: these folders are checked
    // every `rescan` interval instead. Once per watcher.
    void limit_reached(const QStringList &folders);
    // Every folder of the latest set_folders is watched (or found not to
    // be); for the tests and the benchmarks.
    void folders_watched(int directories);

private:
    QThread thread;
    WatchWorker *worker = nullptr;
};

// Options from ORV_WATCH_BACKEND ("inotify", "fanotify") and ORV_WATCH_LIMIT
// (a number of directories).
DirectoryWatch::Options options_from_environment();

} // namespace orv::watch
