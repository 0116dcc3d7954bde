// SPDX-License-Identifier: GPL-3.0-or-later
// The folder watch of the real window (offscreen, a temporary HOME): how
// soon a saved file is found and a deleted one gone, an archive unpacked
// into a watched folder with the window's event loop timed and searched
// meanwhile, the wake-ups of the idle program, and the memory a watched
// directory takes. See README.md here.
#include "proc_status.h"
#include "store/database_handler.h"
#include "store/folder_rule.h"
#include "store/index_state.h"
#include "store/sqlite.h"
#include "ui/orv_window.h"
#include "watch/folder_watcher.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sched.h>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Filled once by parse() and then passed as const to each phase. The defaults make a full run when
// no argument is given. A non-empty `tree` marks the child process that memory() starts for one
// backend: it also suppresses the core count line in main().
struct Options
{
    int latency_files = 100;
    int unpack_files = 10000;
    int base_files = 2000;
    int idle_seconds = 60;
    // Counts the lowest directories only. memory() adds one parent for each hundred of them and
    // the root.
    int memory_directories = 10000;
    QString backend;     // empty: the program's choice
    QString tree;        // the memory measurement's tree, made by the parent process
    QString source;      // a tree whose first files are unpacked; empty: generated texts
    QString base_source; // a tree copied into the watched folder besides its generated texts
    // Matched by name in main(), whose order of phases is fixed; the order given with --only has
    // no effect.
    QStringList phases{QStringLiteral("latency"), QStringLiteral("unpack"), QStringLiteral("idle"),
                       QStringLiteral("memory")};
};

// The cores this process may run on (taskset sets them).
int cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // With pid 0 the mask is that of the calling thread, so a run under `taskset -c 0,1` reports 2
    // however many cores the machine has. A failed call reports 1.
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Keeps the fraction of a millisecond, and being built on the steady clock it is not disturbed
// when the system time is set.
double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the event loop until `done` holds, looking every 5 ms; false after
// `timeout`.
bool run_until(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    if (done())
        return true;
    // A nested event loop: timers, watch events and the window's own handlers go on running while
    // the caller waits, and `done` is called on the caller's thread. A condition that is always
    // false therefore turns this function into a pause that keeps the window alive.
    QEventLoop loop;
    QTimer look;
    bool reached = false;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done()) {
            reached = true;
            loop.quit();
        }
    });
    // The loop is the timer's context object, so when `done` is reached first and the loop goes
    // out of scope, the pending timeout goes with it and cannot fire on a dead object.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    look.start(5);
    loop.exec();
    return reached;
}

// Creates missing parent directories first, because the stream would not. The file is closed on
// return, when `out` is destroyed.
void write_text(const QString &path, const std::string &text)
{
    QDir().mkpath(QFileInfo(path).path());
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
    out << text;
}

// A word the tokenizer keeps whole and nothing else contains: letters only.
std::string word_for(const char *stem, int n)
{
    std::string word = stem;
    for (int i = 0; i < 4; ++i) {
        // Writes n in base 26 with the lowest digit first, a to z: 0 gives "aaaa", 1 gives "baaa",
        // 27 gives "bbaa". Four letters keep the words distinct for n up to 456,975; after that
        // they repeat.
        word += static_cast<char>('a' + n % 26);
        n /= 26;
    }
    return word;
}

// A text of about `bytes` of German-looking words, with `extra` in it.
std::string filler(std::mt19937 &rng, std::size_t bytes, const std::string &extra)
{
    static const char *const words[] = {"Vertrag", "Rechnung", "Mieter", "Zahlung", "Frist", "Kündigung",
                                        "Betrag",  "Konto",    "Datum",  "Anlage",  "Seite", "Vermieter",
                                        "Garten",  "Brief",    "Antrag", "Bescheid"};
    // `extra` comes first, so it is present however small `bytes` is. The loop stops after the
    // word that reaches the size, so a text may run over by a word. The sequence depends only on
    // the state of `rng`, and the fixed seeds of the callers give the same texts in each run.
    std::string text = extra + ' ';
    while (text.size() < bytes) {
        text += words[rng() % std::size(words)];
        text += rng() % 12 == 0 ? ".\n" : " ";
    }
    return text;
}

