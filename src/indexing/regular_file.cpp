// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/regular_file.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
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

FileDescriptor open_regular_file_descriptor(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    // Should the name have been replaced by a FIFO since stat(), O_NONBLOCK
    // makes open() return at once instead of waiting for a writer; fstat()
    // then refuses it. On a regular file O_NONBLOCK changes nothing.
    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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
