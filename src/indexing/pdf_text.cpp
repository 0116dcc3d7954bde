// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/pdf_text.h"

#include "indexing/regular_file.h"

#include <QFile>
#include <QRectF>
#include <QVariant>

#include <poppler-qt6.h>

#include <memory>
#include <mutex>

namespace orv {

namespace {

void discard_diagnostic(const QString &, const QVariant &) {}

// poppler writes its warnings about damaged files to standard error unless
// told otherwise; the program logs nothing. The hook is global, so it is set
// once, before the first document is opened on any thread.
void silence_poppler()
{
    static std::once_flag once;
    std::call_once(once, [] { Poppler::setDebugErrorFunction(discard_diagnostic, QVariant()); });
}

} // namespace

std::optional<QString> extract_pdf_text(const QString &path)
{
    try {
        silence_poppler();
        // poppler reads through our handle rather than opening the path
        // itself, so only a regular file ever reaches it.
        QFile file;
        if (!open_regular_file(path, file))
            return std::nullopt;
        const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(&file);
        if (!document || document->isLocked())
            return std::nullopt;
        QString text;
        const int pages = document->numPages();
        for (int i = 0; i < pages; ++i) {
            const std::unique_ptr<Poppler::Page> page = document->page(i);
            if (!page)
                return std::nullopt; // one failed page fails the whole file
            const QString page_text = page->text(QRectF());
            if (!page_text.isEmpty()) {
                text += page_text;
                text += u'\n';
            }
        }
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace orv
