// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/office/office_text.h"

#include "extract/office/readers.h"
#include "extract/office/refusal.h"
#include "extract/office/text_out.h"
#include "extract/office/zip_archive.h"

namespace orv::office {

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool read_office_text(Format format, const char *data, std::size_t size,
                      const std::function<void(std::string_view)> &piece, const Limits &limits)
{
    prepare_office_readers();
    try {
        // An empty piece tells of progress while a part is parsed that gives
        // no text for a while (markup without text, or text held back for
        // later, as a workbook's shared strings are).
        ZipArchive archive(data, size, limits, [&piece] { piece({}); });
        TextBudget budget(limits.max_text_bytes);
        TextOut out(budget, &piece);
        const Document document{archive, out, budget, limits};
        switch (format) {
        case Format::Docx:
            read_docx(document);
            break;
        case Format::Xlsx:
            read_xlsx(document);
            break;
        case Format::Pptx:
            read_pptx(document);
            break;
        case Format::Odt:
            read_odt(document);
            break;
        case Format::Ods:
            read_ods(document);
            break;
        case Format::Odp:
            read_odp(document);
            break;
        case Format::Epub:
            read_epub(document);
            break;
        }
        out.finish();
        return true;
    } catch (const Refusal &) {
        return false;
    }
}

} // namespace orv::office
