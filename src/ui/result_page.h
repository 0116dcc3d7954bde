// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/database_handler.h"

#include <QList>
#include <QString>

#include <functional>

namespace orv {

// The rich-text page for a list of hits, best first. Every inserted value is
// HTML-escaped; afterwards only the escaped highlight markers of a snippet
// become <b> and </b> again, so no text of a document ever acts as markup.
QString render_result_page(const QList<SearchHit> &hits);
// The same, with the hits for whose path `unreachable` is true marked as not
// reachable now (their folder's drive or share is away).
QString render_result_page(const QList<SearchHit> &hits,
                           const std::function<bool(const QString &)> &unreachable);

// The file URL a hit links to, in the toolkit's text form.
QString hit_url(const QString &path);

} // namespace orv
