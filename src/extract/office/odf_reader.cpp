// SPDX-License-Identifier: GPL-3.0-or-later
// The text of OpenDocument text, spreadsheet and presentation files.
//
// - Text: the body (paragraphs and headings, lists, tables, text frames after
//   the paragraph they are anchored in), then the headers and footers of the
//   page styles, then footnotes and endnotes, then comments.
// - Spreadsheet: for each sheet its name on a line, then each row with a
//   value as the cells' shown values (the text the cell displays) separated
//   by tabs; repeated rows and cells as often as they repeat.
// - Presentation: for each slide the text of its frames, shapes and tables,
//   then its speaker notes.
//
// White space in paragraphs collapses as ODF says: every run becomes one
// space; text:s stands for spaces, text:tab for a tab, text:line-break for a
// line break.
#include "extract/office/flow_stack.h"
#include "extract/office/readers.h"
#include "extract/office/refusal.h"
#include "extract/office/xml_reader.h"

#include <charconv>

namespace orv::office {

namespace {

enum class Body { Text, Spreadsheet, Presentation };

std::uint64_t count_attribute(std::string_view text, std::uint64_t fallback)
{
    std::uint64_t value = 0;
    const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || stop != text.data() + text.size() || value == 0)
        return fallback;
    return value;
}

bool is_shape(std::string_view n)
{
    for (std::string_view shape : {"frame", "custom-shape", "rect", "ellipse", "circle", "line", "polyline",
                                   "polygon", "regular-polygon", "path", "connector", "caption", "measure"}) {
        if (n == shape)
            return true;
    }
    return false;
}

bool is_skipped_text_element(std::string_view n)
{
    for (std::string_view skipped :
         {"note-citation", "tracked-changes", "sequence-decls", "variable-decls", "user-field-decls",
          "dde-connection-decls", "table-of-content-source", "alphabetical-index-source",
          "illustration-index-source", "table-index-source", "object-index-source", "user-index-source",
          "bibliography-source", "index-title-template"}) {
        if (n == skipped)
            return true;
    }
    return false;
}

class OdfHandler : public XmlHandler
{
public:
    // `styles` for styles.xml, read for the headers and footers of text.
    OdfHandler(const Document &document, Body body, bool styles)
        : document_(document), flows_(document.out, document.budget), body_(body), styles_(styles)
    {}

    std::string notes;    // footnotes and endnotes
    std::string comments; // annotations

    Descend start(const XmlElement &e) override
    {
        if (!seen_root_) {
            seen_root_ = true;
            const bool root = styles_ ? e.is(Ns::Office, "document-styles")
                                      : e.is(Ns::Office, "document-content") || e.is(Ns::Office, "document");
            if (!root)
                refuse();
            return Descend::Into;
        }
        switch (e.ns) {
        case Ns::Text:
            return start_text(e);
        case Ns::Table:
            return start_table(e);
        case Ns::Draw:
            return start_draw(e);
        case Ns::Office:
            return start_office(e);
        case Ns::Presentation:
            if (e.name == "notes" && body_ == Body::Presentation)
                flows_.begin_aside();
            return Descend::Into;
        case Ns::Style:
            return Descend::Into;
        case Ns::Dc:
        case Ns::Svg:
            return Descend::Skip; // authors and dates of comments, titles of shapes
        default:
            return Descend::Into;
        }
    }

    void end(Ns ns, std::string_view n) override
    {
        switch (ns) {
        case Ns::Text:
            if (n == "p" || n == "h") {
                --paragraph_depth_;
                flows_.paragraph_end();
            } else if (n == "note") {
                notes += flows_.end_aside();
            }
            break;
        case Ns::Table:
            if (n == "table-row") {
                flows_.end_row();
            } else if (n == "table-cell" || n == "covered-table-cell") {
                if (!cell_fallbacks_.empty()) {
                    if (flows_.in_cell() && flows_.out().line_empty())
                        flows_.out().text(cell_fallbacks_.back());
                    cell_fallbacks_.pop_back();
                }
                flows_.end_cell();
            } else if (n == "table") {
                --table_depth_;
                if (table_depth_ == 0 && body_ == Body::Spreadsheet)
                    document_.out.boundary();
            }
            break;
        case Ns::Draw:
            if (is_shape(n)) {
                flows_.end_box();
            } else if (n == "page") {
                flows_.paragraph_end();
                document_.out.add_lines(page_notes_, false);
                page_notes_.clear();
                document_.out.boundary();
            }
            break;
        case Ns::Office:
            if (n == "annotation")
                comments += flows_.end_aside();
            else if (n == body_name())
                in_body_ = false;
            break;
        case Ns::Presentation:
            if (n == "notes" && body_ == Body::Presentation)
                page_notes_ += flows_.end_aside();
            break;
        default:
            break;
        }
    }

    void text(std::string_view chars) override
    {
        if (paragraph_depth_ > 0)
            flows_.out().collapsed(chars);
    }

    void finish()
    {
        flows_.close_all();
        if (!styles_ && !found_body_)
            refuse(); // not the kind of document asked for
    }

private:
    std::string_view body_name() const
    {
        return body_ == Body::Text ? "text" : body_ == Body::Spreadsheet ? "spreadsheet" : "presentation";
    }

