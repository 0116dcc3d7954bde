// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "indexing/extract_helper/protocol.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// Turning one file into the text stored for it. Plain functions without shared
// state, callable on any thread. Documents other than plain text are read
// only in a helper process (see ExtractionPool), never in the program itself.
namespace orv {

using DocumentFormat = extract_protocol::Format;

// How a file is read, decided by its extension (see the table in
// text_extraction.cpp, where a new file type is one row).
struct FileType
{
    enum class Reading {
        None,      // never opened
        PlainText, // read whole by the worker as UTF-8
        Helper,    // read by the extraction helper, in `format`
    };
    Reading reading = Reading::None;
    DocumentFormat format{}; // for Reading::Helper
};

// The extension of a file name: its last dot and what follows, lower-cased.
// Empty when there is none: no dot, or only dots before the last one (".txt",
// "..md"). "file." has the extension ".".
QString file_extension(const QString &name);

// How a file with this name is read, decided by its extension.
FileType file_type(const QString &name);

// Whether UTF-8 text has a character that is not white space (Unicode white
// space, as QChar::isSpace() has it). Invalid bytes count as visible.
bool has_visible_text(QByteArrayView utf8);

// Decodes a plain-text file's bytes: UTF-8 with every invalid sequence dropped
// (not replaced), CRLF and lone CR turned into LF, a leading byte-order mark
// kept as U+FEFF. Total on any input.
QString decode_plain_text(QByteArrayView bytes);

// Reads a whole regular file (or a link to one) and decodes it. Nothing when
// the path names anything else, cannot be read or does not fit in memory.
// Never throws.
std::optional<QString> read_plain_text(const QString &path);

} // namespace orv
