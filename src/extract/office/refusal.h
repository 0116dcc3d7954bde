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

// The refusal of one XML part that is not well-formed (damaged, cut short,
// HTML saved as XHTML by hand). A reader whose parts stand on their own, as
// an e-book's chapters do, may go on with the next part; every other refusal
// (a limit, a trick, a part missing that the document needs) ends the
// document.
struct MalformedPart : Refusal
{
};

[[noreturn]] inline void refuse_malformed_part()
{
    throw MalformedPart{};
}

} // namespace orv::office
