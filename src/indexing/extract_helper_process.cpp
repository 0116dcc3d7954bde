// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/extract_helper_process.h"

#include "extract/protocol.h"
#include "extract/sandbox/report.h"
#include "indexing/regular_file.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <atomic>
#include <cstdio>
#include <vector>

#ifdef Q_OS_WIN
#include <QProcess>
#else
#include "extract/descriptor_message.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#endif

namespace orv {

namespace {

// The status of a program that could not be loaded after exec (a shared
// library missing), as the dynamic loader and shells give it.
constexpr int kNotLoadedStatus = 127;

} // namespace

ExtractHelperProcess::ExtractHelperProcess(const QString &program, qint64 memory_limit)
    : program_(program), memory_limit_(memory_limit)
{}

ExtractHelperProcess::~ExtractHelperProcess()
{
    kill();
}

bool ExtractHelperProcess::ran_out_of_memory() const
{
    return end_signal_ == 0 && exit_status_ == extract_protocol::kOutOfMemoryStatus;
}

void ExtractHelperProcess::set_sandbox(std::uint32_t flags)
{
    sandbox_ = flags;
    const sandbox::Report report = sandbox::Report::from_flags(flags);
    // Once per process, not per helper or run: it is the kernel's, and the
    // same for every helper.
    static std::atomic<bool> told{false};
    if (report.confined() && !report.landlock_files && !told.exchange(true))
        std::fputs(
            "Der Kernel bietet kein Landlock: den Dokument-Leser schirmt allein sein seccomp-Filter ab.\n",
            stderr);
}

#ifndef Q_OS_WIN

namespace {

// Closes every descriptor from `first` on, in a child between fork and exec.
void close_from(int first)
{
#ifdef Q_OS_LINUX
    if (::close_range(unsigned(first), ~0U, 0) == 0)
        return;
#endif
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = first; fd < (open_max > 0 && open_max < 65536 ? open_max : 65536); ++fd)
        ::close(fd);
}

} // namespace

bool ExtractHelperProcess::running() const
{
    return pid_ > 0;
}

void ExtractHelperProcess::kill()
{
    if (pid_ <= 0)
        return;
    // Until it is reaped, the process id cannot name another process.
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be refused, so this returns at once.
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    forget(reaped == pid_ ? status : 0);
}

void ExtractHelperProcess::forget(int status)
{
    failed_to_load_ = !heard_ && WIFEXITED(status) && WEXITSTATUS(status) == kNotLoadedStatus;
    refused_unconfined_ = WIFEXITED(status) && WEXITSTATUS(status) == extract_protocol::kUnconfinedStatus;
    end_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    sandbox_.reset();
    ::close(channel_);
    pid_ = -1;
    channel_ = -1;
}

