// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/readers.h"

#include "extract/office/office_text.h"
#include "extract/pdf_text.h"

#include <cstdlib>

namespace orv::extract {

namespace {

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

} // namespace

bool read_document(Format format, std::string_view document, const TextSink &piece)
{
    const formats::HelperFormat *row = formats::helper_format(format);
    if (!row)
        return false;
    switch (row->reader) {
    case formats::Reader::Pdf:
        return read_pdf_text(document, piece);
    case formats::Reader::Office:
        // Within the default limits of orv_office_text: a document over one
        // of them gives nothing.
        return office::read_office_text(format, document.data(), document.size(), piece);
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