// Takes a copy, so that sorting leaves the caller's values in the order they were measured. No
// values give 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest position instead of interpolating, so the result is a value that was
    // really measured. With 100 values, p = 0.95 gives 0.95 * 99 + 0.5 = 94.55, index 94, the 95th
    // smallest.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Misses are only counted: they have no time and do not enter the median, p95 or maximum, so the
// figures must be read together with the count of missed files.
void print_latencies(const char *what, const std::vector<double> &values, int missed)
{
    std::printf("  %-28s median %6.0f ms  p95 %6.0f ms  max %6.0f ms  (%zu found, %d not in 30 s)\n", what,
                percentile(values, 0.5), percentile(values, 0.95),
                values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()), values.size(),
                missed);
}

// Voluntary and involuntary context switches of each thread of this
// process: each is a time the thread was woken (or taken off its core).
std::map<std::string, long> context_switches()
{
    std::map<std::string, long> switches;
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return switches;
    while (dirent *entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream status(base + "/status");
        std::string line;
        long count = 0;
        while (std::getline(status, line)) {
            // Both names are tested from the start of the line, since "nonvoluntary..." does not
            // begin with "voluntary...". The two counts are added up.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                count += std::stol(line.substr(line.find(':') + 1));
        }
        // The thread id is part of the key because threads of a pool can share one name and would
        // otherwise overwrite each other. It also lets idle() match a thread between two
        // snapshots.
        switches[name + " (" + entry->d_name + ")"] = count;
    }
    ::closedir(tasks);
    return switches;
}

// The size of one object in a cache of the kernel, from /proc/slabinfo
// (root only; 0 when it cannot be read).
long slab_object_size(const char *cache)
{
    std::ifstream slabinfo("/proc/slabinfo");
    std::string line;
    while (std::getline(slabinfo, line)) {
        std::istringstream fields(line);
        std::string name;
        long active = 0, total = 0, size = 0;
        // The header lines of the file drop out here: their second field is not a number, so the
        // extraction fails before the name is compared.
        if (fields >> name >> active >> total >> size && name == cache)
            return size;
    }
    return 0;
}

// Looks on a thread of its own, every 10 ms, whether the index's full-text
// table has `word` in the row of `path` (or, with `gone`, no longer has);
// the moment it does is confirmed by the program's own search. A search of
// its own for a word not yet there would score the whole listing each time
// and take the cores from the run being timed.
class Poller
{
public:
    // The thread starts running loop() inside this initializer, so the members it uses must
    // already be built. `store` must outlive the poller, which keeps only a reference.
    explicit Poller(const DatabaseHandler &store) : store(store), thread([this] { loop(); }) {}
    ~Poller()
    {
        // The flag is looked at once a round, so the join waits for a query or search in progress
        // to end.
        stop = true;
        thread.join();
    }

    // Waits (running the event loop) until the change is seen; the ms since
    // `since`, or -1 after 30 s.
    double wait_for(const QString &word, const QString &path, bool gone, Clock::time_point since)
    {
        {
            // The block releases the mutex before run_until() starts, whose condition locks the
            // same mutex and would otherwise deadlock.
            std::lock_guard lock(mutex);
            query = word;
            wanted = path;
            want_gone = gone;
            found_at.reset();
            // A new number for each question. If the thread is still busy with question 4 when
            // question 5 is set, its late finding carries 4 and is dropped in loop().
            serial++;
        }
        double result = -1;
        run_until(
            [&] {
                std::lock_guard lock(mutex);
                if (!found_at)
                    return false;
                // Uses the moment noted by the polling thread, not the moment this condition ran,
                // so the 5 ms steps of run_until() do not add to the result.
                result = std::chrono::duration<double, std::milli>(*found_at - since).count();
                return true;
            },
            30s);
        std::lock_guard lock(mutex);
        // An empty word sends the thread back to sleeping, so it puts no load on the index between
        // two questions.
        query.clear();
        return result;
    }

