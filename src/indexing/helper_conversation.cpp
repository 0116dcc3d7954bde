// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/helper_conversation.h"

#include "extract/protocol.h"
#include "indexing/extract_helper_process.h"
#include "indexing/regular_file.h"

#include <algorithm>
#include <cstring>

namespace orv {

namespace {

namespace protocol = extract_protocol;
using Clock = std::chrono::steady_clock;

// How often a caller's wish to abandon a document is asked while the helper
// works.
constexpr int kSliceMs = 20;

// Rounds down, so less than a millisecond left already counts as passed. The upper bound, 1 << 30
// ms or about 12 days, keeps the result within int.
int ms_until(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 1 << 30));
}

} // namespace

HelperConversation::HelperConversation(ExtractHelperProcess &helper, Options options)
    : helper_(helper), options_(std::move(options))
{}

HelperConversation::~HelperConversation()
{
    // clean_ starts false, so every early return, an exception on the way, and even an object
    // whose extract() was never called end here with a kill.
    if (!clean_)
        helper_.kill();
}

#ifdef Q_OS_WIN
HelperConversation::Outcome HelperConversation::extract(const QString &document, DocumentFormat format,
                                                        QByteArray &text)
#else
HelperConversation::Outcome HelperConversation::extract(const FileDescriptor &document, DocumentFormat format,
                                                        QByteArray &text)
#endif
{
    text.clear();
    deadline_ = Clock::now() + options_.page_deadline;
    const std::uint32_t request = helper_.next_request();
#ifdef Q_OS_WIN
    const QByteArray path = document.toUtf8();
    // The format byte travels in front of the path, so the path may take one byte less than the
    // limit.
    if (path.size() + 1 > qsizetype(protocol::kMaxRequestBytes)) {
        clean_ = true; // the helper was not asked
        return Outcome::Nothing;
    }
#endif
    QByteArray frame(protocol::kFrameHeaderBytes + 1, Qt::Uninitialized);
    std::uint32_t length = 1;
#ifdef Q_OS_WIN
    length += std::uint32_t(path.size());
#endif
    protocol::put_header(frame.data(), {protocol::kRequest, request, length});
    frame[protocol::kFrameHeaderBytes] = char(format);
#ifdef Q_OS_WIN
    if (!helper_.send(frame, path))
        return Outcome::Failed;
#else
    if (!helper_.send(frame, document))
        return Outcome::Failed;
#endif
    const Outcome outcome = read_answer(request, text);
    if (outcome != Outcome::Text)
        text = QByteArray(); // releases what was read
    return outcome;
}

HelperConversation::Outcome HelperConversation::read_answer(std::uint32_t request, QByteArray &text)
{
    // The report is read once per helper process: later conversations find sandbox() set and go
    // straight to the text frames.
    if (!helper_.sandbox()) {
        // A fresh helper first says how it is confined. One that could not
        // confine itself then ends, and the channel with it.
        char header_bytes[protocol::kFrameHeaderBytes];
        char report[protocol::kSandboxBytes];
        Outcome why = Outcome::Failed;
        if (!read_exact(header_bytes, sizeof header_bytes, why))
            return why;
        const protocol::FrameHeader header = protocol::get_header(header_bytes);
        // The report answers no document, hence request number 0.
        if (header.kind != protocol::kSandbox || header.request != 0 || header.length != sizeof report)
            return Outcome::Failed;
        if (!read_exact(report, sizeof report, why))
            return why;
        std::uint32_t flags = 0;
        // Copied, because a char array need not be aligned for a 32-bit read.
        std::memcpy(&flags, report, sizeof flags);
        helper_.set_sandbox(flags);
    }
    for (;;) {
        char header_bytes[protocol::kFrameHeaderBytes];
        Outcome why = Outcome::Failed;
        if (!read_exact(header_bytes, sizeof header_bytes, why))
            return why;
        const protocol::FrameHeader header = protocol::get_header(header_bytes);
        if (header.request != request)
            return Outcome::Failed; // left over from another document, or garbage
        switch (header.kind) {
        case protocol::kText: {
            // Both length checks come before any memory is taken, since the length is whatever the
            // helper sent.
            if (header.length > protocol::kMaxPieceBytes)
                return Outcome::Failed;
            // The limit itself is still allowed: with 1,000 bytes allowed and 900 read, a piece of
            // 100 passes and one of 101 does not. The piece's payload stays unread in the channel,
            // so this helper cannot be used again.
            if (text.size() + qint64(header.length) > options_.max_text_bytes)
                return Outcome::TooLong; // the helper is stopped
            if (options_.text_grew && header.length > 0) {
                // The wait for room is the caller's, not the helper's time.
                options_.text_grew(text.size() + qint64(header.length));
                deadline_ = Clock::now() + options_.page_deadline;
            }
            if (options_.text_frame_fault)
                options_.text_frame_fault();
            // The text grows by the whole piece first, so that the payload is read straight into
            // place without a second buffer. If the read then fails, the tail is uninitialized,
            // and extract() drops the text.
            const qsizetype at = text.size();
            text.resize(at + qsizetype(header.length));
            if (!read_exact(text.data() + at, header.length, why))
                return why;
            // For an empty piece read_exact() returned at once without a look at the clock; the
            // deadline is checked when the next header is read.
            if (header.length == 0)
                continue; // the deadline runs on: a helper sending empty pieces forever is timed out
            deadline_ = Clock::now() + options_.page_deadline;
            continue;
        }
        case protocol::kEnd:
        case protocol::kFailed:
            // A payload here would stay in the channel and be read as the header of the next
            // answer.
            if (header.length != 0)
                return Outcome::Failed;
            // Either frame completes the answer, so the helper is kept for the next document even
            // when this one gave no text.
            clean_ = true;
            return header.kind == protocol::kEnd ? Outcome::Text : Outcome::Nothing;
        default:
            return Outcome::Failed;
        }
    }
}

// Sets `why` only when it returns false. An abandon is asked before the deadline, so it wins when
// both apply, and bytes already read count for nothing unless all of them come.
bool HelperConversation::read_exact(char *out, qint64 bytes, Outcome &why)
{
    qint64 got = 0;
    while (got < bytes) {
        if (options_.abandon && options_.abandon()) {
            why = Outcome::Abandoned;
            return false;
        }
        const int left = ms_until(deadline_);
        if (left == 0) {
            why = Outcome::TimedOut;
            return false;
        }
        // With 60 s left this waits up to 20 ms, with 7 ms left only 7; a result of 0 just goes
        // round to both checks again.
        const qint64 n = helper_.receive(out + got, bytes - got, std::min(left, kSliceMs));
        if (n < 0) {
            why = Outcome::Failed; // died, or closed its channel
            return false;
        }
        got += n;
    }
    return true;
}

} // namespace orv
