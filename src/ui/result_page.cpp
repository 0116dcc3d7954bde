// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/result_page.h"

#include <QUrl>

namespace orv {

QString hit_url(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

QString render_result_page(const QList<SearchHit> &hits)
{
    return render_result_page(hits, {});
}

QString render_result_page(const QList<SearchHit> &hits,
                           const std::function<bool(const QString &)> &unreachable)
{
    if (hits.isEmpty())
        return QStringLiteral(
            "<h3 style='color: gray; text-align: center; margin-top: 20px;'>Nichts gefunden.</h3>");

    QString page;
    // The href is double-quoted: toHtmlEscaped() escapes '"' but not "'", which
    // a file URL may contain.
    for (const SearchHit &hit : hits) {
        QString snippet = hit.snippet.toHtmlEscaped();
        snippet.replace(QStringLiteral("&lt;b&gt;"), QStringLiteral("<b>"));
        snippet.replace(QStringLiteral("&lt;/b&gt;"), QStringLiteral("</b>"));
        const QString away = unreachable && unreachable(hit.path)
                                 ? QStringLiteral(" <span style='color: #c0392b;'>(nicht erreichbar)</span>")
                                 : QString();
        page += QStringLiteral("<div style='margin-bottom: 10px; padding: 10px; background-color: "
                               "#f9f9f9; border-left: 4px solid #2980b9;'>") %
                QStringLiteral("<a href=\"") % hit_url(hit.path).toHtmlEscaped() %
                QStringLiteral("\" style='font-size: 16px; font-weight: bold; color: #2980b9; "
                               "text-decoration: none;'>") %
                hit.filename.toHtmlEscaped() % QStringLiteral("</a>") %
                QStringLiteral("<div style='color: #333; margin-top: 5px; font-family: "
                               "sans-serif; font-size: 13px;'>") %
                snippet % QStringLiteral("</div>") %
                QStringLiteral("<div style='color: #999; font-size: 11px; margin-top: 4px;'>") %
                hit.path.toHtmlEscaped() % away % QStringLiteral("</div></div>");
    }
    return page;
}

} // namespace orv
