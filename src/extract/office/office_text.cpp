// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/office/office_text.h"

#include "extract/office/readers.h"
#include "extract/office/refusal.h"
#include "extract/office/text_out.h"
#include "extract/office/zip_archive.h"

#include <array>
#include <iterator>
#include <utility>

namespace orv::office {

namespace {

using FormatReader = void (*)(const Document &document);

// The reader of the format in row `row` of kHelperFormats; null for a
// format another library reads.
template <std::size_t row> constexpr FormatReader reader_in_row()
{
    constexpr formats::HelperFormat helper_format = formats::kHelperFormats[row];
    if constexpr (helper_format.reader == formats::Reader::Office)
        return &read_format<helper_format.format>;
    else
        return nullptr;
}

template <std::size_t... rows>
constexpr std::array<FormatReader, sizeof...(rows)> readers_of_rows(std::index_sequence<rows...>)
{
    return {reader_in_row<rows>()...};
}

// One reader for each row of kHelperFormats, in its order.
constexpr auto kReaders = readers_of_rows(std::make_index_sequence<std::size(formats::kHelperFormats)>());

FormatReader reader_of(Format format)
{
    for (std::size_t row = 0; row < kReaders.size(); ++row) {
        if (formats::kHelperFormats[row].format == format)
            return kReaders[row];
    }
    return nullptr;
}

} // namespace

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
    const FormatReader read = reader_of(format);
    if (!read)
        return false;
    try {
        // An empty piece tells of progress while a part is parsed that gives
        // no text for a while (markup without text, or text held back for
        // later, as a workbook's shared strings are).
        ZipArchive archive(data, size, limits, [&piece] { piece({}); });
        TextBudget budget(limits.max_text_bytes);
        TextOut out(budget, &piece);
        read(Document{archive, out, budget, limits});
        out.finish();
        return true;
    } catch (const Refusal &) {
        return false;
    }
}

} // namespace orv::office
