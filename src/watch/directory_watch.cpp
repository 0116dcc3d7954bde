// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/directory_watch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace orv::watch {

namespace {

// Everything a walk of the directory would notice. FAN_MODIFY and IN_MODIFY
// keep a file that is being written from counting as quiet.
constexpr uint64_t kFanotifyMask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_MODIFY |
                                   FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_DELETE_SELF | FAN_MOVE_SELF |
                                   FAN_ONDIR | FAN_EVENT_ON_CHILD;
// The last three flags are no events: IN_ONLYDIR makes adding anything but a directory fail,
// IN_DONT_FOLLOW refuses to go through a symbolic link, and IN_EXCL_UNLINK ends the events of
// entries that were unlinked but are still open.
constexpr uint32_t kInotifyMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                  IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                  IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Returns -1 with errno set on failure. FAN_NONBLOCK lets read() stop at an empty queue;
// FAN_REPORT_DFID_NAME makes events carry the directory's handle and the entry's name instead of
// an open descriptor.
int open_fanotify()
{
    return fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME,
                         O_RDONLY | O_LARGEFILE | O_CLOEXEC);
}

// The file system id and handle of `path`, as fanotify's events carry them.
std::optional<std::string> fanotify_key(const std::string &path)
{
    struct statfs fs = {};
    if (statfs(path.c_str(), &fs) != 0)
        return std::nullopt;
    alignas(file_handle) char storage[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto *handle = reinterpret_cast<file_handle *>(storage);
    // On input the room for the handle, on output its real length, which the key uses below.
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    // With flags 0 a symbolic link is not followed, in step with FAN_MARK_DONT_FOLLOW in add().
    if (name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mount_id, 0) != 0)
        return std::nullopt;
    // Raw bytes in the order file system id, handle type, handle. read_fanotify() builds its key
    // in the same order; a change to one alone would make every lookup fail.
    std::string key(reinterpret_cast<const char *>(&fs.f_fsid), sizeof(fs.f_fsid));
    key.append(reinterpret_cast<const char *>(&handle->handle_type), sizeof(handle->handle_type));
    key.append(reinterpret_cast<const char *>(handle->f_handle), handle->handle_bytes);
    return key;
}

// True only for paths strictly below the directory. "/a/bc" is not inside "/a/b", as the character
// after the prefix is "c" and not a slash; a directory such as "/" already ends with the slash.
bool is_inside(const std::string &path, const std::string &directory)
{
    if (path.size() <= directory.size() || path.compare(0, directory.size(), directory) != 0)
        return false;
    return directory.ends_with('/') || path[directory.size()] == '/';
}

} // namespace

Backend choose_backend(std::optional<Backend> forced, int fanotify_errno)
{
    if (forced)
        return *forced;
    return fanotify_errno == 0 ? Backend::Fanotify : Backend::Inotify;
}

// The comparison is exact: an unset variable or another spelling, such as "Inotify", gives nothing
// and leaves the choice open.
std::optional<Backend> backend_from_environment()
{
    const char *value = std::getenv("ORV_WATCH_BACKEND");
    if (!value)
        return std::nullopt;
    if (std::strcmp(value, "inotify") == 0)
        return Backend::Inotify;
    if (std::strcmp(value, "fanotify") == 0)
        return Backend::Fanotify;
    return std::nullopt;
}

DirectoryWatch::DirectoryWatch(const Options &options) : limit_(options.limit)
{
    int fan = -1;
    int fan_errno = 0;
    // An empty option differs from Inotify too, so fanotify is tried unless inotify was asked for.
    if (options.backend != Backend::Inotify) {
        fan = open_fanotify();
        fan_errno = fan < 0 ? errno : 0;
    }
    // When fanotify was not tried, fan is -1 and fan_errno is 0; EPERM stands in so that this 0
    // does not read as success.
    backend_ = choose_backend(options.backend, fan < 0 && fan_errno == 0 ? EPERM : fan_errno);
    if (backend_ == Backend::Fanotify) {
        // Reached only when fanotify was forced; without a forced backend a failed open has
        // already led to inotify.
        if (fan < 0)
            throw std::system_error(fan_errno, std::generic_category(), "fanotify_init");
        fd_ = fan;
        return;
    }
    if (fan >= 0)
        ::close(fan);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
}

