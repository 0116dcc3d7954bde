// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/tree_watch.h"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace orv::watch {

std::string join(const std::string &directory, const std::string &name)
{
    if (directory.ends_with('/'))
        return directory + name;
    return directory + '/' + name;
}

bool in_tree(const std::string &path, const std::string &folder)
{
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

bool TreeWatch::add_folder(const std::string &folder)
{
    roots.insert(folder);
    unwatched.erase(folder);
    gone.erase(folder);
    struct stat st = {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        gone.insert(folder);
        return false;
    }
    if (!watch_tree(folder)) {
        unwatched.insert(folder);
        return false;
    }
    return true;
}

void TreeWatch::remove_folder(const std::string &folder)
{
    roots.erase(folder);
    unwatched.erase(folder);
    gone.erase(folder);
    // A folder inside another registered one keeps its watches for that one.
    for (const std::string &other : roots) {
        if (in_tree(folder, other))
            return;
    }
    watch.remove_tree(folder);
    // Folders registered inside this one keep theirs.
    for (const std::string &other : roots) {
        if (in_tree(other, folder))
            watch_tree(other);
    }
}

bool TreeWatch::watch_tree(const std::string &directory)
{
    // The watch goes on before the listing, so that nothing made meanwhile
    // slips between the two.
    switch (watch.add(directory)) {
    case AddResult::Added:
        break;
    case AddResult::LimitReached:
        limit_hit = true;
        return false;
    case AddResult::Failed:
        // Gone or unreadable meanwhile: the walk finds nothing there either.
        // Any other failure (a file system without file handles or watches)
        // leaves the folder to be checked by other means.
        return watch.last_error() == ENOENT || watch.last_error() == ENOTDIR || watch.last_error() == EACCES;
    }
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir)
        return true;
    std::vector<std::string> subdirectories;
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st = {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode))
                type = DT_DIR;
        }
        if (type == DT_DIR)
            subdirectories.push_back(join(directory, name));
    }
    dir.reset();
    bool all = true;
    for (const std::string &subdirectory : subdirectories) {
        if (!watch_tree(subdirectory)) {
            all = false;
            if (limit_hit)
                break; // no further watch would be given
        }
    }
    return all;
}

std::vector<std::string> TreeWatch::folders_of(const std::string &directory) const
{
    std::vector<std::string> found;
    for (const std::string &folder : roots) {
        if (in_tree(directory, folder))
            found.push_back(folder);
    }
    return found;
}

void TreeWatch::add_change(std::vector<Change> &changes, const std::string &directory, bool subtree) const
{
    for (const std::string &folder : folders_of(directory))
        changes.push_back({folder, directory, subtree});
}

void TreeWatch::mark_unwatched(const std::string &directory)
{
    for (const std::string &folder : folders_of(directory))
        unwatched.insert(folder);
}

std::vector<Change> TreeWatch::handle(const std::vector<Event> &events)
{
    std::vector<Change> changes;
    for (const Event &event : events) {
        switch (event.kind) {
        case Event::Kind::Changed:
            add_change(changes, event.directory, false);
            break;
        case Event::Kind::DirectoryAdded: {
            const std::string path = join(event.directory, event.name);
            if (!watch_tree(path))
                mark_unwatched(path);
            // Files may have come into it before its watch did.
            add_change(changes, path, true);
            break;
        }
        case Event::Kind::DirectoryGone: {
            const std::string path = join(event.directory, event.name);
            watch.remove_tree(path);
            add_change(changes, path, true);
            break;
        }
        case Event::Kind::SelfGone:
            if (roots.count(event.directory)) {
                watch.remove_tree(event.directory);
                gone.insert(event.directory);
                add_change(changes, event.directory, true);
            } else {
                // Its parent reports it gone too; what is below goes with it.
                watch.remove_tree(event.directory);
            }
            break;
        case Event::Kind::Overflow:
            for (const std::string &folder : roots)
                changes.push_back({folder, folder, true});
            break;
        }
    }
    return changes;
}

} // namespace orv::watch
