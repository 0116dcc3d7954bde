// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/regular_file.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orv {

#ifdef Q_OS_UNIX

void FileDescriptor::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int PathFromDirectory::at() const
{
    return directory ? directory.get() : AT_FDCWD;
}

PathFromDirectory reach_path(const QByteArray &native)
{
    PathFromDirectory path;
    qsizetype start = 0;
    while (native.size() - start >= PATH_MAX) {
        // The longest run of whole components from `start` that the kernel
        // takes at once; a name is never longer than NAME_MAX.
        const qsizetype cut = native.lastIndexOf('/', start + PATH_MAX - 1);
        if (cut < start) {
            path.valid = false;
            return path;
        }
        if (cut == start && start > 0) {
            ++start; // an empty component ("//")
            continue;
        }
        // The root ("/" at the front) is a run of its own.
        const QByteArray run = cut == start ? QByteArray("/") : native.mid(start, cut - start);
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#ifdef O_PATH
        flags = O_PATH | O_DIRECTORY | O_CLOEXEC; // only looked up from, never read
#endif
        FileDescriptor next(::openat(path.at(), run.constData(), flags));
        if (!next) {
            path.valid = false;
            return path;
        }
        path.directory = std::move(next);
        start = cut + 1;
    }
    path.rest = native.mid(start);
    return path;
}

FileDescriptor open_regular_file_descriptor(const QString &path)
{
    const PathFromDirectory native = reach_path(QFile::encodeName(path));
    if (!native.valid)
        return {};
    struct stat info
    {
    };
    if (::fstatat(native.at(), native.rest.constData(), &info, 0) != 0 || !S_ISREG(info.st_mode))
        return {};
    // Should the name have been replaced by a FIFO since the look, O_NONBLOCK
    // makes open() return at once instead of waiting for a writer; fstat()
    // then refuses it. On a regular file O_NONBLOCK changes nothing.
    FileDescriptor fd(
        ::openat(native.at(), native.rest.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return fd;
}

bool open_regular_file(const QString &path, QFile &file, QIODevice::OpenMode extra_mode)
{
    FileDescriptor fd = open_regular_file_descriptor(path);
    if (!fd || !file.open(fd.get(), QIODevice::ReadOnly | extra_mode, QFileDevice::AutoCloseHandle))
        return false;
    fd.release(); // the file closes it now
    return true;
}

#else

bool open_regular_file(const QString &path, QFile &file, QIODevice::OpenMode extra_mode)
{
    if (!QFileInfo(path).isFile())
        return false;
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly | extra_mode);
}

#endif

} // namespace orv
