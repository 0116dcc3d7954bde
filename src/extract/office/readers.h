// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extract/office/office_text.h"
#include "extract/office/text_out.h"
#include "extract/office/zip_archive.h"

#include <string_view>

// The reader of each format. Each writes the document's text to `out` in
// document order and refuses (see refusal.h) when the document gives nothing.
namespace orv::office {

struct Document
{
    ZipArchive &archive;
    TextOut &out;
    TextBudget &budget;
    const Limits &limits;
};

// Text without the white space around it (of a mimetype entry).
std::string_view trimmed(std::string_view text);

// The reader of `format`, one specialisation for each format of formats.h
// whose reader is Reader::Office, defined in that format's reader file.
template <Format format> void read_format(const Document &document);

} // namespace orv::office
