// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

namespace orv {

// UTF-8 bytes as text, every character kept: a byte-order mark at the start
// stays U+FEFF, where QString::fromUtf8 and QFile::decodeName drop it (so a
// text that begins with one would score, show and round-trip as another).
// Bytes that are not UTF-8 become U+FFFD, one per byte, as with fromUtf8.
// Every conversion of stored text or of a file name from UTF-8 goes through
// here.
QString from_utf8(QByteArrayView bytes);

} // namespace orv
