// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/utf8.h"

#include <QStringDecoder>

namespace orv {

// Decodes the whole view in one stateless call, so an incomplete sequence at its end isn't held
// back.
QString from_utf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

} // namespace orv
