// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extract/protocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

// Turning one file into the text stored for it. Plain functions without shared
// state, callable on any thread. Documents other than plain text are read
// only in a helper process (see ExtractionPool), never in the program itself.
namespace orv {

using DocumentFormat = formats::Format;

// How a file is read, decided by its extension (see the plain-text
// extensions in text_extraction.cpp and the helper's formats in
// extract/formats.h, where a new file type is one row).
struct FileType
{
    enum class Reading {
        None,      // never opened
        PlainText, // read as UTF-8 by the program itself (on the pool's threads)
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

// Decodes plain text piece by piece into the UTF-8 that is stored: every
// sequence that is not well-formed UTF-8 is dropped (not replaced), by the
// maximal-subpart rule: the bytes of a broken sequence that were taken so far
// go, and decoding goes on at the byte that broke it. CRLF and lone CR become
// LF, also when a piece ends between them or only dropped bytes lie between
// them; a leading byte-order mark is kept as U+FEFF. Valid UTF-8 comes out
// byte for byte, so the text is never longer than its bytes.
//
// Feed the pieces in order; the state carried between them is whether the
// last character was a CR.
class PlainTextDecoder
{
public:
    struct Result
    {
        qsizetype consumed = 0; // bytes of the piece used
        qsizetype written = 0;  // bytes written to `out`
    };

    // Decodes `piece` into `out`, which has room for piece.size() bytes. When
    // `last` is false, a sequence that the piece ends in the middle of (at
    // most 3 bytes) is not consumed; the caller passes it again, in front of
    // the next piece. When `last` is true, everything is consumed.
    Result decode(QByteArrayView piece, char *out, bool last);

private:
    bool after_cr_ = false;
};

// The whole of `bytes` decoded as one piece. Total on any input.
QByteArray decode_plain_text(QByteArrayView bytes);

// What reading a plain-text file gave.
struct PlainTextRead
{
    // The text (UTF-8), or nothing: the path names no regular file (or link
    // to one), it cannot be read, its text would be longer than allowed, or
    // memory for it cannot be had.
    std::optional<QByteArray> text;
    // The reading was given up midway (`abandon` said so).
    bool abandoned = false;
    // The text is longer than allowed.
    bool too_long = false;
};

// Reads a regular file (or a link to one) and decodes it with
// PlainTextDecoder, a piece at a time, straight into the text's own buffer:
// besides the text it holds one piece (1 MiB at most). A file of at most
// `max_text_bytes` bytes is read once; a longer one is first decoded without
// keeping anything, which stops as soon as the text proves too long, and
// read again only when its text fits. `abandon` is asked before each piece
// but the first, so a file of one piece is always read to its end.
// Never throws.
PlainTextRead read_plain_text(const QString &path, qint64 max_text_bytes,
                              const std::function<bool()> &abandon = {});

} // namespace orv
