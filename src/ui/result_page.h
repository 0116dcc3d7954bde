// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/database_handler.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

#include <functional>

namespace orv {

// The rich-text page for a list of hits, best first. Every inserted value is
// HTML-escaped; afterwards only the escaped highlight markers of a snippet
// become <b> and </b> again, so no text of a document ever acts as markup.
// Suggestions are offered as links ("Meinten Sie: ...?") above the hits, or
// below "Nichts gefunden." when there are none. The hits for whose path
// `unreachable` is true are marked as not reachable now (their folder's drive
// or share is away).
QString render_result_page(const QList<SearchHit> &hits, const QStringList &suggestions = {},
                           const std::function<bool(const QString &)> &unreachable = {});

// The link of a suggestion, and the query a clicked link asks for when it is
// one.
QUrl suggestion_url(const QString &term);
std::optional<QString> suggested_query(const QUrl &url);

// The file URL a hit links to, in the toolkit's text form.
QString hit_url(const QString &path);

} // namespace orv
