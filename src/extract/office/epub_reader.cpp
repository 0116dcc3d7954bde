// SPDX-License-Identifier: GPL-3.0-or-later
// The text of an e-book in EPUB: the XHTML documents of its spine in spine
// order (non-linear ones too). Block elements end a line, table rows are lines
// with tab-separated cells, white space collapses as in HTML (not in <pre>),
// the head, scripts, styles and pictures give nothing. A chapter the archive
// lacks gives nothing, and one that is not well-formed its text up to where
// it breaks; the other chapters are read all the same.
#include "extract/office/flow_stack.h"
#include "extract/office/html_entities.h"
#include "extract/office/ooxml_package.h"
#include "extract/office/readers.h"
#include "extract/office/refusal.h"
#include "extract/office/xml_reader.h"

#include <map>

namespace orv::office {

namespace {

class ContainerHandler : public XmlHandler
{
public:
    std::string package_path;

    Descend start(const XmlElement &e) override
    {
        if (e.is(Ns::Container, "rootfile") && package_path.empty()) {
            const std::string_view type = e.attribute(Ns::None, "media-type");
            if (type.empty() || type == "application/oebps-package+xml")
                package_path = std::string(e.attribute(Ns::None, "full-path"));
        }
        return Descend::Into;
    }
};

class PackageHandler : public XmlHandler
{
public:
    struct Item
    {
        std::string href;
        std::string media_type;
    };
    std::map<std::string, Item, std::less<>> manifest;
    std::vector<std::string> spine;

    Descend start(const XmlElement &e) override
    {
        if (!seen_root_) {
            seen_root_ = true;
            if (!e.is(Ns::Opf, "package"))
                refuse();
            return Descend::Into;
        }
        if (e.ns != Ns::Opf)
            return Descend::Skip;
        if (e.name == "manifest" || e.name == "spine")
            return Descend::Into;
        if (e.name == "item") {
            manifest.emplace(std::string(e.attribute(Ns::None, "id")),
                             Item{std::string(e.attribute(Ns::None, "href")),
                                  std::string(e.attribute(Ns::None, "media-type"))});
        } else if (e.name == "itemref") {
            spine.emplace_back(e.attribute(Ns::None, "idref"));
        }
        return Descend::Skip;
    }

private:
    bool seen_root_ = false;
};

bool is_block(std::string_view n)
{
    for (std::string_view block :
         {"p",      "div",    "h1",    "h2",   "h3",      "h4",         "h5",       "h6",      "li",
          "ul",     "ol",     "dl",    "dt",   "dd",      "blockquote", "section",  "article", "aside",
          "header", "footer", "nav",   "main", "figure",  "figcaption", "address",  "table",   "caption",
          "thead",  "tbody",  "tfoot", "hr",   "details", "summary",    "fieldset", "legend",  "form",
          "body",   "center", "dir",   "menu", "hgroup",  "pre"}) {
        if (n == block)
            return true;
    }
    return false;
}

class XhtmlHandler : public XmlHandler
{
public:
    explicit XhtmlHandler(const Document &document) : flows_(document.out, document.budget) {}

    Descend start(const XmlElement &e) override
    {
        if (e.ns == Ns::Svg)
            return Descend::Skip;
        if (e.ns != Ns::Xhtml && e.ns != Ns::None)
            return Descend::Into; // MathML, EPUB's own markup: their text counts
        const std::string_view n = e.name;
        if (n == "head" || n == "script" || n == "style" || n == "template" || n == "img" || n == "object" ||
            n == "audio" || n == "video" || n == "iframe" || n == "rt" || n == "rp")
            return Descend::Skip;
        if (n == "br") {
            flows_.line_break();
        } else if (n == "tr") {
            flows_.begin_row();
        } else if (n == "td" || n == "th") {
            flows_.begin_cell();
        } else if (is_block(n)) {
            flows_.paragraph_end();
            pre_depth_ += n == "pre";
        }
        return Descend::Into;
    }

    void end(Ns ns, std::string_view n) override
    {
        if (ns != Ns::Xhtml && ns != Ns::None)
            return;
        if (n == "tr") {
            flows_.end_row();
        } else if (n == "td" || n == "th") {
            flows_.end_cell();
        } else if (is_block(n)) {
            flows_.paragraph_end();
            pre_depth_ -= n == "pre";
        }
    }

    void text(std::string_view chars) override
    {
        if (pre_depth_ == 0) {
            flows_.out().collapsed(chars);
            return;
        }
        std::size_t start = 0;
        for (std::size_t newline = chars.find('\n'); newline != std::string_view::npos;
             newline = chars.find('\n', start)) {
            flows_.out().text(chars.substr(start, newline - start));
            flows_.line_break();
            start = newline + 1;
        }
        flows_.out().text(chars.substr(start));
    }

    void entity(std::string_view name) override
    {
        const std::string_view utf8 = html_entity(name);
        if (pre_depth_ == 0)
            flows_.out().collapsed(utf8);
        else
            flows_.out().text(utf8);
    }

    void finish() { flows_.close_all(); }

private:
    FlowStack flows_;
    int pre_depth_ = 0;
};

} // namespace

template <> void read_format<Format::Epub>(const Document &document)
{
    ZipArchive &archive = document.archive;
    if (const std::optional<ZipArchive::Entry> mimetype = archive.find("mimetype")) {
        if (trimmed(archive.read_all(*mimetype)) != "application/epub+zip")
            refuse();
    }
    ContainerHandler container;
    parse_xml(archive, require_entry(archive, "META-INF/container.xml"), container, document.limits);
    if (container.package_path.empty())
        refuse();
    PackageHandler package;
    parse_xml(archive, require_entry(archive, container.package_path), package, document.limits);

    int chapters_read = 0;
    int chapters_broken = 0;
    for (const std::string &id : package.spine) {
        const auto item = package.manifest.find(id);
        if (item == package.manifest.end())
            continue;
        const std::string &type = item->second.media_type;
        if (type != "application/xhtml+xml" && type != "text/html")
            continue; // pictures and other content of the spine
        const std::string name = resolve_part_name(container.package_path, item->second.href);
        // A chapter the archive lacks (a book put together by hand, a
        // file lost from the archive) costs that chapter, not the book.
        const std::optional<ZipArchive::Entry> entry = archive.find(name);
        if (!entry)
            continue;
        XhtmlHandler chapter(document);
        try {
            parse_xml(archive, *entry, chapter, document.limits);
            ++chapters_read;
        } catch (const MalformedPart &) {
            // A chapter that is not well-formed costs that chapter from where
            // it breaks; what of it was read stays.
            ++chapters_broken;
        }
        chapter.finish();
        document.out.boundary();
    }
    // A book of broken chapters only is a damaged book.
    if (chapters_read == 0 && chapters_broken > 0)
        refuse();
}

} // namespace orv::office
