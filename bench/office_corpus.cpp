// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/office_corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

namespace orv::bench {

// Reads every office document below a directory into memory, so that a benchmark can work on the
// bytes without disk access. The extension of each file picks its format from the helper table,
// and the same table gives a format's printable name, or "?" where it has no row.
const char *format_name(office::Format format)
{
    // The extension without its dot.
    const formats::HelperFormat *row = formats::helper_format(format);
    return row ? row->extension.data() + 1 : "?";
}

std::vector<Document> load_corpus(const std::string &dir)
{
    std::map<std::string, office::Format, std::less<>> office_formats;
    for (const formats::HelperFormat &row : formats::kHelperFormats) {
        if (row.reader == formats::Reader::Office)
            office_formats.emplace(row.extension, row.format);
    }
    std::vector<Document> documents;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir, error)) {
        if (!entry.is_regular_file())
            continue;
        const auto format = office_formats.find(entry.path().extension().string());
        if (format == office_formats.end())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        documents.push_back(Document{entry.path().string(), format->second,
                                     std::string(std::istreambuf_iterator<char>(in), {})});
    }
    // Directory order is unspecified; sorting makes it repeatable.
    std::sort(documents.begin(), documents.end(),
              [](const Document &a, const Document &b) { return a.path < b.path; });
    return documents;
}

} // namespace orv::bench
