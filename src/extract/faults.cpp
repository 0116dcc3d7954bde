// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/faults.h"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

namespace orv::extract {

Faults Faults::from_environment()
{
    Faults faults;
    const char *value = std::getenv("ORV_EXTRACT_FAULTS");
    std::string_view rest = value ? value : "";
    // Each turn cuts off the entry before the next slash: "crash:12/slow:7" gives "crash:12" and
    // leaves "slow:7", whose turn finds no slash and empties `rest`, ending the loop.
    while (!rest.empty()) {
        const size_t end = rest.find('/');
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const size_t colon = entry.find(':');
        // An entry without a colon names no document and is skipped.
        if (colon == std::string_view::npos)
            continue;
        const std::string_view kind = entry.substr(0, colon);
        // An unknown kind is stored as None, and still counts as a match for its key.
        const Fault fault = kind == "crash"  ? Fault::Crash
                            : kind == "hang" ? Fault::Hang
                            : kind == "slow" ? Fault::Slow
                                             : Fault::None;
        faults.entries.emplace_back(fault, std::string(entry.substr(colon + 1)));
    }
    return faults;
}

Fault Faults::for_document(const std::string &key) const
{
    // The first entry with the key wins, so a later one for the same document has no effect.
    for (const auto &[fault, entry] : entries) {
        if (entry == key)
            return fault;
    }
    return Fault::None;
}

void act(Fault fault)
{
    if (fault == Fault::Crash) {
#ifdef _WIN32
        std::abort();
#else
        // SIGKILL cannot be caught or blocked, so the process ends with no handler or cleanup run.
        std::raise(SIGKILL);
#endif
    }
    if (fault == Fault::Hang) {
        // Never returns: the process stays alive but silent until something outside ends it.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

} // namespace orv::extract
