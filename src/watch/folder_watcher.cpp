// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/folder_watcher.h"

#include "store/utf8.h"
#include "watch/tree_watch.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::watch {

namespace {

using Clock = std::chrono::steady_clock;

// What a folder's path showed: whether it could be listed, and which
// directory it was (a mount changes the device).
struct Identity
{
    bool listable = false;
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const Identity &) const = default;
};

Identity identity_of(const std::string &path)
{
    Identity identity;
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return identity;
    if (DIR *dir = ::opendir(path.c_str())) {
        ::closedir(dir);
        identity.listable = true;
    }
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    return identity;
}

} // namespace

DirectoryWatch::Options options_from_environment()
{
    DirectoryWatch::Options options;
    options.backend = backend_from_environment();
    if (const char *limit = std::getenv("ORV_WATCH_LIMIT"))
        options.limit = std::strtoull(limit, nullptr, 10);
    return options;
}

// Lives on the watch thread: everything but the front's signals.
class WatchWorker : public QObject
{
public:
    WatchWorker(FolderWatcher *front, const DirectoryWatch::Options &options,
                const FolderWatcher::Timing &timing)
        : front(front), options(options), timing(timing)
    {}

    void start();
    void shutdown();
    void set_folders(const QStringList &folders, bool check_new);
    void watch_for_return(const QString &folder);
    void folder_reached(const QString &folder);

    QString backend; // written before the front returns from its constructor

private:
    struct PendingDirectory
    {
        Clock::time_point first;
        Clock::time_point last;
    };
    struct PendingFolder
    {
        std::map<std::string, PendingDirectory> directories;
    };

    void read_events();
    void record(const Change &change, Clock::time_point now);
    void send_due();
    void schedule();
    void rescan_unwatched();
    void poll_away();
    void mounts_changed();
    void folder_away(const std::string &folder);
    void watch_folder(const std::string &folder);
    void say_limit();
    void update_timers();
    void check(const std::string &folder, const std::vector<std::string> &directories);
    // Emits the front's signal on the front's thread, so that every
    // receiver, direct ones too, runs there.
    template <typename Signal, typename... Args> void tell(Signal signal, const Args &...args)
    {
        QMetaObject::invokeMethod(front, [front = front, signal, args...] { (front->*signal)(args...); });
    }

    FolderWatcher *front;
    const DirectoryWatch::Options options;
    const FolderWatcher::Timing timing;
    std::unique_ptr<DirectoryWatch> watch;
    std::unique_ptr<TreeWatch> tree;
    QSocketNotifier *events = nullptr;
    QSocketNotifier *mounts = nullptr;
    int mounts_fd = -1;
    QTimer *debounce = nullptr;
    QTimer *rescan = nullptr;
    QTimer *poll = nullptr;
    std::map<std::string, QString> names;       // the folders, as bytes and as registered
    std::map<std::string, Identity> identities; // what each folder's path was when watched
    std::map<std::string, Identity> away;       // unreachable folders, as they were found
    std::map<std::string, PendingFolder> pending;
    bool limit_said = false;
};

void WatchWorker::start()
{
    try {
        watch = std::make_unique<DirectoryWatch>(options);
    } catch (const std::exception &) {
        // No watch at all: the start-up check and the user's runs remain.
        return;
    }
    backend = watch->backend() == Backend::Fanotify ? QStringLiteral("fanotify") : QStringLiteral("inotify");
    tree = std::make_unique<TreeWatch>(*watch);
    events = new QSocketNotifier(watch->fd(), QSocketNotifier::Read, this);
    connect(events, &QSocketNotifier::activated, this, [this] { read_events(); });
    debounce = new QTimer(this);
    debounce->setSingleShot(true);
    debounce->setTimerType(Qt::PreciseTimer);
    connect(debounce, &QTimer::timeout, this, [this] { send_due(); });
    rescan = new QTimer(this);
    rescan->setInterval(timing.rescan);
    connect(rescan, &QTimer::timeout, this, [this] { rescan_unwatched(); });
    poll = new QTimer(this);
    poll->setInterval(timing.poll);
    connect(poll, &QTimer::timeout, this, [this] { poll_away(); });
    // The mount table tells when a drive comes or goes: the kernel marks the
    // file at each change, and a folder's watches on an unmounted file
    // system would otherwise end without a word.
    mounts_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mounts_fd >= 0) {
        mounts = new QSocketNotifier(mounts_fd, QSocketNotifier::Exception, this);
        connect(mounts, &QSocketNotifier::activated, this, [this] { mounts_changed(); });
    }
}