DirectoryWatch::~DirectoryWatch()
{
    // Closing the descriptor drops every watch and mark with it.
    if (fd_ >= 0)
        ::close(fd_);
}

AddResult DirectoryWatch::add(const std::string &directory)
{
    // A directory already watched may be added again at the limit, since it takes no new place.
    // ENOSPC makes the limit from the options look like the kernel's own.
    if (by_path_.size() >= limit_ && !contains(directory)) {
        last_error_ = ENOSPC;
        return AddResult::LimitReached;
    }
    std::string key;
    if (backend_ == Backend::Fanotify) {
        if (fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_ONLYDIR | FAN_MARK_DONT_FOLLOW, kFanotifyMask,
                          AT_FDCWD, directory.c_str()) != 0) {
            last_error_ = errno;
            return last_error_ == ENOSPC ? AddResult::LimitReached : AddResult::Failed;
        }
        // The mark is on the inode; the handle names it in events.
        auto found = fanotify_key(directory);
        if (!found) {
            // Saved before the next system call can overwrite errno. The mark is then taken back,
            // because without a key its events could not be matched to a path.
            last_error_ = errno;
            fanotify_mark(fd_, FAN_MARK_REMOVE | FAN_MARK_ONLYDIR | FAN_MARK_DONT_FOLLOW, kFanotifyMask,
                          AT_FDCWD, directory.c_str());
            return AddResult::Failed;
        }
        key = std::move(*found);
    } else {
        // For an inode that is already watched the kernel returns the same descriptor, which is
        // how a moved directory is recognised below.
        const int wd = inotify_add_watch(fd_, directory.c_str(), kInotifyMask);
        if (wd < 0) {
            last_error_ = errno;
            return last_error_ == ENOSPC ? AddResult::LimitReached : AddResult::Failed;
        }
        key = std::to_string(wd);
    }
    // The same inode under a new path (a directory moved inside the tree)
    // answers to the new path from now on.
    if (auto old = by_key_.find(key); old != by_key_.end() && old->second != directory)
        by_path_.erase(old->second);
    // The reverse case: the path now belongs to another inode. If "/t/a" had descriptor 3 and was
    // made anew with 7, key "3" goes, so late events of the old directory are not reported under
    // this path.
    if (auto old = by_path_.find(directory); old != by_path_.end() && old->second != key)
        by_key_.erase(old->second);
    // Both maps are written together and stay exact inverses: one key for each path and one path
    // for each key.
    by_path_[directory] = key;
    by_key_[key] = directory;
    return AddResult::Added;
}

void DirectoryWatch::remove_tree(const std::string &directory)
{
    // Collected first, because forget() erases from the map that the loop walks.
    std::vector<std::string> gone;
    for (auto it = by_path_.lower_bound(directory); it != by_path_.end(); ++it) {
        if (it->first != directory && !is_inside(it->first, directory))
            break;
        gone.push_back(it->first);
    }
    for (const std::string &path : gone) {
        // A reference into the map entry, valid only until forget() erases it, so the kernel call
        // has to come first.
        const std::string &key = by_path_[path];
        if (backend_ == Backend::Inotify) {
            inotify_rm_watch(fd_, std::atoi(key.c_str()));
        } else {
            // A directory deleted took its mark with it; one moved away keeps
            // it until it is deleted, as the mark can only be reached by a
            // path (or by a handle, which needs privileges).
            fanotify_mark(fd_, FAN_MARK_REMOVE | FAN_MARK_ONLYDIR | FAN_MARK_DONT_FOLLOW, kFanotifyMask,
                          AT_FDCWD, path.c_str());
        }
        // Dropping the key also silences what is still queued for the directory, such as the
        // IN_IGNORED that follows inotify_rm_watch().
        forget(path);
    }
}