    // Times the program's search disagreed with the full-text table.
    int disagreements = 0;

private:
    void loop()
    {
        // Opened on first use and kept over the rounds, so that a look costs one query and not a
        // new connection each time.
        std::optional<orv::sql::Connection> db;
        std::optional<orv::sql::Statement> match;
        while (!stop) {
            QString word, path;
            bool gone = false;
            int asked = 0;
            {
                // Copies the whole question under the lock, so word, path and direction belong
                // together, and then works without the lock while it queries.
                std::lock_guard lock(mutex);
                word = query;
                path = wanted;
                gone = want_gone;
                asked = serial;
            }
            if (word.isEmpty()) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            bool listed = false;
            try {
                if (!db) {
                    db.emplace(store.db_name);
                    match.emplace(*db,
                                  "SELECT count(*) FROM documents WHERE documents MATCH ?1 AND path = ?2");
                }
                match->reset();
                match->bind(1, word);
                match->bind(2, path);
                listed = match->step() && match->int64(0) > 0;
                // The arrow resets the statement for reuse; `match.reset()` with a dot, as in the
                // handler below, destroys it.
                match->reset();
            } catch (const std::exception &) {
                // Busy: look again.
                match.reset();
                // The connection goes after the statement that was prepared on it. Both are built
                // again in the next round that has a question.
                db.reset();
            }
            // Taken before the confirming search, so the time that search needs is not counted as
            // delay of the watch.
            const auto now = Clock::now();
            // Equal means the change has not been seen yet. For a new file `gone` is false and the
            // wait lasts while `listed` is false; for a deleted one `gone` is true and it lasts
            // while `listed` is true.
            if (listed == gone) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            bool searched = false;
            try {
                for (const SearchHit &hit : store.search(word, nullptr))
                    searched = searched || hit.path == path;
            } catch (const std::exception &) {
            }
            std::lock_guard lock(mutex);
            // After a search that threw, `searched` is still false, which counts as a disagreement
            // when the row is listed.
            if (searched != listed)
                ++disagreements;
            // Only the first sighting for the current question is kept; later rounds do not move
            // it.
            if (asked == serial && !found_at)
                found_at = now;
        }
    }

    const DatabaseHandler &store;
    std::mutex mutex;
    QString query;
    QString wanted;
    bool want_gone = false;
    int serial = 0;
    std::optional<Clock::time_point> found_at;
    std::atomic<bool> stop{false};
    // Must stay the last member: members are built in the order of their declaration, and the
    // thread uses the mutex, the flag and the question as soon as it starts.
    std::thread thread;
};

// The files below `directory` that a run has handled (stored or not), by
// their recorded states.
long files_handled(const QString &db_name, const QString &directory)
{
    try {
        orv::sql::Connection db(db_name);
        // A half-open range over the paths instead of a pattern, so characters such as % or _ in a
        // directory name have no special meaning.
        orv::sql::Statement count(db, "SELECT count(*) FROM file_states WHERE path >= ?1 AND path < ?2");
        const QString prefix = orv::folder_document_prefix(directory);
        count.bind(1, prefix);
        count.bind(2, orv::prefix_end(prefix));
        return count.step() ? count.int64(0) : 0;
    } catch (const std::exception &) {
        // Below any count a caller can wait for, so in unpack() a failed read means not yet done,
        // and the next look comes 50 ms later.
        return -1;
    }
}

