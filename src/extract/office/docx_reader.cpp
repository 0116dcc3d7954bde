// SPDX-License-Identifier: GPL-3.0-or-later
// The text of a word-processing document in OOXML: the body (paragraphs,
// tables, text boxes after the paragraph they are anchored in), then the
// headers and footers the sections use, the footnotes, the endnotes and the
// comments.
#include "extract/office/ooxml_package.h"
#include "extract/office/ooxml_text_flow.h"
#include "extract/office/readers.h"
#include "extract/office/refusal.h"
#include "extract/office/xml_reader.h"

#include <algorithm>

namespace orv::office {

namespace {

class DocxPart : public XmlHandler
{
public:
    DocxPart(const Document &document, bool is_main) : text_(document), expect_root_(is_main) {}

    // The relationship ids of the headers and footers the sections name, in
    // the order they are named.
    std::vector<std::string> headers;
    std::vector<std::string> footers;

    Descend start(const XmlElement &e) override
    {
        if (expect_root_) {
            expect_root_ = false;
            if (!e.is(Ns::W, "document"))
                refuse(); // another OOXML package under this name
        }
        if (e.ns == Ns::Mc)
            return e.name == "Fallback" ? Descend::Skip : Descend::Into;
        if (e.ns == Ns::M) {
            if (e.name == "t")
                text_.begin_text();
            return Descend::Into;
        }
        if (e.ns != Ns::W)
            return Descend::Into;
        const std::string_view n = e.name;
        if (text_.start(n))
            return Descend::Into;
        FlowStack &flows = text_.flows();
        if (n == "tab" || n == "ptab") {
            flows.out().text("\t");
        } else if (n == "br" || n == "cr") {
            flows.line_break();
        } else if (n == "noBreakHyphen") {
            flows.out().text("-");
        } else if (n == "txbxContent") {
            flows.begin_box();
        } else if (n == "headerReference" || n == "footerReference") {
            std::vector<std::string> &list = n == "headerReference" ? headers : footers;
            const std::string id(e.attribute(Ns::R, "id"));
            if (std::find(list.begin(), list.end(), id) == list.end())
                list.push_back(id);
        } else if (n == "footnote" || n == "endnote") {
            // Separators between the body and the notes are notes too.
            const std::string_view type = e.attribute(Ns::W, "type");
            if (!type.empty() && type != "normal")
                return Descend::Skip;
        } else if (n == "rPr" || n == "tabs" || n == "del" || n == "moveFrom" || n == "instrText" ||
                   n == "delText" || n == "sdtPr" || n == "fldData" || n == "sym") {
            // Properties, deleted text and field codes are not what a reader
            // of the document sees.
            return Descend::Skip;
        }
        return Descend::Into;
    }

    void end(Ns ns, std::string_view n) override
    {
        if (ns == Ns::M) {
            if (n == "t")
                text_.end_text();
            return;
        }
        if (ns == Ns::W && !text_.end(n) && n == "txbxContent")
            text_.flows().end_box();
    }

    void text(std::string_view chars) override { text_.text(chars); }

    void finish() { text_.finish(); }

private:
    OoxmlTextFlow text_;
    bool expect_root_;
};

void read_part(const Document &document, const std::string &name)
{
    const std::optional<ZipArchive::Entry> entry = document.archive.find(name);
    if (!entry)
        return; // a note or comment part that is named but missing costs only itself
    DocxPart part(document, false);
    parse_xml(document.archive, *entry, part, document.limits);
    part.finish();
}

} // namespace

template <> void read_format<Format::Docx>(const Document &document)
{
    const std::string main = main_part(document.archive, document.limits);
    const Relationships relationships(document.archive, main, document.limits);

    DocxPart body(document, true);
    parse_xml(document.archive, require_entry(document.archive, main), body, document.limits);
    body.finish();

    std::vector<std::string> done;
    for (const auto *ids : {&body.headers, &body.footers}) {
        for (const std::string &id : *ids) {
            const Relationship *relationship = relationships.by_id(id);
            if (relationship == nullptr ||
                std::find(done.begin(), done.end(), relationship->target) != done.end())
                continue;
            done.push_back(relationship->target);
            read_part(document, relationship->target);
        }
    }
    for (const char *kind : {"footnotes", "endnotes", "comments"}) {
        if (const Relationship *relationship = relationships.first_of_kind(kind))
            read_part(document, relationship->target);
    }
}

} // namespace orv::office