    Descend start_office(const XmlElement &e)
    {
        const std::string_view n = e.name;
        if (n == "body" || n == "master-styles" || n == "document-content" || n == "document")
            return Descend::Into;
        if (n == "text" || n == "spreadsheet" || n == "presentation" || n == "drawing" || n == "chart" ||
            n == "image") {
            if (styles_ || n != body_name())
                refuse();
            found_body_ = true;
            in_body_ = true;
            return Descend::Into;
        }
        if (n == "annotation") {
            if (body_ == Body::Spreadsheet)
                return Descend::Skip; // a comment is not the cell's value
            flows_.begin_aside();
            return Descend::Into;
        }
        if (n == "annotation-end")
            return Descend::Skip;
        // Styles, fonts, scripts, forms, settings, metadata, embedded bytes.
        return in_body_ ? Descend::Into : Descend::Skip;
    }

    Descend start_text(const XmlElement &e)
    {
        const std::string_view n = e.name;
        if (n == "p" || n == "h") {
            ++paragraph_depth_;
        } else if (n == "s") {
            if (paragraph_depth_ > 0)
                flows_.out().spaces(count_attribute(e.attribute(Ns::Text, "c"), 1));
        } else if (n == "tab") {
            if (paragraph_depth_ > 0)
                flows_.out().text("\t");
        } else if (n == "line-break") {
            flows_.line_break();
        } else if (n == "note") {
            flows_.begin_aside();
        } else if (is_skipped_text_element(n)) {
            return Descend::Skip;
        }
        return Descend::Into;
    }

    Descend start_table(const XmlElement &e)
    {
        const std::string_view n = e.name;
        if (n == "table") {
            if (table_depth_++ == 0 && body_ == Body::Spreadsheet) {
                flows_.out().text(e.attribute(Ns::Table, "name"));
                flows_.out().line_end();
            }
        } else if (n == "table-row") {
            flows_.begin_row(count_attribute(e.attribute(Ns::Table, "number-rows-repeated"), 1));
        } else if (n == "table-cell" || n == "covered-table-cell") {
            flows_.begin_cell(count_attribute(e.attribute(Ns::Table, "number-columns-repeated"), 1));
            if (body_ == Body::Spreadsheet)
                cell_fallbacks_.push_back(fallback_value(e));
        } else if (n == "shapes" || n == "named-expressions" || n == "database-ranges" ||
                   n == "calculation-settings" || n == "content-validations" || n == "label-ranges" ||
                   n == "data-pilot-tables" || n == "consolidation" || n == "dde-links" ||
                   n == "tracked-changes" || n == "table-source" || n == "table-column" || n == "scenario") {
            return Descend::Skip;
        }
        return Descend::Into;
    }

    Descend start_draw(const XmlElement &e)
    {
        const std::string_view n = e.name;
        if (body_ == Body::Spreadsheet)
            return Descend::Skip; // charts and pictures over the cells
        if (is_shape(n)) {
            const std::string_view kind = e.attribute(Ns::Presentation, "class");
            if (kind == "page-number" || kind == "date-time")
                return Descend::Skip;
            flows_.begin_box();
            return Descend::Into;
        }
        if (n == "image" || n == "object" || n == "object-ole" || n == "plugin" || n == "applet" ||
            n == "page-thumbnail" || n == "floating-frame")
            return Descend::Skip;
        return Descend::Into; // pages, groups, text boxes, links
    }

    // What a cell without a paragraph shows, from its typed value.
    static std::string fallback_value(const XmlElement &e)
    {
        for (std::string_view name : {"string-value", "value", "date-value", "time-value", "boolean-value"}) {
            const std::string_view value = e.attribute(Ns::Office, name);
            if (!value.empty())
                return std::string(value);
        }
        return {};
    }

    const Document &document_;
    FlowStack flows_;
    Body body_;
    bool styles_;
    bool seen_root_ = false;
    bool found_body_ = false;
    bool in_body_ = false;
    int paragraph_depth_ = 0;
    int table_depth_ = 0;
    std::string page_notes_;
    std::vector<std::string> cell_fallbacks_;
};

const char *mimetype_of(Body body)
{
    switch (body) {
    case Body::Text:
        return "application/vnd.oasis.opendocument.text";
    case Body::Spreadsheet:
        return "application/vnd.oasis.opendocument.spreadsheet";
    case Body::Presentation:
        break;
    }
    return "application/vnd.oasis.opendocument.presentation";
}

void read_odf(const Document &document, Body body)
{
    ZipArchive &archive = document.archive;
    // The mimetype entry, where there is one, names the kind of document:
    // its template counts as the same, and a text also as a web page saved
    // as ODF (text-web) or a master document with its template.
    if (const std::optional<ZipArchive::Entry> mimetype = archive.find("mimetype")) {
        const std::string type(trimmed(archive.read_all(*mimetype)));
        const std::string expected = mimetype_of(body);
        const bool variant =
            body == Body::Text && (type == expected + "-web" || type == expected + "-master" ||
                                   type == expected + "-master-template");
        if (type != expected && type != expected + "-template" && !variant)
            refuse();
    }
    OdfHandler content(document, body, false);
    parse_xml(archive, require_entry(archive, "content.xml"), content, document.limits);
    content.finish();
    if (body == Body::Text) {
        if (const std::optional<ZipArchive::Entry> styles = archive.find("styles.xml")) {
            OdfHandler headers(document, body, true);
            parse_xml(archive, *styles, headers, document.limits);
            headers.finish();
        }
    }
    document.out.add_lines(content.notes, false);
    document.out.add_lines(content.comments, false);
}

} // namespace

template <> void read_format<Format::Odt>(const Document &document)
{
    read_odf(document, Body::Text);
}

template <> void read_format<Format::Ods>(const Document &document)
{
    read_odf(document, Body::Spreadsheet);
}

template <> void read_format<Format::Odp>(const Document &document)
{
    read_odf(document, Body::Presentation);
}

} // namespace orv::office
