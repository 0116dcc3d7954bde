// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/readers.h"

#include "extract/office/office_text.h"
#include "extract/pdf_text.h"

#include <cstdlib>

namespace orv::extract {

namespace {

// The office documents and e-books, each read within the default limits of
// orv_office_text: a document over one of them gives nothing.
template <office::Format format> bool read_office(std::string_view document, const TextSink &piece)
{
    return office::read_office_text(format, document.data(), document.size(), piece);
}

// libzip converts each archive entry's time with mktime; with TZ set the time
// zone is loaded once, here, rather than read from /etc/localtime at every
// entry (which the sandboxed helper cannot open). No time in an archive is
// ever shown, so the zone is UTC.
void prepare_office()
{
#ifdef _WIN32
    _putenv_s("TZ", "UTC0");
#else
    setenv("TZ", "UTC0", 1);
#endif
    office::prepare_office_readers();
}

struct Reader
{
    Format format;
    bool (*read)(std::string_view document, const TextSink &piece);
};

// One row per format the helper reads; the program's table of file types
// (text_extraction.cpp) names the format of each extension.
constexpr Reader kReaders[] = {
    {Format::Pdf, read_pdf_text},
    {Format::Docx, read_office<office::Format::Docx>},
    {Format::Xlsx, read_office<office::Format::Xlsx>},
    {Format::Pptx, read_office<office::Format::Pptx>},
    {Format::Odt, read_office<office::Format::Odt>},
    {Format::Ods, read_office<office::Format::Ods>},
    {Format::Odp, read_office<office::Format::Odp>},
    {Format::Epub, read_office<office::Format::Epub>},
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
        prepare_office,
    };
    for (void (*prepare)() : kPreparations)
        prepare();
}

} // namespace orv::extract
