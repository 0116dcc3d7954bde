// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/token_character.h"

#include <QChar>

namespace orv::fts5 {

// Sorts characters by Qt's Unicode category: letters, numbers, marks and private-use characters
// belong to tokens.
bool is_token_character_beyond_ascii(char32_t c)
{
    if (QChar::isLetterOrNumber(c) || QChar::isMark(c))
        return true;
    return QChar::category(c) == QChar::Other_PrivateUse;
}

} // namespace orv::fts5
