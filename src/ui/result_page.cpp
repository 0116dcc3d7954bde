// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/result_page.h"

#include <QUrl>

namespace orv {

// Builds the result page's HTML as one string, and both makes and reads the links in it.
// render_result_page() puts the line of suggestions first and then a block for each hit, linked
// through hit_url(). suggestion_url() packs a term into a link and suggested_query() unpacks it;
// the scheme constant they share tells such a link from a file URL.
QString hit_url(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

namespace {

// Not a scheme the desktop knows: a click on such a link searches.
constexpr QStringView kSuggestionScheme = u"orv-suche";

QString suggestion_line(const QStringList &suggestions)
{
    QStringList links;
    // The URL is percent-encoded and then HTML-escaped because it stands in an attribute; the
    // visible term needs the escaping only.
    for (const QString &term : suggestions)
        links.append(
            QStringLiteral("<a href=\"") % suggestion_url(term).toString(QUrl::FullyEncoded).toHtmlEscaped() %
            QStringLiteral("\" style='color: #2980b9;'>") % term.toHtmlEscaped() % QStringLiteral("</a>"));
    return QStringLiteral("<p style='color: gray; text-align: center;'>Meinten Sie: ") %
           links.join(QStringLiteral(", ")) % QStringLiteral("?</p>");
}

} // namespace

QUrl suggestion_url(const QString &term)
{
    QUrl url;
    url.setScheme(kSuggestionScheme.toString());
    // The term is taken literally, so a percent sign survives: "50%" is written into the link as
    // "50%25", and path() gives "50%" back.
    url.setPath(term);
    return url;
}

std::optional<QString> suggested_query(const QUrl &url)
{
    if (url.scheme() != kSuggestionScheme)
        return std::nullopt;
    return url.path();
}

QString render_result_page(const QList<SearchHit> &hits, const QStringList &suggestions,
                           const std::function<bool(const QString &)> &unreachable)
{
    // Stays empty without suggestions and then adds nothing to either form of the page.
    const QString offered = suggestions.isEmpty() ? QString() : suggestion_line(suggestions);
    if (hits.isEmpty())
        return QStringLiteral(
                   "<h3 style='color: gray; text-align: center; margin-top: 20px;'>Nichts gefunden.</h3>") %
               offered;

    QString page = offered;
    // The href is double-quoted: toHtmlEscaped() escapes '"' but not "'", which
    // a file URL may contain.
    for (const SearchHit &hit : hits) {
        // Escaping must come before the two replacements, or the restored bold tags would be
        // escaped as well. The replacements match exact strings, so a bold tag with attributes
        // stays visible text.
        QString snippet = hit.snippet.toHtmlEscaped();
        snippet.replace(QStringLiteral("&lt;b&gt;"), QStringLiteral("<b>"));
        snippet.replace(QStringLiteral("&lt;/b&gt;"), QStringLiteral("</b>"));
        // An empty function object tests as false, so without a callback no hit is marked.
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
