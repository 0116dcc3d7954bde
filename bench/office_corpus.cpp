// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/office_corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace orv::bench {

// Loads the benchmark's documents into memory and gives a format its short name for output. The
// extension picks the format from a fixed table, the file is then read whole as bytes, and the
// list is ordered by path at the end. Epub leaves the switch by break and gets its name from the
// last return.
const char *format_name(office::Format format)
{
    switch (format) {
    case office::Format::Docx:
        return "docx";
    case office::Format::Xlsx:
        return "xlsx";
    case office::Format::Pptx:
        return "pptx";
    case office::Format::Odt:
        return "odt";
    case office::Format::Ods:
        return "ods";
    case office::Format::Odp:
        return "odp";
    case office::Format::Epub:
        break;
    }
    return "epub";
}

std::vector<Document> load_corpus(const std::string &dir)
{
    static const std::map<std::string, office::Format> formats = {
        {".docx", office::Format::Docx}, {".xlsx", office::Format::Xlsx}, {".pptx", office::Format::Pptx},
        {".odt", office::Format::Odt},   {".ods", office::Format::Ods},   {".odp", office::Format::Odp},
        {".epub", office::Format::Epub},
    };
    std::vector<Document> documents;
    std::error_code error;
    // Given an error code, a directory that cannot be opened yields an empty range instead of an
    // exception.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir, error)) {
        if (!entry.is_regular_file())
            continue;
        // The match is exact, case included: "a.docx" is taken, "a.DOCX" skipped.
        const auto format = formats.find(entry.path().extension().string());
        if (format == formats.end())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        documents.push_back(Document{entry.path().string(), format->second,
                                     std::string(std::istreambuf_iterator<char>(in), {})});
    }
    // Directory iteration has no fixed order, so sorting makes runs comparable.
    std::sort(documents.begin(), documents.end(),
              [](const Document &a, const Document &b) { return a.path < b.path; });
    return documents;
}

} // namespace orv::bench
