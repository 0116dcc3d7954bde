// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/database_handler.h"

#include <QList>
#include <QString>

namespace orv {

// The rich-text page for a list of hits, best first. Every inserted value is
// HTML-escaped; afterwards only the escaped highlight markers of a snippet
// become <b> and </b> again, so no text of a document ever acts as markup.
QString render_result_page(const QList<SearchHit> &hits);

// The file URL a hit links to, in the toolkit's text form.
QString hit_url(const QString &path);

} // namespace orv
