// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The document formats the extraction helper reads: one row each, shared by
// the program (which picks a file's format by its extension, see
// text_extraction.cpp) and the helper (which picks the reader by the format,
// see readers.cpp and office/office_text.cpp). No Qt here.
//
// A new format is a row here and its reader: for an office document or
// e-book, a file in office/ that defines read_format<Format::...>; for a
// format of another library, a reader of its own named in readers.cpp.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orv::formats {

// A format's id, as the program's request names it to the helper.
enum class Format : std::uint8_t {
    Pdf = 1,
    Docx = 2,
    Xlsx = 3,
    Pptx = 4,
    Odt = 5,
    Ods = 6,
    Odp = 7,
    Epub = 8,
};

// Which of the helper's readers reads a format.
enum class Reader {
    Pdf,    // poppler (pdf_text.cpp)
    Office, // orv_office_text, a ZIP archive of XML (office/)
};

struct HelperFormat
{
    Format format;
    std::string_view extension; // lower case, with its dot
    Reader reader;
};

inline constexpr HelperFormat kHelperFormats[] = {
    {Format::Pdf, ".pdf", Reader::Pdf},      {Format::Docx, ".docx", Reader::Office},
    {Format::Xlsx, ".xlsx", Reader::Office}, {Format::Pptx, ".pptx", Reader::Office},
    {Format::Odt, ".odt", Reader::Office},   {Format::Ods, ".ods", Reader::Office},
    {Format::Odp, ".odp", Reader::Office},   {Format::Epub, ".epub", Reader::Office},
};

// Two rows never share an id or an extension, and each extension is a dot
// and lower-case letters or digits.
constexpr bool rows_are_sound()
{
    for (const HelperFormat &row : kHelperFormats) {
        if (row.extension.size() < 2 || row.extension[0] != '.')
            return false;
        for (const char c : row.extension.substr(1)) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
                return false;
        }
        for (const HelperFormat &other : kHelperFormats) {
            if (&other != &row && (other.format == row.format || other.extension == row.extension))
                return false;
        }
    }
    return true;
}
static_assert(rows_are_sound());

// The row of `format`, or null for an id that names no format.
constexpr const HelperFormat *helper_format(Format format)
{
    for (const HelperFormat &row : kHelperFormats) {
        if (row.format == format)
            return &row;
    }
    return nullptr;
}

} // namespace orv::formats
