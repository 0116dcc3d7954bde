// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orv::watch {

// Which kernel interface reports the changes.
enum class Backend {
    // fanotify with FAN_REPORT_DFID_NAME: one inode mark per directory,
    // events name the directory by its file handle and the entry by name.
    // Since Linux 5.13 no privilege is needed for it; the marks count
    // against fs.fanotify.max_user_marks.
    Fanotify,
    // inotify: one watch per directory, against fs.inotify.max_user_watches.
    Inotify,
};

// What happened in a watched directory, as far as a walk of it cares.
struct Event
{
    enum class Kind {
        // An entry that is not a directory was created, written, closed
        // after writing, touched, deleted or moved in or out.
        Changed,
        // A subdirectory `name` appeared (made or moved in).
        DirectoryAdded,
        // The subdirectory `name` was deleted or moved out.
        DirectoryGone,
        // The watched directory itself was deleted, moved away or its file
        // system unmounted; its watch is gone.
        SelfGone,
        // The kernel's queue overflowed: changes were lost anywhere.
        Overflow,
    };
    Kind kind;
    std::string directory; // the watched directory's path; empty for Overflow
    std::string name;      // the entry's name, for the first three kinds
};

enum class AddResult {
    Added,
    // The system's limit of watches or marks is reached (ENOSPC), or the
    // limit given in Options.
    LimitReached,
    // Anything else; `last_error()` has the errno.
    Failed,
};

// One watch per directory, never of its subtree: the caller adds each
// directory of a tree (see TreeWatch). Paths are bytes as the kernel takes
// them. Plain C++ without Qt; not thread-safe. The descriptor `fd()` becomes
// readable when events are queued; `read()` takes them without blocking.
class DirectoryWatch
{
public:
    struct Options
    {
        // Nothing: fanotify when the kernel gives it to this process,
        // inotify otherwise.
        std::optional<Backend> backend;
        // At most this many directories, as if the system's limit were
        // reached there; for tests of what follows the limit.
        std::size_t limit = std::numeric_limits<std::size_t>::max();
    };

    // Opens the kernel interface; throws std::system_error when none opens.
    explicit DirectoryWatch(const Options &options);
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch &) = delete;
    DirectoryWatch &operator=(const DirectoryWatch &) = delete;

    Backend backend() const { return backend_; }
    int fd() const { return fd_; }
    int last_error() const { return last_error_; }
    std::size_t size() const { return by_path_.size(); }
    bool contains(const std::string &directory) const { return by_path_.count(directory) != 0; }

    // Watches one directory (a symbolic link is not followed). Adding a
    // directory again, or under a new path after a move, is harmless.
    AddResult add(const std::string &directory);
    // Stops watching the directory and every watched one below it.
    void remove_tree(const std::string &directory);
    // The events queued so far, in order; nothing when none is.
    std::vector<Event> read();

private:
    void forget(const std::string &directory);
    void read_fanotify(const char *buffer, long length, std::vector<Event> &events);
    void decode_fanotify(uint64_t mask, const std::string &key, bool named, const std::string &name,
                         std::vector<Event> &events);
    void read_inotify(const char *buffer, long length, std::vector<Event> &events);

    Backend backend_;
    int fd_ = -1;
    int last_error_ = 0;
    std::size_t limit_;
    // The watched directories and their kernel identity: for inotify the
    // watch descriptor, for fanotify the file system id and file handle
    // that the events carry.
    std::map<std::string, std::string> by_path_;
    std::map<std::string, std::string> by_key_;
};

// The backend this process gets: `forced` when given, else fanotify when
// fanotify_init with FAN_REPORT_DFID_NAME succeeds, else inotify. Exposed
// for tests: `fanotify_errno` stands for fanotify_init's result (0: it
// opened). EPERM is what a kernel before 5.13 answers an unprivileged
// process, EINVAL one before 5.9 that lacks the flag, ENOSYS one without
// fanotify; all mean inotify.
Backend choose_backend(std::optional<Backend> forced, int fanotify_errno);

// The backend named by the environment variable ORV_WATCH_BACKEND
// ("inotify" or "fanotify"), if any.
std::optional<Backend> backend_from_environment();

} // namespace orv::watch
