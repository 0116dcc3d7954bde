// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/extract_helper/readers.h"

#include "indexing/extract_helper/pdf_text.h"

#include <iterator>

namespace orv::extract {

namespace {

struct Reader
{
    Format format;
    bool (*read)(std::string_view document, const TextSink &piece);
};

// One row per format the helper reads; the program's table of file types
// (text_extraction.cpp) names the format of each extension.
constexpr Reader kReaders[] = {
    {Format::Pdf, read_pdf_text},
};

} // namespace

bool read_document(Format format, std::string_view document, const TextSink &piece)
{
    for (const Reader &reader : kReaders) {
        if (reader.format == format)
            return reader.read(document, piece);
    }
    return false;
}

void prepare_readers()
{
    // What each reader's library sets up once per process, one entry per
    // library: quieting its diagnostics, its global initialisation (such as
    // libxml2's xmlInitParser()), anything it would otherwise load from a
    // file on first use. It runs before the helper enters its sandbox, the
    // last moment at which a file can still be loaded.
    static constexpr void (*const kPreparations[])() = {
        silence_pdf_diagnostics,
    };
    for (void (*prepare)() : kPreparations)
        prepare();
}

} // namespace orv::extract
