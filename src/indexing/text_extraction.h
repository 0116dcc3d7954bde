// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// Turning one file into the text stored for it. Plain functions without shared
// state, callable on any thread. PDFs are read only in a helper process (see
// ExtractionPool), never in the program itself.
namespace orv {

enum class TextKind {
    None,      // never opened
    Pdf,       // read by the PDF extractor
    PlainText, // read whole as UTF-8
};

// The extension of a file name: its last dot and what follows, lower-cased.
// Empty when there is none: no dot, or only dots before the last one (".txt",
// "..md"). "file." has the extension ".".
QString file_extension(const QString &name);

// How a file with this name is read, decided by its extension.
TextKind text_kind(const QString &name);

// Decodes a plain-text file's bytes: UTF-8 with every invalid sequence dropped
// (not replaced), CRLF and lone CR turned into LF, a leading byte-order mark
// kept as U+FEFF. Total on any input.
QString decode_plain_text(QByteArrayView bytes);

// Reads a whole regular file (or a link to one) and decodes it. Nothing when
// the path names anything else, cannot be read or does not fit in memory.
// Never throws.
std::optional<QString> read_plain_text(const QString &path);

} // namespace orv
