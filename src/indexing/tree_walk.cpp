// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/tree_walk.h"

#include "store/folder_rule.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace orv {

TreeWalk::TreeWalk(const QString &folder_path) : start_(folder_path) {}

QString join_path(const QString &directory, const QString &name)
{
    // The same prefix by which a folder's documents are found again.
    return folder_document_prefix(directory) + name;
}

void TreeWalk::list(Level &level)
{
    level.listed = true;
    // QDirIterator hands out entries in the order the file system lists them
    // (QDir would sort them). System takes in FIFOs, sockets, devices and
    // dangling links, Hidden the dot files.
    QDirIterator it(level.path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        // isDir() follows links; a link (or Windows junction) to a directory
        // is passed over, a link to anything else is a file.
        const bool link = info.isSymbolicLink() || info.isJunction();
        if (info.isDir()) {
            if (!link)
                level.directories.append(info.fileName());
        } else {
            level.files.append(info.fileName());
        }
    }
}

std::optional<WalkStep> TreeWalk::next()
{
    if (start_) {
        const QString path = *std::exchange(start_, std::nullopt);
        stack_.emplace_back(path);
        return WalkStep{WalkStep::Kind::Directory, path, path};
    }
    while (!stack_.empty()) {
        Level &level = stack_.back();
        if (!level.listed)
            list(level);
        if (level.next_file < level.files.size()) {
            const QString &name = level.files[level.next_file++];
            return WalkStep{WalkStep::Kind::File, name, join_path(level.path, name)};
        }
        if (!level.files.isEmpty()) {
            // Not needed while the subtrees below are walked.
            level.files = QStringList();
            level.next_file = 0;
        }
        if (level.next_directory < level.directories.size()) {
            const QString name = level.directories[level.next_directory++];
            const QString path = join_path(level.path, name);
            stack_.emplace_back(path); // invalidates `level`
            return WalkStep{WalkStep::Kind::Directory, name, path};
        }
        stack_.pop_back();
    }
    return std::nullopt;
}

} // namespace orv