void WatchWorker::shutdown()
{
    delete events;
    delete mounts;
    delete debounce;
    delete rescan;
    delete poll;
    events = mounts = nullptr;
    debounce = rescan = poll = nullptr;
    if (mounts_fd >= 0)
        ::close(mounts_fd);
    mounts_fd = -1;
    tree.reset();
    watch.reset();
}

void WatchWorker::set_folders(const QStringList &folders, bool check_new)
{
    if (!tree)
        return;
    std::map<std::string, QString> wanted;
    for (const QString &folder : folders)
        wanted[QFile::encodeName(folder).toStdString()] = folder;
    for (auto it = names.begin(); it != names.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        tree->remove_folder(it->first);
        pending.erase(it->first);
        away.erase(it->first);
        identities.erase(it->first);
        it = names.erase(it);
    }
    for (const auto &[bytes, folder] : wanted) {
        if (names.count(bytes))
            continue;
        names[bytes] = folder;
        watch_folder(bytes);
        if (check_new)
            check(bytes, {});
    }
    say_limit();
    update_timers();
    tell(&FolderWatcher::folders_watched, static_cast<int>(watch->size()));
}

void WatchWorker::watch_folder(const std::string &folder)
{
    tree->add_folder(folder);
    identities[folder] = identity_of(folder);
    if (tree->is_gone(folder))
        folder_away(folder);
}

void WatchWorker::watch_for_return(const QString &folder)
{
    const std::string bytes = QFile::encodeName(folder).toStdString();
    if (tree && names.count(bytes) && !away.count(bytes)) {
        away[bytes] = identity_of(bytes);
        update_timers();
    }
}

void WatchWorker::folder_reached(const QString &folder)
{
    const std::string bytes = QFile::encodeName(folder).toStdString();
    if (!tree || !away.erase(bytes))
        return;
    // The run that reached it read what changed: no check follows.
    if (!tree->is_watched(bytes) || tree->is_gone(bytes)) {
        tree->remove_folder(bytes);
        watch_folder(bytes);
    } else {
        identities[bytes] = identity_of(bytes);
    }
    say_limit();
    update_timers();
}

void WatchWorker::folder_away(const std::string &folder)
{
    if (!away.count(folder))
        away[folder] = identity_of(folder);
}

void WatchWorker::read_events()
{
    const auto now = Clock::now();
    for (const Change &change : tree->handle(watch->read())) {
        record(change, now);
        if (tree->is_gone(change.folder))
            folder_away(change.folder);
    }
    say_limit();
    update_timers();
    schedule();
}

void WatchWorker::record(const Change &change, Clock::time_point now)
{
    PendingFolder &folder = pending[change.folder];
    auto [it, added] = folder.directories.try_emplace(change.directory, PendingDirectory{now, now});
    it->second.last = now;
}

void WatchWorker::schedule()
{
    if (pending.empty()) {
        debounce->stop();
        return;
    }
    auto due = Clock::time_point::max();
    for (const auto &[name, folder] : pending) {
        for (const auto &[path, directory] : folder.directories)
            due = std::min({due, directory.last + timing.quiet, directory.first + timing.longest});
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
    debounce->start(std::max(wait, std::chrono::milliseconds(0)));
}

void WatchWorker::send_due()
{
    const auto now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
        PendingFolder &folder = it->second;
        // A directory quiet for a moment goes (a file being written is read
        // when its writer is done), and so does one that changes on and on
        // once it has waited the longest: a directory that never rests holds
        // back no other. The directories all but quiet go with them, so that
        // a burst of changes over many directories is one check.
        const auto is_due = [&](const PendingDirectory &directory) {
            return now - directory.last >= timing.quiet || now - directory.first >= timing.longest;
        };
        const bool any_due = std::any_of(folder.directories.begin(), folder.directories.end(),
                                         [&](const auto &entry) { return is_due(entry.second); });
        std::vector<std::string> due;
        for (auto dir = folder.directories.begin(); any_due && dir != folder.directories.end();) {
            if (is_due(dir->second) || now - dir->second.last >= timing.quiet / 2) {
                due.push_back(dir->first);
                dir = folder.directories.erase(dir);
            } else {
                ++dir;
            }
        }
        if (!due.empty())
            check(it->first, due);
        it = folder.directories.empty() ? pending.erase(it) : std::next(it);
    }
    schedule();
}

