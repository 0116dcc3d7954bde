// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/database_handler.h"

QList<SearchHit> DatabaseHandler::search(const QString &query) const
{
    Q_UNUSED(query);
    return {};
}
