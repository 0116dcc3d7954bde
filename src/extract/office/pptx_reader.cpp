// SPDX-License-Identifier: GPL-3.0-or-later
// The text of a presentation in OOXML: for each slide in the presentation's
// order (hidden ones too) the text of its shapes and tables in the order the
// slide lists them, then its speaker notes. Slide numbers, dates and the
// slide image of the notes page are left out.
#include "extract/office/ooxml_package.h"
#include "extract/office/ooxml_text_flow.h"
#include "extract/office/readers.h"
#include "extract/office/refusal.h"
#include "extract/office/xml_reader.h"

namespace orv::office {

namespace {

// Reads the presentation part for the relationship ids of its slides, then parses each slide part,
// and the notes part it points to, with a fresh SlideHandler. The ids are resolved through the
// relationships of the main part, while notes are found through those of the slide itself.
// SlideHandler sorts elements by namespace and passes DrawingML ones to an OoxmlTextFlow, which
// writes to the document's shared output, so text appears in the order the parts are read.
class PresentationHandler : public XmlHandler
{
public:
    std::vector<std::string> slide_ids;

    Descend start(const XmlElement &e) override
    {
        // The first element must be the root of a presentation; anything else is another format
        // and refuses the document.
        if (!seen_root_) {
            seen_root_ = true;
            if (!e.is(Ns::P, "presentation"))
                refuse();
            return Descend::Into;
        }
        if (e.is(Ns::P, "sldIdLst"))
            return Descend::Into;
        if (e.is(Ns::P, "sldId"))
            slide_ids.emplace_back(e.attribute(Ns::R, "id"));
        return Descend::Skip;
    }

private:
    bool seen_root_ = false;
};

class SlideHandler : public XmlHandler
{
public:
    SlideHandler(const Document &document) : text_(document) {}

    Descend start(const XmlElement &e) override
    {
        // The branches of an mc:AlternateContent hold the same content in different forms, so
        // entering Fallback as well would give its text twice.
        if (e.ns == Ns::Mc)
            return e.name == "Fallback" ? Descend::Skip : Descend::Into;
        if (e.ns == Ns::P) {
            if (e.name == "sp" || e.name == "graphicFrame")
                skip_shape_ = false;
            else if (e.name == "ph")
                skip_shape_ = is_skipped_placeholder(e.attribute(Ns::None, "type"));
            else if (e.name == "txBody" && skip_shape_)
                return Descend::Skip;
            else if (e.name == "timing" || e.name == "transition" || e.name == "extLst")
                return Descend::Skip;
            return Descend::Into;
        }
        if (e.ns != Ns::A)
            return Descend::Into;
        const std::string_view n = e.name;
        // Must return Into: a skipped element gets no end() call, and the flow needs the end of
        // each t, tr and tc it has begun.
        if (text_.start(n))
            return Descend::Into;
        if (n == "br")
            text_.flows().line_break();
        else if (n == "rPr" || n == "pPr" || n == "endParaRPr" || n == "extLst")
            return Descend::Skip;
        return Descend::Into;
    }

    void end(Ns ns, std::string_view n) override
    {
        if (ns == Ns::A)
            text_.end(n);
    }

    void text(std::string_view chars) override { text_.text(chars); }

    void finish() { text_.finish(); }

private:
    static bool is_skipped_placeholder(std::string_view type)
    {
        return type == "sldNum" || type == "dt" || type == "sldImg";
    }

    OoxmlTextFlow text_;
    bool skip_shape_ = false;
};

// A missing part refuses the document when `required` (a slide) and is passed over otherwise
// (notes).
void read_slide_part(const Document &document, const std::string &name, bool required)
{
    const std::optional<ZipArchive::Entry> entry = document.archive.find(name);
    if (!entry) {
        if (required)
            refuse();
        return;
    }
    SlideHandler handler(document);
    parse_xml(document.archive, *entry, handler, document.limits);
    // Closes whatever flows are still open before the next part writes to the same output.
    handler.finish();
}

} // namespace

template <> void read_format<Format::Pptx>(const Document &document)
{
    ZipArchive &archive = document.archive;
    const std::string main = main_part(archive, document.limits);
    PresentationHandler presentation;
    parse_xml(archive, require_entry(archive, main), presentation, document.limits);
    const Relationships relationships(archive, main, document.limits);

    for (const std::string &id : presentation.slide_ids) {
        const Relationship *slide = relationships.by_id(id);
        if (slide == nullptr)
            refuse();
        read_slide_part(document, slide->target, true);
        const Relationships slide_relationships(archive, slide->target, document.limits);
        if (const Relationship *notes = slide_relationships.first_of_kind("notesSlide"))
            read_slide_part(document, notes->target, false);
        document.out.boundary();
    }
}

} // namespace orv::office
