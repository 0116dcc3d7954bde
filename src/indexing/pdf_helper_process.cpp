// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/pdf_helper_process.h"

#include "indexing/pdf_helper/protocol.h"

#include <QProcess>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace orv {

namespace {

namespace protocol = pdf_protocol;
using Clock = std::chrono::steady_clock;

// How often a caller's wish to abandon a file is asked while the helper works.
constexpr int kSliceMs = 20;
// A longer text has more UTF-8 bytes than SQLite stores in one value
// (1,000,000,000 by default), so it could never be stored.
constexpr qsizetype kMaxTextUnits = 1'000'000'000;

int ms_until(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 1 << 30));
}

} // namespace

PdfHelperProcess::PdfHelperProcess(const QString &program, qint64 memory_limit,
                                   std::chrono::milliseconds page_deadline)
    : program_(program), memory_limit_(memory_limit), page_deadline_(page_deadline)
{}

PdfHelperProcess::~PdfHelperProcess()
{
    kill();
}

void PdfHelperProcess::kill()
{
    if (!process_)
        return;
    process_->kill();
    // Reaps it; SIGKILL cannot be refused, so this returns at once.
    process_->waitForFinished(10'000);
    process_.reset();
}

bool PdfHelperProcess::ensure_running(const Clock::time_point &deadline)
{
    if (process_) {
        // A helper that ended since its last file (waitForFinished(0) notices
        // that without waiting) would make the next file look broken.
        if (process_->state() == QProcess::Running && !process_->waitForFinished(0))
            return true;
        kill();
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(program_);
    if (memory_limit_ > 0)
        process->setArguments({QStringLiteral("--memory-limit"), QString::number(memory_limit_)});
    // The PDF library and the image decoders below it complain about damaged
    // files on standard error; the program logs nothing.
    process->setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
    // Should this process die without killing its helpers (SIGKILL, a
    // crash), the kernel kills them: the signal comes when the thread that
    // started the helper ends, and a pool thread outlives its helper.
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1); // the parent died before the signal was armed
    });
#endif
    ++starts_;
    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(ms_until(deadline))) {
        process->kill();
        process->waitForFinished(10'000);
        return false;
    }
    process_ = std::move(process);
    return true;
}

PdfHelperProcess::Outcome PdfHelperProcess::extract(const QString &path, QString &text,
                                                    const std::function<bool()> &abandon)
{
    text.clear();
    Clock::time_point deadline = Clock::now() + page_deadline_;
    const QByteArray utf8 = path.toUtf8();
    if (utf8.isEmpty() || utf8.size() > qsizetype(protocol::kMaxPathBytes))
        return Outcome::Nothing;
    if (!ensure_running(deadline))
        return Outcome::Failed;

    QByteArray request(protocol::kLengthBytes, Qt::Uninitialized);
    protocol::put_length(request.data(), std::uint32_t(utf8.size()));
    request += utf8;
    if (process_->write(request) != request.size() || !process_->waitForBytesWritten(ms_until(deadline))) {
        kill();
        return Outcome::Failed;
    }

    // The frames are read straight into `text`: a page's payload lands at
    // its end, and "\n" follows a page that had any.
    qint64 payload_left = 0; // bytes of the current page still to come
    qint64 page_bytes = 0;
    auto fail = [&](Outcome outcome) {
        kill();
        text.clear();
        return outcome;
    };
    for (;;) {
        for (;;) {
            if (payload_left > 0) {
                const qint64 available = process_->bytesAvailable();
                if (available <= 0)
                    break;
                char *const end = reinterpret_cast<char *>(text.data()) + text.size() * 2 - payload_left;
                const qint64 got = process_->read(end, std::min(available, payload_left));
                if (got <= 0)
                    return fail(Outcome::Failed);
                payload_left -= got;
                if (payload_left > 0)
                    continue;
                if (page_bytes > 0)
                    text += u'\n';
                deadline = Clock::now() + page_deadline_;
                continue;
            }
            if (process_->bytesAvailable() < protocol::kFrameHeaderBytes)
                break;
            char header[protocol::kFrameHeaderBytes];
            if (process_->read(header, sizeof header) != sizeof header)
                return fail(Outcome::Failed);
            const std::uint32_t length = protocol::get_length(header + 1);
            switch (header[0]) {
            case protocol::kPage:
                if (length % 2 != 0)
                    return fail(Outcome::Failed);
                if (text.size() + length / 2 + 1 > kMaxTextUnits)
                    return fail(Outcome::Nothing);
                text.resize(text.size() + length / 2);
                page_bytes = payload_left = length;
                if (length == 0)
                    deadline = Clock::now() + page_deadline_;
                continue;
            case protocol::kEnd:
                if (length != 0)
                    return fail(Outcome::Failed);
                return Outcome::Text;
            case protocol::kFailed:
                if (length != 0)
                    return fail(Outcome::Failed);
                text.clear();
                return Outcome::Nothing;
            default:
                return fail(Outcome::Failed);
            }
        }

        if (abandon())
            return fail(Outcome::Abandoned);
        const int left = ms_until(deadline);
        if (left == 0)
            return fail(Outcome::TimedOut);
        if (!process_->waitForReadyRead(std::min(left, kSliceMs)) && process_->state() != QProcess::Running &&
            process_->bytesAvailable() == 0)
            return fail(Outcome::Failed); // died, or closed its output
    }
}

} // namespace orv
