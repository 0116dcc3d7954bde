// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The faults the tests make the helper show (ORV_EXTRACT_FAULTS, see
// main.cpp): on the documents they name, it crashes, hangs or is slow.

#include <string>
#include <utility>
#include <vector>

namespace orv::extract {

enum class Fault { None, Crash, Hang, Slow };

struct Faults
{
    std::vector<std::pair<Fault, std::string>> entries;

    // The entries of ORV_EXTRACT_FAULTS; none when it is not set.
    static Faults from_environment();

    // The fault for the document of this key (Document::key()).
    Fault for_document(const std::string &key) const;
};

// Crashes or hangs as `fault` says; a slow fault is shown piece by piece by
// the caller, and None does nothing.
void act(Fault fault);

} // namespace orv::extract
