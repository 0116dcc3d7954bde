// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace orv::office {

// Thrown inside the readers when a document gives nothing (damaged, over a
// limit, not of the format asked for); read_office_text turns it into false.
// It never leaves the library.
struct Refusal
{
};

[[noreturn]] inline void refuse()
{
    throw Refusal{};
}

} // namespace orv::office
