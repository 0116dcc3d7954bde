// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "watch/directory_watch.h"

#include <set>
#include <string>
#include <vector>

namespace orv::watch {

// A directory whose files changed, in a registered folder.
struct Change
{
    std::string folder;
    std::string directory;
    // The directory's whole tree is to be checked: it is new, gone, or
    // changes may have been lost in it.
    bool subtree = false;
};

// The watches of the registered folders' trees: one per directory, new
// directories watched as they appear, removed ones dropped. Folders and
// directories are paths as bytes; a directory belongs to every registered
// folder whose tree holds it. Symbolic links to directories are not
// followed, as the indexing walk does not enter them. Plain C++ without Qt;
// not thread-safe.
//
// A folder is "watched" when every directory of its tree has its watch.
// When the system's limit is reached (or a file system gives no watches),
// the folder is not: whoever uses this checks it by other means.
class TreeWatch
{
public:
    explicit TreeWatch(DirectoryWatch &watch) : watch(watch) {}

    // Watches the folder's tree; true when every directory could be watched.
    // A folder that cannot be listed is "gone" (see is_gone) until added again.
    bool add_folder(const std::string &folder);
    // Drops the watches of the folder's tree but those another folder needs.
    void remove_folder(const std::string &folder);
    const std::set<std::string> &folders() const { return roots; }

    bool is_watched(const std::string &folder) const
    {
        return roots.count(folder) && !unwatched.count(folder);
    }
    bool is_gone(const std::string &folder) const { return gone.count(folder) != 0; }
    // Folders not every directory of which is watched.
    const std::set<std::string> &unwatched_folders() const { return unwatched; }
    // True once a watch was refused for the limit; stays true.
    bool limit_reached() const { return limit_hit; }

    // What the events mean for the folders; new directories are watched and
    // removed ones dropped on the way. A folder whose own directory went is
    // "gone" from then on, and reported changed as a whole.
    std::vector<Change> handle(const std::vector<Event> &events);

private:
    // Watches `directory` and every directory below it; false when one
    // could not be watched.
    bool watch_tree(const std::string &directory);
    std::vector<std::string> folders_of(const std::string &directory) const;
    void add_change(std::vector<Change> &changes, const std::string &directory, bool subtree) const;
    void mark_unwatched(const std::string &directory);

    DirectoryWatch &watch;
    std::set<std::string> roots;
    std::set<std::string> unwatched;
    std::set<std::string> gone;
    bool limit_hit = false;
};

// The path of `name` in `directory`, joined as the indexing walk joins them.
std::string join(const std::string &directory, const std::string &name);
// True when `path` is `folder` or lies in its tree.
bool in_tree(const std::string &path, const std::string &folder);

} // namespace orv::watch