// Changes only the two maps, not the kernel's watch. An unknown path does nothing.
void DirectoryWatch::forget(const std::string &directory)
{
    auto it = by_path_.find(directory);
    if (it == by_path_.end())
        return;
    // The key lives in the by_path_ entry, so that entry must be erased last.
    by_key_.erase(it->second);
    by_path_.erase(it);
}

std::vector<Event> DirectoryWatch::read()
{
    std::vector<Event> events;
    // The kernel hands over whole records only, so the buffer must hold at least one with its
    // name.
    alignas(8) char buffer[64 * 1024];
    for (;;) {
        const long length = ::read(fd_, buffer, sizeof buffer);
        // The descriptor does not block, so an empty queue ends the loop with an error result, as
        // any other error does.
        if (length <= 0)
            break;
        if (backend_ == Backend::Fanotify)
            read_fanotify(buffer, length, events);
        else
            read_inotify(buffer, length, events);
    }
    return events;
}

void DirectoryWatch::read_fanotify(const char *buffer, long length, std::vector<Event> &events)
{
    // Records follow each other without padding (a name makes a record any
    // length), so every header is copied out rather than cast in place.
    for (long offset = 0; offset + static_cast<long>(sizeof(fanotify_event_metadata)) <= length;) {
        fanotify_event_metadata meta;
        std::memcpy(&meta, buffer + offset, sizeof meta);
        // A length shorter than the header could keep the loop in place, and one beyond the data
        // would read past what was received.
        if (meta.event_len < sizeof meta || offset + static_cast<long>(meta.event_len) > length)
            break;
        const char *record = buffer + offset;
        // Advanced before the checks, so that each continue below goes on to the next record.
        offset += meta.event_len;
        if (meta.vers != FANOTIFY_METADATA_VERSION)
            continue;
        if (meta.mask & FAN_Q_OVERFLOW) {
            events.push_back({Event::Kind::Overflow, {}, {}});
            continue;
        }
        // The information records start after the metadata and are chained by their own length; a
        // length of 0 would never advance.
        for (std::size_t at = meta.metadata_len; at + sizeof(fanotify_event_info_fid) <= meta.event_len;) {
            fanotify_event_info_fid fid;
            std::memcpy(&fid, record + at, sizeof fid);
            if (fid.hdr.len == 0 || at + fid.hdr.len > meta.event_len)
                break;
            const std::size_t record_end = at + fid.hdr.len;
            const auto type = fid.hdr.info_type;
            if (type != FAN_EVENT_INFO_TYPE_DFID_NAME && type != FAN_EVENT_INFO_TYPE_DFID &&
                type != FAN_EVENT_INFO_TYPE_FID) {
                at = record_end;
                continue;
            }
            // A struct file_handle: its byte count, its type, the handle.
            const std::size_t handle_at = at + sizeof fid;
            file_handle handle;
            if (handle_at + sizeof handle > record_end)
                break;
            std::memcpy(&handle, record + handle_at, sizeof handle);
            const std::size_t bytes_at = handle_at + sizeof handle;
            if (bytes_at + handle.handle_bytes > record_end)
                break;
            std::string key(reinterpret_cast<const char *>(&fid.fsid), sizeof(fid.fsid));
            key.append(reinterpret_cast<const char *>(&handle.handle_type), sizeof(handle.handle_type));
            key.append(record + bytes_at, handle.handle_bytes);
            const bool named = type == FAN_EVENT_INFO_TYPE_DFID_NAME;
            std::string name;
            // The name follows the handle and ends with a zero; strnlen keeps to the record if
            // there is none. With at = 24 and a handle of 8 bytes, the handle's header is at 36,
            // its bytes at 44 and the name at 52; a record length of 32 ends at 56, which leaves 4
            // bytes for "abc" and its zero.
            if (named) {
                const char *name_start = record + bytes_at + handle.handle_bytes;
                name.assign(name_start, strnlen(name_start, record_end - (bytes_at + handle.handle_bytes)));
            }
            decode_fanotify(meta.mask, key, named, name, events);
            break; // one record names the object
        }
    }
}

