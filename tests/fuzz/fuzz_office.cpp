// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the office and e-book readers on arbitrary bytes. The first byte picks
// the format (its low three bits) and the mode (its high bits): the rest is
// either a whole archive, or, so that the XML parser and the readers see
// damage that a checksum would otherwise stop, the XML of the format's main
// part, packed with the other parts of a minimal document, or (bit 6) a
// spreadsheet number format, which formats a few values. A read must end,
// and any text it gives must be valid UTF-8 within the text limit.
#include "extract/office/number_format.h"
#include "extract/office/office_text.h"
#include "office/office_fixtures.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using orv::office::Format;
using orv::test::Members;

struct Base
{
    Format format;
    Members members;
    const char *main_part;
};

const Base &base_of(int index)
{
    static const Base bases[] = {
        {Format::Docx, orv::test::docx_members(""), "word/document.xml"},
        {Format::Xlsx,
         orv::test::xlsx_members(
             {"S", ""}, "<si><t>a</t></si><si><r><t>b</t></r></si>",
             "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"10\"/></cellXfs>"),
         "xl/worksheets/sheet1.xml"},
        {Format::Pptx, orv::test::pptx_members({""}, {""}), "ppt/slides/slide1.xml"},
        {Format::Odt, orv::test::odf_members("application/vnd.oasis.opendocument.text", "text", ""),
         "content.xml"},
        {Format::Ods,
         orv::test::odf_members("application/vnd.oasis.opendocument.spreadsheet", "spreadsheet", ""),
         "content.xml"},
        {Format::Odp,
         orv::test::odf_members("application/vnd.oasis.opendocument.presentation", "presentation", ""),
         "content.xml"},
        {Format::Epub, orv::test::epub_members({""}), "OEBPS/text/c1.xhtml"},
    };
    return bases[index % 7];
}

bool valid_utf8(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if ((data[0] & 0x40) != 0) {
        // Format codes come from the XML parser, always valid UTF-8.
        const std::string code(reinterpret_cast<const char *>(data + 1), size - 1);
        if (!valid_utf8(code))
            return 0;
        const orv::office::NumberFormat format(code);
        for (double value : {0.0, -1.5, 45366.253, 1e20, 0.001, -0.0, 2958466.0, 1e-300}) {
            for (bool date1904 : {false, true}) {
                if (!valid_utf8(format.format(value, date1904))) {
                    std::fprintf(stderr, "bad shown value\n");
                    std::abort();
                }
            }
        }
        return 0;
    }
    const Base &base = base_of(data[0] & 0x07);
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string archive;
    if ((data[0] & 0x80) != 0) {
        Members members = base.members;
        for (orv::test::Member &member : members) {
            if (member.name == base.main_part)
                member.bytes = rest;
        }
        archive = orv::test::zip_archive(members, orv::test::Packing::Store);
    } else {
        archive = rest;
    }
    orv::office::Limits limits;
    limits.max_text_bytes = 1 << 20;
    std::string text;
    const bool ok = orv::office::read_office_text(
        base.format, archive.data(), archive.size(), [&](std::string_view piece) { text += piece; }, limits);
    if (ok && (!valid_utf8(text) || text.size() > limits.max_text_bytes)) {
        std::fprintf(stderr, "bad text: %zu bytes\n", text.size());
        std::abort();
    }
    return 0;
}
