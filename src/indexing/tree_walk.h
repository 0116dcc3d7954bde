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

    // The next step, or nothing when the walk is complete.
    std::optional<WalkStep> next();

private:
    struct File
    {
        QString name;
        bool exact_name;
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

    std::optional<QString> start_;
    std::vector<Level> stack_;
};

// The path of `name` inside the directory `directory`.
QString join_path(const QString &directory, const QString &name);

} // namespace orv
