// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace orv {

class IndexingTrace;

// How the indexing worker extracts text: on a pool of threads running ahead
// of the file in hand, plain text read by the program itself, every other
// format in a helper process.
struct ExtractionSettings
{
    // The extraction helper program, orv-extract (tests put a stand-in here).
    QString helper_path;
    // Files extracted at once: pool threads, each with its own helper.
    int helpers = 1;
    // The look-ahead's memory budget: it walks on while the files handed to
    // the pool, the steps it holds and the text the worker is storing stay
    // within this many bytes. A file is charged its size until its text is
    // there, then the text's size (UTF-8) as it grows; a step what it costs
    // to hold. A text that would grow past the budget waits, unless the
    // worker holds no text and waits for it. A file larger than the whole
    // budget is handed out only when nothing else is held and the worker
    // holds no text.
    qint64 look_ahead_bytes = 0;
    // A helper that finishes no page (or other piece of text) for this long is
    // killed, and the file gives nothing. Per piece, so a long honest file is
    // never cut off; pages without text do not count as pieces.
    std::chrono::milliseconds page_deadline{60'000};
    // The address space a helper may take beyond what it has mapped when it
    // starts; past it the helper ends, and the file gives nothing.
    qint64 memory_limit = 0;
    // The memory the system can still give, in bytes, or -1 when not known
    // (see available_memory()): a text whose insertion would need more is
    // not stored (see insertion_memory.h). Tests put a small figure here;
    // without a function nothing is refused for memory.
    std::function<qint64()> available_memory;
    // For tests: SQLite's length limit on the worker's connection (0 keeps
    // SQLite's own), and so the longest text a run stores.
    int length_limit = 0;
    // For tests: called on the pool's thread after the header of a text frame
    // and before its payload has been read, where it may throw as a failed
    // allocation would.
    std::function<void()> text_frame_fault;
    // Where the run records when each file passed each stage (the indexing
    // benchmark's timeline); nothing is recorded without one.
    std::shared_ptr<IndexingTrace> trace;

    // The program's own: the helper beside the running executable, one helper
    // per core but one (at least 2, at most 8), a look-ahead of 32 MB, a 60 s
    // deadline, a memory limit far above what ordinary files need and the
    // system's own report of its available memory. Needs a
    // QCoreApplication.
    static ExtractionSettings defaults();

    // The helpers for `cores` cores: the worker inserts on a core of its own
    // (measured: as fast as a helper per core on 4 cores, and the worker is
    // not the thread that waits for a core), yet two at least: a single one
    // took 0.81 of the sequential time on 2 cores against about 0.5, and
    // would leave every other file waiting behind a slow document.
    static int helpers_for(int cores);
};

} // namespace orv
