// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace orv {

// One step of a walk: a directory reached, or a file to handle.
struct WalkStep
{
    enum class Kind { Directory, File };
    Kind kind;
    QString name; // the entry's own name; for the starting folder its path
    QString path; // the parent's path joined with name
    // False for a file whose name on disk has no exact text form (bytes that
    // are not valid in the file system's encoding): `name` is then shown with
    // replacement characters, and `path` names no file, or another one. Such
    // a file must be neither read nor stored.
    bool exact_name = true;
    // For a file, what the walk found of it (a link followed): its size
    // (-1 when it could not be looked at: gone meanwhile, a dangling link),
    // its modification time in nanoseconds since the epoch, and whether it
    // is a regular file rather than a FIFO, socket or device.
    qint64 size = -1;
    qint64 mtime_ns = 0;
    bool regular = false;
};

// The walk of a folder's tree, one step at a time, in indexing order:
// top-down and depth-first; each directory is announced, then its files, then
// each subdirectory with its whole subtree. Entries come in the order the file
// system lists them, hidden ones included. "Files" are all entries that are
// not directories (FIFOs, devices and dangling links too: whoever handles
// them decides); a symbolic link to a directory is neither entered nor
// returned. A directory that cannot be listed yields no entries, and so does
// one whose name has no exact text form, as its path cannot be written down.
//
// Paths begin with the folder path exactly as given and join components with
// the platform separator, never doubling one the folder path ends with.
//
// A directory is listed when the step after its announcement is asked for, so
// a caller that stops at the announcement never lists it. Not thread-safe;
// an object may be handed between threads.
class TreeWalk
{
public:
    explicit TreeWalk(const QString &folder_path);
    // The walks of several directories one after the other, each announced
    // as the starting folder is.
    explicit TreeWalk(const QStringList &roots);

    // The next step, or nothing when the walk is complete.
    std::optional<WalkStep> next();
    // The directories so far that could not be listed for another reason
    // than that they are gone: whatever was in them is not known, rather
    // than gone.
    const QStringList &unlisted() const { return unlisted_; }

private:
    struct File
    {
        QString name;
        bool exact_name;
        qint64 size;
        qint64 mtime_ns;
        bool regular;
    };

    struct Level
    {
        explicit Level(const QString &path) : path(path) {}

        QString path;
        bool listed = false;
        std::vector<File> files;
        QStringList directories;
        size_t next_file = 0;
        qsizetype next_directory = 0;
    };

    void list(Level &level);

    QStringList roots_;
    qsizetype next_root_ = 0;
    std::vector<Level> stack_;
    QStringList unlisted_;
};

// The path of `name` inside the directory `directory`.
QString join_path(const QString &directory, const QString &name);

} // namespace orv