void DirectoryWatch::decode_fanotify(uint64_t mask, const std::string &key, bool named,
                                     const std::string &name, std::vector<Event> &events)
{
    // Events can still arrive for a directory that was forgotten, for instance one moved away that
    // keeps its mark; they end here.
    auto found = by_key_.find(key);
    if (found == by_key_.end())
        return;
    // A copy, because forget() erases the entry that found points to.
    const std::string directory = found->second;
    const bool on_dir = mask & FAN_ONDIR;
    // An event on the directory itself names it ".".
    const bool self = !named || name == ".";
    if (mask & (FAN_DELETE_SELF | FAN_MOVE_SELF)) {
        if (self) {
            // Forgotten at the first such event, so a deletion after a move finds no key and
            // SelfGone is not reported twice.
            forget(directory);
            events.push_back({Event::Kind::SelfGone, directory, {}});
        }
    } else if (self) {
        // Its own attributes: nothing a walk would see.
    } else if (on_dir && (mask & (FAN_CREATE | FAN_MOVED_TO))) {
        events.push_back({Event::Kind::DirectoryAdded, directory, name});
    } else if (on_dir && (mask & (FAN_DELETE | FAN_MOVED_FROM))) {
        events.push_back({Event::Kind::DirectoryGone, directory, name});
    } else if (!on_dir) {
        // Other events of a subdirectory, such as a change of its attributes, match no case and
        // are dropped.
        events.push_back({Event::Kind::Changed, directory, name});
    }
}

void DirectoryWatch::read_inotify(const char *buffer, long length, std::vector<Event> &events)
{
    for (long offset = 0; offset + static_cast<long>(sizeof(inotify_event)) <= length;) {
        inotify_event event;
        std::memcpy(&event, buffer + offset, sizeof event);
        const char *name_start = buffer + offset + sizeof(inotify_event);
        // event.len counts the name with its padding zeros: a 16-byte header and len 16 advance by
        // 32, even when the name is only "abc".
        offset += static_cast<long>(sizeof(inotify_event) + event.len);
        // Tested before the lookup, as an overflow belongs to no watch and has the descriptor -1.
        if (event.mask & IN_Q_OVERFLOW) {
            events.push_back({Event::Kind::Overflow, {}, {}});
            continue;
        }
        auto found = by_key_.find(std::to_string(event.wd));
        if (found == by_key_.end())
            continue;
        const std::string directory = found->second;
        // Without a name the event concerns the watched directory itself. Otherwise the string
        // ends at the first zero, which leaves out the padding.
        const std::string name = event.len ? std::string(name_start) : std::string();
        const bool on_dir = event.mask & IN_ISDIR;
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
            // A watch follows its inode to the new place, so after a move it has to be removed by
            // hand; after a deletion the kernel drops it.
            if (event.mask & IN_MOVE_SELF)
                inotify_rm_watch(fd_, event.wd);
            // IN_IGNORED follows the others; the first one reports.
            if (contains(directory) && by_path_[directory] == found->first) {
                // Erases the entry behind found, so only the copied path may be used from here on.
                forget(directory);
                events.push_back({Event::Kind::SelfGone, directory, {}});
            }
        } else if (on_dir && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
            events.push_back({Event::Kind::DirectoryAdded, directory, name});
        } else if (on_dir && (event.mask & (IN_DELETE | IN_MOVED_FROM))) {
            events.push_back({Event::Kind::DirectoryGone, directory, name});
        } else if (!on_dir && !name.empty()) {
            events.push_back({Event::Kind::Changed, directory, name});
        }
    }
}

} // namespace orv::watch
