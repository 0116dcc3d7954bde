// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "indexing/text_extraction.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

namespace orv {

class ExtractHelperProcess;
class FileDescriptor;

// One request to a running extraction helper and its answer: the document
// goes out, the frames of its text come back (see extract/protocol.h).
// From a fresh helper, the report of its sandbox comes first, and is kept
// with the process (ExtractHelperProcess::sandbox()).
//
// Every way out of the exchange but its clean end (the helper's end or
// failure frame for this request) kills and reaps the helper: a frame that
// is not what the protocol allows, an answer to another request, a channel
// that ends, a deadline passed, an abandon, and an exception while a frame
// is half read (a failed allocation). So nothing the helper would still say
// can be taken for the next document's answer; the next document gets a
// fresh helper. One object per document.
class HelperConversation
{
public:
    enum class Outcome {
        Text,      // the document's text
        Nothing,   // the helper found no text (damaged, locked, not of its format)
        TooLong,   // the text grew longer than allowed, and the helper was stopped
        Failed,    // the helper died or broke the protocol
        TimedOut,  // no piece of text came within the deadline
        Abandoned, // the caller gave up on the document
    };

    struct Options
    {
        // Per piece of text: the helper is killed when no text came for this
        // long. Empty pieces do not count: they say the helper is alive,
        // not that it gets anywhere.
        std::chrono::milliseconds page_deadline{60'000};
        // The longest text kept: a longer one could not be stored (see
        // SQLite's length limit, and the memory its insertion needs), so the
        // helper is stopped once its text grows past this, and the document
        // gives nothing.
        qint64 max_text_bytes = 1'000'000'000;
        // Told the size the text is about to have before each piece is
        // read, so that the caller can count what it holds while the text
        // grows; it may wait for room first (the deadline starts after it).
        std::function<void(qint64)> text_grew;
        // Asked every few milliseconds while the helper works; when it says
        // yes, the helper is killed.
        std::function<bool()> abandon;
        // ExtractionSettings::text_frame_fault.
        std::function<void()> text_frame_fault;
    };

    HelperConversation(ExtractHelperProcess &helper, Options options);
    // Kills the helper unless the exchange ended cleanly.
    ~HelperConversation();
    HelperConversation(const HelperConversation &) = delete;
    HelperConversation &operator=(const HelperConversation &) = delete;

    // Asks the running helper for the text of `document` (on Windows the
    // document's path) in `format`. `text` holds the text only for
    // Outcome::Text. Once per object.
#ifdef Q_OS_WIN
    Outcome extract(const QString &document, DocumentFormat format, QByteArray &text);
#else
    Outcome extract(const FileDescriptor &document, DocumentFormat format, QByteArray &text);
#endif

private:
    Outcome read_answer(std::uint32_t request, QByteArray &text);
    // Reads exactly `bytes`, or says why not.
    bool read_exact(char *out, qint64 bytes, Outcome &why);

    ExtractHelperProcess &helper_;
    const Options options_;
    std::chrono::steady_clock::time_point deadline_;
    bool clean_ = false;
};

} // namespace orv
