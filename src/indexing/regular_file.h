// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QString>

#include <utility>

namespace orv {

// Opens `path` read-only when it names a regular file or a link to one. A
// FIFO, socket or device is never opened, so a reader cannot block on it or
// trigger a device's side effects. Returns false and leaves `file` closed
// otherwise.
bool open_regular_file(const QString &path, QFile &file, QIODevice::OpenMode extra_mode = {});

#ifdef Q_OS_UNIX
// An open file descriptor, closed with the object.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The same check as open_regular_file, giving the bare descriptor (read-only,
// non-blocking, close-on-exec); an empty one for anything but a regular file.
// A path longer than the kernel takes at once (PATH_MAX) is opened too.
FileDescriptor open_regular_file_descriptor(const QString &path);

// A path (in the file system's bytes) as a directory and a rest to reach
// with the *at() calls from it. A path shorter than PATH_MAX is the rest
// itself, from the current directory (AT_FDCWD); a longer one is reached a
// run of whole components at a time, each run shorter than PATH_MAX and
// looked up from the directory opened before, so that a file deep in a tree
// can be opened like any other. `valid` is false when a directory on the
// way cannot be opened.
struct PathFromDirectory
{
    FileDescriptor directory; // empty for AT_FDCWD
    QByteArray rest;
    bool valid = true;

    int at() const;
};
PathFromDirectory reach_path(const QByteArray &native);
#endif

} // namespace orv
