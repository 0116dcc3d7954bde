// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/pdf_text.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <limits>
#include <memory>
#include <new>
#include <string>

namespace orv::extract {

namespace {

void discard_diagnostic(const std::string &, void *) {}

void append_utf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// A page's text as the program stores it, in UTF-8: poppler ends every line
// of a page, the last one too, and the page itself with a form feed, and on
// Windows its lines end in "\r\n". Here every line ends in "\n", and a page
// without text is empty. A lone surrogate becomes U+FFFD, so that the text
// is always valid UTF-8.
void page_text(const poppler::ustring &raw, std::string &out)
{
    out.clear();
    size_t end = raw.size();
    while (end > 0 && (raw[end - 1] == u'\f' || raw[end - 1] == u'\n' || raw[end - 1] == u'\r'))
        --end;
    if (end == 0)
        return;
    out.reserve(end + end / 4 + 1);
    for (size_t i = 0; i < end; ++i) {
        const char16_t unit = raw[i];
        if (unit == u'\r' && i + 1 < end && raw[i + 1] == u'\n')
            continue;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < end && raw[i + 1] >= 0xDC00 && raw[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(raw[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    out += '\n';
}

} // namespace

void silence_pdf_diagnostics()
{
    poppler::set_debug_error_function(discard_diagnostic, nullptr);
}

bool read_pdf_text(std::string_view document, const TextSink &piece)
{
    // poppler takes the length as an int.
    if (document.empty() || document.size() > size_t(std::numeric_limits<int>::max()))
        return false;
    try {
        // poppler reads the bytes in place, for as long as the document lives.
        const std::unique_ptr<poppler::document> pdf(
            poppler::document::load_from_raw_data(document.data(), int(document.size())));
        if (!pdf || pdf->is_locked())
            return false;
        const int pages = pdf->pages();
        std::string text;
        for (int i = 0; i < pages; ++i) {
            const std::unique_ptr<poppler::page> current(pdf->create_page(i));
            if (!current)
                return false; // one failed page fails the whole file
            // Reading order, as poppler's own text tool gives it; the physical
            // layout would pad columns with spaces.
            page_text(current->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout), text);
            piece(text);
        }
        return true;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (...) {
        return false;
    }
}

} // namespace orv::extract
