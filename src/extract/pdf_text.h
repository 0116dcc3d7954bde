// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extract/readers.h"

namespace orv::extract {

// Reads the PDF in `document` with poppler and hands each page's text to
// `piece`, in page order, as UTF-8: the page's lines, each ending in "\n",
// or an empty piece for a page without text. Returns false when the bytes
// cannot be parsed, the file is password-protected, or a page cannot be
// read; pieces handed out before then count for nothing. Throws only
// std::bad_alloc.
//
// Some files keep poppler busy forever or make it take all memory, so the
// program runs this only in its helper process (and benchmarks measure it).
bool read_pdf_text(std::string_view document, const TextSink &piece);

// Stops poppler's diagnostics about damaged files; the program logs nothing.
void silence_pdf_diagnostics();

} // namespace orv::extract
