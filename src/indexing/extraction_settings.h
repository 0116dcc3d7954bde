// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace orv {

// How the indexing worker extracts text: documents other than plain text in
// helper processes on a pool of threads, running ahead of the file in hand.
struct ExtractionSettings
{
    // The extraction helper program, orv-extract (tests put a stand-in here).
    QString helper_path;
    // Files extracted at once: pool threads, each with its own helper.
    int helpers = 1;
    // The look-ahead: at most this many steps of the walk (files and
    // directories) beyond the file in hand ...
    int look_ahead_steps = 1;
    // ... holding at most about this many bytes of helper text: each document
    // is charged its size until its text is there, then the text's (UTF-8).
    // Past the bound only the documents being extracted can add to it.
    qint64 look_ahead_bytes = 0;
    // A helper that finishes no page (or other piece of text) for this long is
    // killed, and the file gives nothing. Per piece, so a long honest file is
    // never cut off.
    std::chrono::milliseconds page_deadline{60'000};
    // The address space a helper may take beyond what it has mapped when it
    // starts; past it the helper ends, and the file gives nothing.
    qint64 memory_limit = 0;
    // For tests: called on the pool's thread after the header of a text frame
    // and before its payload has been read, where it may throw as a failed
    // allocation would.
    std::function<void()> text_frame_fault;

    // The program's own: the helper beside the running executable, one helper
    // per core up to 8, a 60 s deadline and a memory limit far above what
    // ordinary files need. Needs a QCoreApplication.
    static ExtractionSettings defaults();
};

} // namespace orv