void WatchWorker::check(const std::string &folder, const std::vector<std::string> &directories)
{
    auto name = names.find(folder);
    if (name == names.end())
        return;
    QStringList list;
    for (std::string directory : directories) {
        // A directory that is gone is checked from its nearest ancestor
        // still there: a run takes the rows of a directory it cannot list for
        // kept (it may be there again next time), not for gone.
        struct stat st = {};
        while (directory.size() > folder.size() &&
               (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            directory.resize(std::max(directory.rfind('/'), folder.size()));
        if (directory == folder)
            return tell(&FolderWatcher::check_requested, name->second, QStringList());
        const QByteArray rest = QByteArray::fromStdString(directory.substr(folder.size()));
        const QString text = orv::from_utf8(rest);
        // A name without an exact text form cannot be handed on: the whole
        // folder is checked instead.
        if (QFile::encodeName(text) != rest)
            return tell(&FolderWatcher::check_requested, name->second, QStringList());
        list << name->second + text;
    }
    // Only the outermost of nested directories: each is checked with its tree.
    std::sort(list.begin(), list.end());
    QStringList outer;
    for (const QString &directory : std::as_const(list)) {
        if (!outer.isEmpty() && (directory == outer.last() || directory.startsWith(outer.last() + u'/')))
            continue;
        outer << directory;
    }
    tell(&FolderWatcher::check_requested, name->second, outer);
}

void WatchWorker::rescan_unwatched()
{
    for (const std::string &folder : tree->unwatched_folders()) {
        if (!away.count(folder))
            check(folder, {});
    }
}

void WatchWorker::poll_away()
{
    for (auto it = away.begin(); it != away.end();) {
        const Identity now = identity_of(it->first);
        // Back: it can be listed, and it is not what it was when it was
        // found unreachable (an empty mount point stays so until a drive is
        // mounted on it).
        if (!now.listable || (it->second.listable && now == it->second)) {
            ++it;
            continue;
        }
        const std::string folder = it->first;
        it = away.erase(it);
        tree->remove_folder(folder);
        watch_folder(folder);
        if (!away.count(folder))
            check(folder, {});
    }
    say_limit();
    update_timers();
}

void WatchWorker::mounts_changed()
{
    // Reading the table to its end takes the mark off.
    char buffer[4096];
    ::lseek(mounts_fd, 0, SEEK_SET);
    while (::read(mounts_fd, buffer, sizeof buffer) > 0) {
    }
    for (const auto &[folder, name] : names) {
        if (away.count(folder))
            continue;
        if (identity_of(folder) == identities[folder])
            continue;
        // Another file system at the folder's path: its watches are those
        // of the old one, if any are left.
        tree->remove_folder(folder);
        watch_folder(folder);
        check(folder, {});
    }
    // A drive mounted where an unreachable folder was is seen at once.
    poll_away();
}

void WatchWorker::say_limit()
{
    if (limit_said || !tree->limit_reached())
        return;
    limit_said = true;
    QStringList folders;
    for (const std::string &folder : tree->unwatched_folders())
        folders << names[folder];
    tell(&FolderWatcher::limit_reached, folders);
}

void WatchWorker::update_timers()
{
    // Timers run only while something cannot be watched.
    bool unwatched = false;
    for (const std::string &folder : tree->unwatched_folders())
        unwatched = unwatched || !away.count(folder);
    if (unwatched != rescan->isActive()) {
        if (unwatched)
            rescan->start();
        else
            rescan->stop();
    }
    if (away.empty() == poll->isActive()) {
        if (away.empty())
            poll->stop();
        else
            poll->start();
    }
}

FolderWatcher::FolderWatcher(QObject *parent) : FolderWatcher(options_from_environment(), Timing{}, parent) {}

FolderWatcher::FolderWatcher(const DirectoryWatch::Options &options, const Timing &timing, QObject *parent)
    : QObject(parent), worker(new WatchWorker(this, options, timing))
{
    thread.setObjectName(QStringLiteral("orv-watch"));
    worker->moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(
        worker, [w = worker] { w->start(); }, Qt::BlockingQueuedConnection);
}

FolderWatcher::~FolderWatcher()
{
    QMetaObject::invokeMethod(
        worker, [w = worker] { w->shutdown(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    delete worker;
}

void FolderWatcher::set_folders(const QStringList &folders, bool check_new)
{
    QMetaObject::invokeMethod(worker,
                              [w = worker, folders, check_new] { w->set_folders(folders, check_new); });
}

void FolderWatcher::watch_for_return(const QString &folder)
{
    QMetaObject::invokeMethod(worker, [w = worker, folder] { w->watch_for_return(folder); });
}

void FolderWatcher::folder_reached(const QString &folder)
{
    QMetaObject::invokeMethod(worker, [w = worker, folder] { w->folder_reached(folder); });
}

QString FolderWatcher::backend_name() const
{
    return worker->backend;
}

} // namespace orv::watch