ExtractHelperProcess::Start ExtractHelperProcess::ensure_running()
{
    if (running()) {
        // A helper that ended since its last document would make the next
        // one look broken.
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == 0)
            return Start::Running;
        forget(reaped == pid_ ? status : 0); // reaped now: no signal may go to its id
    }
    const QByteArray path = QFile::encodeName(program_);
    struct stat info
    {
    };
    if (path.isEmpty() || ::stat(path.constData(), &info) != 0)
        return Start::Missing;

    // Everything the child needs is made before fork(): between fork() and
    // exec() a child of a threaded program may only make plain system calls.
    QList<QByteArray> arguments{path};
    if (memory_limit_ > 0)
        arguments << QByteArrayLiteral("--memory-limit") << QByteArray::number(memory_limit_);
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return Start::Unstartable;
    // The child tells through `report` why exec() failed; a successful
    // exec() closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return Start::Unstartable;
    }
    // Above the descriptors the child sets up, so that none is overwritten
    // before it has been moved.
    const int child_channel = ::fcntl(channel[1], F_DUPFD_CLOEXEC, 10);
    const int child_report = ::fcntl(report[1], F_DUPFD_CLOEXEC, 10);
    ::close(channel[1]);
    ::close(report[1]);
    [[maybe_unused]] const pid_t parent = ::getpid();

    const pid_t pid = child_channel >= 0 && child_report >= 0 ? ::fork() : -1;
    if (pid == 0) {
#ifdef Q_OS_LINUX
        // Should this thread end without killing its helper (the program
        // crashed, or was killed), the kernel kills the helper.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1); // the parent died before the signal was armed
        // Should memory run out all the same (a document's library filling
        // the memory cgroup that the program shares with its helpers), the
        // kernel kills a helper, not the program: the file in hand is lost,
        // not the run.
        const int score = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
        if (score >= 0) {
            [[maybe_unused]] const ssize_t set = ::write(score, "1000", 4);
            ::close(score);
        }
#endif
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The libraries below the helper may write to standard output and
        // error; none of that is taken for an answer.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(child_channel, extract_protocol::kChannelFd);
        ::dup3(child_report, extract_protocol::kChannelFd + 1, O_CLOEXEC);
        close_from(extract_protocol::kChannelFd + 2);
        ::execv(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written =
            ::write(extract_protocol::kChannelFd + 1, &error, sizeof error);
        ::_exit(kNotLoadedStatus);
    }
    if (child_channel >= 0)
        ::close(child_channel);
    if (child_report >= 0)
        ::close(child_report);
    int error = 0;
    ssize_t got = -1;
    if (pid > 0) {
        do {
            got = ::read(report[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
    }
    ::close(report[0]);
    if (pid < 0 || got != 0) {
        // Not started, or exec() failed.
        if (pid > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(channel[0]);
        return Start::Unstartable;
    }
    ++starts_;
    pid_ = pid;
    channel_ = channel[0];
    requests_ = 0;
    heard_ = false;
    failed_to_load_ = false;
    refused_unconfined_ = false;
    end_signal_ = 0;
    exit_status_ = 0;
    return Start::Running;
}

bool ExtractHelperProcess::send(const QByteArray &frame, const FileDescriptor &document)
{
    if (!running())
        return false;
    // The helper reads every answer before it takes the next request, so
    // the socket has room for this small frame, and the call does not block.
    return send_with_descriptor(channel_, frame.constData(), size_t(frame.size()), document.get()) ==
           frame.size();
}

qint64 ExtractHelperProcess::receive(char *out, qint64 max, int timeout_ms)
{
    if (!running())
        return -1;
    bool polled = false;
    for (;;) {
        const ssize_t got = ::recv(channel_, out, size_t(max), MSG_DONTWAIT);
        if (got > 0) {
            heard_ = true;
            return got;
        }
        if (got == 0)
            return -1;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (polled)
            return 0;
        pollfd wait{channel_, POLLIN, 0};
        if (::poll(&wait, 1, timeout_ms) <= 0)
            return 0; // nothing in time, or a signal: the caller asks again
        polled = true;
    }
}

#else

bool ExtractHelperProcess::running() const
{
    return process_ && process_->state() == QProcess::Running;
}

void ExtractHelperProcess::kill()
{
    if (!process_)
        return;
    process_->kill();
    process_->waitForFinished(10'000);
    failed_to_load_ = false;
    refused_unconfined_ = process_->exitStatus() == QProcess::NormalExit &&
                          process_->exitCode() == extract_protocol::kUnconfinedStatus;
    end_signal_ = 0;
    exit_status_ = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : 0;
    sandbox_.reset();
    process_.reset();
}

ExtractHelperProcess::Start ExtractHelperProcess::ensure_running()
{
    if (process_) {
        if (process_->state() == QProcess::Running && !process_->waitForFinished(0))
            return Start::Running;
        kill();
    }
    if (!QFileInfo::exists(program_))
        return Start::Missing;
    auto process = std::make_unique<QProcess>();
    process->setProgram(program_);
    if (memory_limit_ > 0)
        process->setArguments({QStringLiteral("--memory-limit"), QString::number(memory_limit_)});
    // The libraries below the helper complain about damaged files on
    // standard error; the program logs nothing.
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(30'000)) {
        process->kill();
        process->waitForFinished(10'000);
        return Start::Unstartable;
    }
    ++starts_;
    process_ = std::move(process);
    requests_ = 0;
    heard_ = false;
    refused_unconfined_ = false;
    end_signal_ = 0;
    exit_status_ = 0;
    return Start::Running;
}

bool ExtractHelperProcess::send(const QByteArray &frame, const QByteArray &path)
{
    const QByteArray message = frame + path;
    return running() && process_->write(message) == message.size() && process_->waitForBytesWritten(30'000);
}

qint64 ExtractHelperProcess::receive(char *out, qint64 max, int timeout_ms)
{
    if (!process_)
        return -1;
    if (process_->bytesAvailable() == 0 && !process_->waitForReadyRead(timeout_ms)) {
        if (process_->state() != QProcess::Running && process_->bytesAvailable() == 0)
            return -1;
        return 0;
    }
    const qint64 got = process_->read(out, max);
    if (got > 0)
        heard_ = true;
    return got < 0 ? -1 : got;
}

#endif

} // namespace orv
