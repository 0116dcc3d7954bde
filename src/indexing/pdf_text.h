// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace orv {

// The text of a PDF: each page's text followed by "\n", pages without text
// adding nothing. Nothing when the file is not a regular file, cannot be
// parsed, is password-protected or a page fails. Never throws.
//
// Every PDF goes through here, so that parsing can move out of the process
// in one place: some files keep the parser busy forever.
std::optional<QString> extract_pdf_text(const QString &path);

} // namespace orv