// Waits until the window shows no check and none has run for `quiet`; the
// last moment one was seen running.
Clock::time_point settle(const OrvWindow &window, std::chrono::milliseconds quiet,
                         std::chrono::milliseconds timeout)
{
    // Starts at the present, so even an idle window takes the full `quiet` time. The value
    // returned leaves that time out: with 1,500 ms of quiet and a check last seen at 4.0 s, the
    // function returns at 5.5 s and reports 4.0 s. After a timeout too it is the last busy moment.
    auto last_busy = Clock::now();
    run_until(
        [&] {
            if (window.is_checking() || window.is_busy())
                last_busy = Clock::now();
            return Clock::now() - last_busy >= quiet;
        },
        timeout);
    return last_busy;
}

// Each file carries a word of its own, so the poller can tell it from the others. First all files
// are added one by one, then the same files are deleted one by one in the same order.
void latency(OrvWindow &window, const QString &folder, const Options &options)
{
    std::printf("\nA saved file found, a deleted one gone (%d files, one at a time, in the folder's "
                "directories in turn):\n",
                options.latency_files);
    Poller poller(window.store());
    std::mt19937 rng(11);
    std::vector<double> added, removed;
    int added_missed = 0, removed_missed = 0;
    QStringList paths, words;
    for (int i = 0; i < options.latency_files; ++i) {
        const QString word = QString::fromStdString(word_for("wortneu", i));
        // The directories d0 to d19 must exist already, as the stream below does not create them;
        // main() makes all twenty.
        const QString path = QStringLiteral("%1/d%2/neu%3.txt").arg(folder).arg(i % 20).arg(i);
        const std::string text = filler(rng, 2000, word.toStdString());
        {
            std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
            out << text;
        } // closed here
        // The clock is read after the block above has closed the file, so writing it is not part
        // of the time.
        const double ms = poller.wait_for(word, path, false, Clock::now());
        if (ms < 0)
            ++added_missed;
        else
            added.push_back(ms);
        paths << path;
        words << word;
        // A pause as between two saves, so that each file is a change of its own.
        run_until([] { return false; }, std::chrono::milliseconds(200 + rng() % 300));
    }
    print_latencies("new file found after", added, added_missed);
    for (int i = 0; i < paths.size(); ++i) {
        QFile::remove(paths[i]);
        const double ms = poller.wait_for(words[i], paths[i], true, Clock::now());
        if (ms < 0)
            ++removed_missed;
        else
            removed.push_back(ms);
        // 200 to 499 ms with the event loop running, so that the window can take up this deletion
        // before the next one.
        run_until([] { return false; }, std::chrono::milliseconds(200 + rng() % 300));
    }
    print_latencies("deleted file gone after", removed, removed_missed);
    if (poller.disagreements > 0)
        std::printf("  the program's search disagreed with the full-text table %d times\n",
                    poller.disagreements);
}

// The longest gap between two ticks of a 5 ms timer on the window's thread.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            // The normal interval is part of the gap: ticks after 5, 5 and 120 ms give 120. A
            // handler that holds the thread shows up in the tick after it.
            longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        timer.setTimerType(Qt::PreciseTimer);
        timer.start(5);
    }
    double longest_ms = 0;

private:
    QTimer timer;
    Clock::time_point last = Clock::now();
};

