// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QProcess;

namespace orv {

class FileDescriptor;

// One extraction helper process (orv-extract) and the program's end of its
// channel. The process is started for the first document and kept for the
// next ones; kill() and the destructor end it with SIGKILL and reap it. What
// is said on the channel is HelperConversation's business.
//
// On Linux and other Unix systems the channel is a socket pair whose other
// end the helper has as descriptor 3, with its standard input, output and
// error on /dev/null; documents travel as descriptors. On Windows it is the
// helper's standard input and output, and documents travel as paths.
//
// Belongs to the thread that made it, which may have no event loop: all
// waiting is done in blocking calls. On Linux the kernel kills the helper
// when that thread ends (PR_SET_PDEATHSIG), so a helper never outlives a
// program that died without killing it.
class ExtractHelperProcess
{
public:
    enum class Start {
        Running,     // it runs
        Missing,     // there is no file at the program's path
        Unstartable, // the file is there, but cannot be run
    };

    ExtractHelperProcess(const QString &program, qint64 memory_limit);
    ~ExtractHelperProcess();
    ExtractHelperProcess(const ExtractHelperProcess &) = delete;
    ExtractHelperProcess &operator=(const ExtractHelperProcess &) = delete;

    // Starts the helper unless it runs; one that ended since its last
    // document is reaped and replaced.
    Start ensure_running();
    bool running() const;
    // Kills and reaps the helper, if there is one.
    void kill();
    // Whether the helper reaped last ended before it said a word, with the
    // status that tells its program could not be loaded (a library missing).
    bool failed_to_load() const { return failed_to_load_; }
    // Whether the helper reaped last ended because it could not confine
    // itself, and so read nothing.
    bool refused_unconfined() const { return refused_unconfined_; }
    // How the helper reaped last ended: the signal that ended it (0 when it
    // exited, or when that is not known), and its exit status otherwise. A
    // helper that kill() ended while it still ran has SIGKILL; one that had
    // died by itself keeps its own end (SIGSYS from its sandbox's filter,
    // SIGABRT from a library, the exit status of a failed allocation).
    int end_signal() const { return end_signal_; }
    int exit_status() const { return exit_status_; }
    // Whether the helper reaped last ended because an allocation failed
    // past its memory limit.
    bool ran_out_of_memory() const;
    // How the running helper is confined: the word of its sandbox's report
    // (orv::sandbox::Report::to_flags) from its first frame; nothing until
    // that frame came.
    std::optional<std::uint32_t> sandbox() const { return sandbox_; }
    // Keeps what the helper's first frame said. The first time in this
    // process that a helper is confined without Landlock (an older kernel),
    // one line on standard error says so.
    void set_sandbox(std::uint32_t flags);
    // Processes started so far.
    int starts() const { return starts_; }
    const QString &program() const { return program_; }

    // The number of the next request to this process, from 1.
    std::uint32_t next_request() { return ++requests_; }
    // Sends a request frame: on Unix with `document` attached, on Windows
    // with `path` (UTF-8) after it. False when the helper is gone.
#ifdef Q_OS_WIN
    bool send(const QByteArray &frame, const QByteArray &path);
#else
    bool send(const QByteArray &frame, const FileDescriptor &document);
#endif
    // Reads up to `max` bytes of the helper's answers, waiting at most
    // `timeout_ms` for the first: the bytes read, 0 when none came in time,
    // -1 when the channel ended (the helper died or closed it).
    qint64 receive(char *out, qint64 max, int timeout_ms);

private:
    const QString program_;
    const qint64 memory_limit_;
    int starts_ = 0;
    std::uint32_t requests_ = 0;
    bool heard_ = false; // bytes came from the current process
    bool failed_to_load_ = false;
    bool refused_unconfined_ = false;
    int end_signal_ = 0;
    int exit_status_ = 0;
    std::optional<std::uint32_t> sandbox_;
#ifdef Q_OS_WIN
    std::unique_ptr<QProcess> process_;
#else
    // After the process was reaped with `status`.
    void forget(int status);

    int pid_ = -1;
    int channel_ = -1;
#endif
};

} // namespace orv
