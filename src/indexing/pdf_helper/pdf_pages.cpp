// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/pdf_helper/pdf_pages.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace orv {

namespace {

void discard_diagnostic(const std::string &, void *) {}

// A regular file or a link to one, so that poppler never opens a FIFO or a
// device. poppler opens the path itself; should it be replaced by a FIFO in
// between, poppler blocks on it, and the worker's deadline ends the wait.
bool is_regular_file(const std::string &path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

// poppler ends every line of a page, the last one too, and the page itself
// with a form feed; on Windows its lines end in "\r\n".
void normalise(std::u16string &text)
{
    size_t out = 0;
    for (size_t in = 0; in < text.size(); ++in) {
        if (text[in] == u'\r' && in + 1 < text.size() && text[in + 1] == u'\n')
            continue;
        text[out++] = text[in];
    }
    while (out > 0 && (text[out - 1] == u'\f' || text[out - 1] == u'\n'))
        --out;
    text.resize(out);
}

} // namespace

void silence_pdf_diagnostics()
{
    poppler::set_debug_error_function(discard_diagnostic, nullptr);
}

bool read_pdf_pages(const std::string &path, const std::function<void(std::u16string_view)> &page)
{
    if (!is_regular_file(path))
        return false;
    try {
        const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
        if (!document || document->is_locked())
            return false;
        const int pages = document->pages();
        std::u16string text;
        for (int i = 0; i < pages; ++i) {
            const std::unique_ptr<poppler::page> current(document->create_page(i));
            if (!current)
                return false; // one failed page fails the whole file
            // Reading order, as poppler's own text tool gives it; the physical
            // layout would pad columns with spaces.
            const poppler::ustring raw =
                current->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout);
            text.assign(raw.begin(), raw.end());
            normalise(text);
            page(text);
        }
        return true;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (...) {
        return false;
    }
}

} // namespace orv