// Builds the archive outside the watched folder, lets the window settle, then runs three things
// side by side: tar writing files, timers on the window's thread that search and time the answers,
// and a thread that counts the files handled.
void unpack(OrvWindow &window, const QString &folder, const QString &scratch, const Options &options)
{
    int files = options.unpack_files;
    const QString archive = scratch + QStringLiteral("/archiv.tar");
    // The list ends in -C, so each branch below must add the source directory next. This keeps the
    // paths in the archive relative, and they unpack below `target`.
    QStringList tar_create{QStringLiteral("-cf"), archive, QStringLiteral("-C")};
    if (options.source.isEmpty()) {
        std::mt19937 rng(5);
        const QString source = scratch + QStringLiteral("/archiv");
        const int per_directory = 100;
        for (int i = 0; i < files; ++i) {
            const std::size_t bytes = 500 + rng() % 6000;
            write_text(QStringLiteral("%1/band%2/teil%3.txt").arg(source).arg(i / per_directory).arg(i),
                       filler(rng, bytes, "entpacktwort"));
        }
        tar_create << source << QStringLiteral(".");
    } else {
        // Files spread evenly over a real tree in the order of their paths,
        // so that every kind of file in it has its share.
        QStringList all;
        QDirIterator it(options.source, QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all << QDir(options.source).relativeFilePath(it.next());
        all.sort();
        QStringList paths;
        const qsizetype wanted = std::min<qsizetype>(files, all.size());
        for (qsizetype i = 0; i < wanted; ++i)
            paths << all[i * all.size() / wanted];
        // A source with fewer files than asked for lowers the goal; otherwise the wait for all
        // files to be indexed could not end before its timeout.
        files = static_cast<int>(paths.size());
        QFile list(scratch + QStringLiteral("/liste"));
        if (!list.open(QIODevice::WriteOnly))
            return;
        for (const QString &path : std::as_const(paths))
            list.write(QFile::encodeName(path) + '\n');
        // Closing writes out the buffer; tar reads the list by name in a process of its own.
        list.close();
        // The option for verbatim names has to stand before -T to apply to it. It keeps tar from
        // reading a file name that begins with a dash as an option.
        tar_create << options.source << QStringLiteral("--verbatim-files-from") << QStringLiteral("-T")
                   << list.fileName();
    }
    std::printf("\n%d %s files unpacked into the watched folder (tar -x), searched every 500 ms meanwhile:\n",
                files, options.source.isEmpty() ? "generated text" : "real");
    if (QProcess::execute(QStringLiteral("tar"), tar_create) != 0) {
        std::printf("  tar -c failed\n");
        return;
    }
    const QString target = folder + QStringLiteral("/entpackt");
    QDir().mkpath(target);
    // The watch sees the new directory before the archive goes in.
    run_until([] { return false; }, 2000ms);
    // Lets a check started by the new, empty directory finish, so that it does not fall into the
    // timed run.
    settle(window, 1500ms, 120s);

    auto *input = window.findChild<QLineEdit *>(QStringLiteral("input_search"));
    input->setText(QStringLiteral("Rechnung Frist"));
    std::vector<double> answers;
    int asked = 0;
    Clock::time_point asked_at;
    bool waiting = false;
    QTimer searcher;
    QObject::connect(&searcher, &QTimer::timeout, [&] {
        // One search at a time: a tick during an unanswered search is skipped and not counted in
        // `asked`. A search of 1,200 ms begun at 500 ms swallows the ticks at 1,000 and 1,500, and
        // the next one starts at 2,000.
        if (waiting)
            return;
        waiting = true;
        ++asked;
        asked_at = Clock::now();
        window.perform_search();
    });
    QTimer answered;
    QObject::connect(&answered, &QTimer::timeout, [&] {
        // Polled every 5 ms on the window's thread, so an answer time includes up to one such step
        // and any stall of the event loop.
        if (waiting && !window.is_searching()) {
            waiting = false;
            answers.push_back(ms_since(asked_at));
        }
    });

    StallMeter meter;
    const auto start = Clock::now();
    QProcess tar;
    // Started without blocking, unlike the tar call that made the archive: the window's event loop
    // has to run while the files arrive.
    tar.start(QStringLiteral("tar"), {QStringLiteral("-xf"), archive, QStringLiteral("-C"), target});
    searcher.start(500);
    answered.start(5);
    run_until([&] { return tar.state() == QProcess::NotRunning; }, 300s);
    const double unpacked_ms = ms_since(start);
    std::atomic<long> indexed{0};
    std::atomic<bool> counting{true};
    // The count runs on its own thread and connection, so that its queries do not hold up the
    // event loop whose stalls are being measured.
    std::thread counter([&] {
        while (counting) {
            indexed = files_handled(window.store().db_name, target);
            std::this_thread::sleep_for(50ms);
        }
    });
    const bool all = run_until([&] { return indexed.load() >= files; }, 600s);
    const double indexed_ms = ms_since(start);
    counting = false;
    // The thread uses `indexed` and `counting` by reference, so it must have ended before they go
    // out of scope.
    counter.join();
    searcher.stop();
    // No new search starts after the timer is stopped; this gives the last one up to 30 s to be
    // answered and counted.
    run_until([&] { return !waiting; }, 30s);
    std::printf("  unpacked in %.1f s; %s %ld files in %.1f s after the start (%.0f files/s)\n",
                unpacked_ms / 1000, all ? "all indexed:" : "NOT all indexed:", indexed.load(),
                indexed_ms / 1000, files / (indexed_ms / 1000));
    std::printf("  longest stall of the window's event loop: %.0f ms\n", meter.longest_ms);
    std::printf("  searches: %zu of %d answered, median %.0f ms, p95 %.0f ms, longest %.0f ms\n",
                answers.size(), asked, percentile(answers, 0.5), percentile(answers, 0.95),
                answers.empty() ? 0.0 : *std::max_element(answers.begin(), answers.end()));
}

// Prints the difference of two snapshots. A thread that started in between counts from 0, and one
// that ended in between is missing from the second snapshot and so from the total.
void idle(int seconds, const char *how)
{
    std::printf("\nIdle for %d s, nothing changing, %s: wake-ups (context switches) per thread:\n", seconds,
                how);
    const auto before = context_switches();
    // One timer ends the wait: it is one of the main thread's wake-ups.
    QEventLoop loop;
    // run_until() would not do here: its 5 ms timer would itself wake the main thread about 200
    // times a second.
    QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    loop.exec();
    const auto after = context_switches();
    long total = 0;
    for (const auto &[thread, count] : after) {
        auto was = before.find(thread);
        const long delta = count - (was == before.end() ? 0 : was->second);
        total += delta;
        std::printf("  %-32s %6ld\n", thread.c_str(), delta);
    }
    std::printf("  %-32s %6ld (the main thread's own end-of-wait timer among them)\n", "all threads", total);
}

// One backend's watch over `tree`, in a process of its own, so that no
// memory another measurement freed is reused.
void memory_of(orv::watch::Backend backend, const char *name, const QString &tree, int total)
{
    try {
        // Built only to see whether the backend works here, which its constructor reports by
        // throwing. It is gone again before anything is measured.
        orv::watch::DirectoryWatch probe({backend, SIZE_MAX});
    } catch (const std::exception &) {
        std::printf("  %s: not available here\n", name);
        return;
    }
    {
        // Qt's and the allocator's first costs are not the watch's.
        orv::watch::FolderWatcher warm_up({backend, SIZE_MAX}, orv::watch::FolderWatcher::Timing{});
        warm_up.set_folders({tree + QStringLiteral("/ordner0/unterordner0")}, false);
        run_until([] { return false; }, 200ms);
    }
    const char *mark_cache = backend == orv::watch::Backend::Inotify ? "inotify_inode_mark" : "fanotify_mark";
    const long rss_before = orv::bench::status_kb("VmRSS");
    const auto start = Clock::now();
    auto watcher = std::make_unique<orv::watch::FolderWatcher>(
        orv::watch::DirectoryWatch::Options{backend, SIZE_MAX}, orv::watch::FolderWatcher::Timing{});
    // -1 stands for no report yet, so that a report of 0 directories also ends the wait. The
    // signal is connected before the folders are set, so that the report cannot be missed.
    int count = -1;
    QObject::connect(watcher.get(), &orv::watch::FolderWatcher::folders_watched,
                     [&](int directories) { count = directories; });
    watcher->set_folders({tree}, false);
    run_until([&] { return count >= 0; }, 120s);
    const double ms = ms_since(start);
    const long rss_after = orv::bench::status_kb("VmRSS");
    // Growth of the resident size spread over the directories: 2,048 KiB more for 10,101
    // directories gives 208 bytes each. Memory held by the kernel is not in it, hence the lines
    // below.
    std::printf("  %-9s %d directories watched in %.0f ms; resident +%ld KiB = %.0f bytes a directory\n",
                name, count, ms, rss_after - rss_before,
                count > 0 ? 1024.0 * static_cast<double>(rss_after - rss_before) / count : 0.0);
    // A size of 0, as when slabinfo cannot be read, leaves these lines out.
    if (const long mark = slab_object_size(mark_cache)) {
        std::printf("            kernel: a mark (%s, %ld bytes) and a connector (%ld bytes) a directory, "
                    "and its inode stays cached\n",
                    mark_cache, mark, slab_object_size("fsnotify_inode_mark_connector"));
    }
    if (count != total)
        std::printf("            (expected %d directories)\n", total);
}

void memory(const QString &scratch, const Options &options)
{
    const int directories = options.memory_directories;
    const int fan = 100;
    // The lowest directories, their parents rounded up, and the root: 10,000 give 10,000 + 100 + 1
    // = 10,101, and 250 give 250 + 3 + 1 = 254. The watch should report this number.
    const int total = directories + (directories + fan - 1) / fan + 1;
    QString tree = options.tree;
    if (tree.isEmpty()) {
        std::printf("\nMemory of the watch, a tree of %d directories:\n", total);
        tree = scratch + QStringLiteral("/baum");
        for (int i = 0; i < directories; ++i)
            QDir().mkpath(QStringLiteral("%1/ordner%2/unterordner%3").arg(tree).arg(i / fan).arg(i % fan));
    }
    for (const auto &[name, backend] : {std::pair{"inotify", orv::watch::Backend::Inotify},
                                        std::pair{"fanotify", orv::watch::Backend::Fanotify}}) {
        if (!options.backend.isEmpty() && options.backend != QLatin1String(name))
            continue;
        // In the child process: measure directly and start no further process.
        if (!options.tree.isEmpty()) {
            memory_of(backend, name, tree, total);
            continue;
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The program runs itself with the tree already made. The child needs the same number of
        // directories to work out the same total, and `--only memory` makes it return before any
        // window is opened.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--only"), QStringLiteral("memory"), QStringLiteral("--backend"),
                     QLatin1String(name), QStringLiteral("--directories"), QString::number(directories),
                     QStringLiteral("--tree"), tree});
        child.waitForFinished(300000);
        const QByteArray out = child.readAllStandardOutput();
        // Passed through the same stdout buffer as the parent's own lines, so the order of the
        // output is kept.
        std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stdout);
    }
}

