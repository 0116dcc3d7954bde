// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orv {

// Reads the PDF at `path` (in the file system's encoding) with poppler and
// hands each page's text to `page`, in page order: UTF-16, lines ending in
// "\n" and no line end after the page's last line, so that a page without
// text gives an empty text. Returns false when the path is not a regular file
// (or a link to one), the file cannot be parsed or is password-protected, or
// a page cannot be read; pages handed out before then count for nothing.
// Throws only std::bad_alloc.
//
// Some files keep poppler busy forever or make it take all memory, so the
// program runs this only in its helper process (and benchmarks measure it).
bool read_pdf_pages(const std::string &path, const std::function<void(std::u16string_view)> &page);

// Stops poppler's diagnostics about damaged files; the program logs nothing.
void silence_pdf_diagnostics();

} // namespace orv
