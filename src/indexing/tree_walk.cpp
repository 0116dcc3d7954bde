// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/tree_walk.h"

#include "store/folder_rule.h"
#include "store/utf8.h"

#ifdef Q_OS_LINUX
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#else
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#endif

namespace orv {

TreeWalk::TreeWalk(const QString &folder_path) : roots_{folder_path} {}

TreeWalk::TreeWalk(const QStringList &roots) : roots_(roots) {}

QString join_path(const QString &directory, const QString &name)
{
    // The same prefix by which a folder's documents are found again.
    return folder_document_prefix(directory) + name;
}

#ifdef Q_OS_LINUX

namespace {

enum class EntryType { Directory, LinkToDirectory, Other };

// What the walk learns of a file from the entry it followed.
struct FileInfo
{
    qint64 size = -1;
    qint64 mtime_ns = 0;
    bool regular = false;
};

FileInfo file_info(DIR *dir, const char *name)
{
    struct stat info
    {
    };
    if (::fstatat(::dirfd(dir), name, &info, 0) != 0)
        return {};
    return {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1'000'000'000 + qint64(info.st_mtim.tv_nsec),
            S_ISREG(info.st_mode)};
}

// What an entry of the open directory `dir` is, from readdir's type when the
// file system gives one, else from the entry itself.
EntryType entry_type(DIR *dir, const dirent &entry)
{
    unsigned char type = entry.d_type;
    struct stat info
    {
    };
    if (type == DT_UNKNOWN) {
        if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryType::Other; // gone meanwhile: whoever reads it finds out
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR)
        return EntryType::Directory;
    if (type == DT_LNK && ::fstatat(::dirfd(dir), entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode))
        return EntryType::LinkToDirectory;
    return EntryType::Other;
}

} // namespace

void TreeWalk::list(Level &level)
{
    level.listed = true;
    // readdir hands out entries in the order the file system lists them,
    // dot files, FIFOs, sockets, devices and dangling links included. It
    // also hands out names that are not valid UTF-8, which QDirIterator
    // would drop without a word.
    DIR *const dir = ::opendir(QFile::encodeName(level.path).constData());
    if (!dir) {
        // Gone, or a file now: nothing is below it. Anything else (no
        // permission, an I/O error) leaves what is below it unknown.
        if (errno != ENOENT && errno != ENOTDIR)
            unlisted_.append(level.path);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        // Not QFile::decodeName, which drops a leading U+FEFF: such a name
        // would not lead back to its file.
        const QString name = from_utf8(raw);
        // A name that is not valid UTF-8 decodes with replacement characters
        // and encodes back to other bytes.
        const bool exact = QFile::encodeName(name) == raw;
        switch (entry_type(dir, *entry)) {
        case EntryType::Directory:
            if (exact)
                level.directories.append(name);
            break;
        case EntryType::LinkToDirectory:
            break; // passed over, as a link to a directory is not entered
        case EntryType::Other: {
            const FileInfo info = file_info(dir, entry->d_name);
            level.files.push_back({name, exact, info.size, info.mtime_ns, info.regular});
            break;
        }
        }
    }
    ::closedir(dir);
}

#else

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
            const bool exists = info.exists();
            level.files.push_back({info.fileName(), true, exists ? info.size() : -1,
                                   exists ? info.lastModified().toMSecsSinceEpoch() * 1'000'000 : 0,
                                   info.isFile()});
        }
    }
}

#endif

std::optional<WalkStep> TreeWalk::next()
{
    if (stack_.empty() && next_root_ < roots_.size()) {
        const QString path = roots_[next_root_++];
        stack_.emplace_back(path);
        return WalkStep{WalkStep::Kind::Directory, path, path};
    }
    while (!stack_.empty()) {
        Level &level = stack_.back();
        if (!level.listed)
            list(level);
        if (level.next_file < level.files.size()) {
            const File &file = level.files[level.next_file++];
            WalkStep step{WalkStep::Kind::File, file.name, join_path(level.path, file.name), file.exact_name};
            step.size = file.size;
            step.mtime_ns = file.mtime_ns;
            step.regular = file.regular;
            return step;
        }
        if (!level.files.empty()) {
            // Not needed while the subtrees below are walked.
            level.files = std::vector<File>();
            level.next_file = 0;
        }
        if (level.next_directory < level.directories.size()) {
            const QString name = level.directories[level.next_directory++];
            const QString path = join_path(level.path, name);
            stack_.emplace_back(path); // invalidates `level`
            return WalkStep{WalkStep::Kind::Directory, name, path};
        }
        stack_.pop_back();
        if (stack_.empty() && next_root_ < roots_.size()) {
            const QString path = roots_[next_root_++];
            stack_.emplace_back(path);
            return WalkStep{WalkStep::Kind::Directory, path, path};
        }
    }
    return std::nullopt;
}

} // namespace orv