Options parse(const QStringList &args)
{
    Options options;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        // A missing value is an empty string, and toInt() turns it, like any text that is not a
        // number, into 0. Each branch then steps over the value.
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (arg == QLatin1String("--latency"))
            options.latency_files = value.toInt(), ++i;
        else if (arg == QLatin1String("--unpack"))
            options.unpack_files = value.toInt(), ++i;
        else if (arg == QLatin1String("--base"))
            options.base_files = value.toInt(), ++i;
        else if (arg == QLatin1String("--idle"))
            options.idle_seconds = value.toInt(), ++i;
        else if (arg == QLatin1String("--directories"))
            options.memory_directories = value.toInt(), ++i;
        else if (arg == QLatin1String("--backend"))
            options.backend = value, ++i;
        else if (arg == QLatin1String("--base-source"))
            options.base_source = value, ++i;
        else if (arg == QLatin1String("--source"))
            options.source = value, ++i;
        else if (arg == QLatin1String("--tree"))
            options.tree = value, ++i;
        else if (arg == QLatin1String("--only"))
            options.phases = value.split(u','), ++i;
        else {
            std::fprintf(stderr,
                         "usage: bench_watch [--only latency,unpack,idle,memory] [--latency N] [--unpack N] "
                         "[--base N] [--idle S] [--directories N] [--backend inotify|fanotify] [--source "
                         "DIR] [--base-source DIR]\n");
            // Reached for any unknown argument. main() parses before it makes the temporary
            // directory, which matters because std::exit() does not destroy local objects.
            std::exit(2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    // Line by line, also into a pipe or file, so the progress of a long run can be followed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A platform set by the caller wins. This has to come before QApplication, which reads the
    // variable when it is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options options = parse(app.arguments());
    if (!options.backend.isEmpty())
        qputenv("ORV_WATCH_BACKEND", options.backend.toUtf8());

    // Declared before the window, so it is destroyed, and the directory removed, only after the
    // window is gone.
    QTemporaryDir scratch;
    // Has to be set before the first DatabaseHandler or window is made, so that they start from
    // the temporary home and not from the user's.
    qputenv("HOME", QFile::encodeName(scratch.path() + QStringLiteral("/home")));
    QDir().mkpath(scratch.path() + QStringLiteral("/home"));
    if (options.tree.isEmpty())
        std::printf("bench_watch: %d cores\n", cores());

    if (options.phases.contains(QStringLiteral("memory")))
        memory(scratch.path(), options);

    const bool window_phases = options.phases.contains(QStringLiteral("latency")) ||
                               options.phases.contains(QStringLiteral("unpack")) ||
                               options.phases.contains(QStringLiteral("idle"));
    if (!window_phases)
        return 0;

    // The watched folder: text files in 20 directories, indexed by the
    // window's start-up check.
    const QString folder = scratch.path() + QStringLiteral("/Dokumente");
    std::mt19937 rng(3);
    for (int i = 0; i < options.base_files; ++i)
        write_text(QStringLiteral("%1/d%2/datei%3.txt").arg(folder).arg(i % 20).arg(i),
                   filler(rng, 500 + rng() % 8000, "grundwort"));
    // With fewer than 20 base files some of these would be missing, and latency() writes into all
    // of them.
    for (int i = 0; i < 20; ++i)
        QDir().mkpath(QStringLiteral("%1/d%2").arg(folder).arg(i));
    if (!options.base_source.isEmpty() &&
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), options.base_source,
                                                 folder + QStringLiteral("/echt")}) != 0) {
        std::printf("cp -a %s failed\n", qPrintable(options.base_source));
        return 1;
    }
    {
        // The block ends this handler before the window opens, so the window finds the folder
        // already registered when it starts.
        DatabaseHandler db;
        db.add_folder(folder);
    }
    const auto start = Clock::now();
    OrvWindow window;
    window.show();
    // Without waiting for the check to begin, settle() could take the quiet moment before it for
    // its end.
    run_until([&] { return window.is_checking(); }, 10s);
    const auto checked = settle(window, 1500ms, 600s);
    std::printf("\nwatch backend %s; start-up check of the folder done %.1f s after the window opened (%ld "
                "files handled)\n",
                qPrintable(window.folder_watcher().backend_name()),
                std::chrono::duration<double>(checked - start).count(),
                files_handled(window.store().db_name, folder));

    if (options.phases.contains(QStringLiteral("latency")))
        latency(window, folder, options);
    // Works on the same window and index as the phase before. The unpacked files stay, so a
    // following idle phase measures a watch that covers them too.
    if (options.phases.contains(QStringLiteral("unpack")))
        unpack(window, folder, scratch.path(), options);
    if (options.phases.contains(QStringLiteral("idle"))) {
        settle(window, 3000ms, 600s);
        // A focused line edit blinks its cursor (Qt's timer, twice a second)
        // until it rests, 10 s after the last key or click.
        auto *input = window.findChild<QLineEdit *>(QStringLiteral("input_search"));
        input->setFocus();
        // Shift counts as a key press but types nothing, so the search text stays as it is. The
        // event is delivered at once, and the 12 s measured next cover the 10 s in which the
        // cursor still blinks.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
        QCoreApplication::sendEvent(input, &key);
        idle(12, "the search field focused, right after a key");
        idle(options.idle_seconds, "the search field focused, from then on");
        input->clearFocus();
        idle(options.idle_seconds, "no focus");
    }
    std::fflush(stdout);
    return 0;
}
