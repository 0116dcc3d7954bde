// SPDX-License-Identifier: GPL-3.0-or-later
// The text of a spreadsheet in OOXML: for each sheet in workbook order (hidden
// ones too) its name on a line, then each row with a value as the cells'
// shown values separated by tabs. Shared strings, inline strings, numbers as
// their format shows them (see number_format.h), booleans as WAHR or FALSCH,
// errors as written, formulas by their cached value.
#include "extract/office/number_format.h"
#include "extract/office/ooxml_package.h"
#include "extract/office/readers.h"
#include "extract/office/refusal.h"
#include "extract/office/xml_reader.h"

#include <charconv>
#include <map>
#include <memory>

namespace orv::office {

namespace {

// Turns a workbook into lines of text in two stages: first the workbook part, shared strings and
// styles are loaded whole, then each worksheet is streamed against them. SheetHandler gathers one
// cell at a time and writes it when the cell ends, looking up shared strings by index and passing
// numbers to CellFormats. CellFormats goes from the cell's style index to a number format id, and
// from there to a NumberFormat that it keeps for reuse. The tables are held by reference, so they
// must be complete before the first sheet and outlive the last.
struct Sheet
{
    std::string name;
    std::string relationship_id;
};

class WorkbookHandler : public XmlHandler
{
public:
    std::vector<Sheet> sheets;
    bool date1904 = false;

    Descend start(const XmlElement &e) override
    {
        // Refuses a main part whose root is not a SpreadsheetML workbook, such as that of a text
        // document.
        if (!seen_root_) {
            seen_root_ = true;
            if (!e.is(Ns::S, "workbook"))
                refuse();
            return Descend::Into;
        }
        if (e.ns != Ns::S)
            return Descend::Skip;
        if (e.name == "sheets")
            return Descend::Into;
        if (e.name == "sheet") {
            sheets.push_back(
                Sheet{std::string(e.attribute(Ns::None, "name")), std::string(e.attribute(Ns::R, "id"))});
        } else if (e.name == "workbookPr") {
            const std::string_view value = e.attribute(Ns::None, "date1904");
            date1904 = value == "1" || value == "true";
        }
        return Descend::Skip;
    }

private:
    bool seen_root_ = false;
};

// The number format of each cell style.
class StylesHandler : public XmlHandler
{
public:
    // Format codes the workbook defines itself, by numFmtId.
    std::map<int, std::string> custom_codes;
    std::vector<int> style_formats; // cellXfs index -> numFmtId

    Descend start(const XmlElement &e) override
    {
        if (e.ns != Ns::S)
            return Descend::Skip;
        const std::string_view n = e.name;
        if (n == "styleSheet" || n == "numFmts")
            return Descend::Into;
        if (n == "cellXfs") {
            in_cell_formats_ = true;
            return Descend::Into;
        }
        // Elements not entered here, such as cellStyleXfs, are skipped with all their content, so
        // their xf entries cannot shift the indexes of style_formats.
        if (n == "numFmt") {
            custom_codes[number(e.attribute(Ns::None, "numFmtId"))] =
                std::string(e.attribute(Ns::None, "formatCode"));
        } else if (n == "xf" && in_cell_formats_) {
            // Every xf of cellXfs adds an entry, even without a numFmtId (it becomes 0), because
            // cells refer to these by position.
            style_formats.push_back(number(e.attribute(Ns::None, "numFmtId")));
        }
        return Descend::Skip;
    }

    void end(Ns ns, std::string_view n) override
    {
        if (ns == Ns::S && n == "cellXfs")
            in_cell_formats_ = false;
    }

    // Gives 0 for empty or unreadable text, since from_chars then leaves value untouched. Trailing
    // characters are ignored: "12x" gives 12.
    static int number(std::string_view text)
    {
        int value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }

private:
    bool in_cell_formats_ = false;
};

// The shared strings, kept as one block of text with the end of each.
class SharedStringsHandler : public XmlHandler
{
public:
    std::string pool;
    std::vector<std::size_t> ends;

    // The string at `index`, or an empty view when there is none. For the strings "ab", "" and
    // "cde" the pool is "abcde" and ends is 2, 2, 5, so at(2) starts at 2 and takes 3 bytes. The
    // view points into pool and holds as long as pool is unchanged.
    std::string_view at(std::size_t index) const
    {
        if (index >= ends.size())
            return {};
        const std::size_t begin = index == 0 ? 0 : ends[index - 1];
        return std::string_view(pool).substr(begin, ends[index] - begin);
    }

    Descend start(const XmlElement &e) override
    {
        if (e.ns != Ns::S)
            return Descend::Skip;
        const std::string_view n = e.name;
        if (n == "rPh" || n == "phoneticPr" || n == "rPr" || n == "extLst")
            return Descend::Skip; // phonetic guides and formatting
        // Switched off again by any other element, so white space between the elements does not
        // get into the pool.
        in_text_ = n == "t";
        return Descend::Into;
    }

    void end(Ns ns, std::string_view n) override
    {
        if (ns != Ns::S)
            return;
        if (n == "t")
            in_text_ = false;
        else if (n == "si")
            ends.push_back(pool.size());
    }

    void text(std::string_view chars) override
    {
        if (in_text_)
            pool.append(chars);
    }

private:
    bool in_text_ = false;
};

// Turns stored cell numbers into the text their style shows. It keeps a reference to the styles,
// which must live at least as long.
class CellFormats
{
public:
    CellFormats(const StylesHandler &styles, bool date1904) : styles_(styles), date1904_(date1904) {}

    std::string shown(std::string_view stored, std::string_view style) const
    {
        double value = 0;
        const char *end = stored.data() + stored.size();
        const auto [stop, ec] = std::from_chars(stored.data(), end, value);
        // The whole value must be a number: "12 kg" stops early and is given back as stored.
        if (ec != std::errc() || stop != end)
            return std::string(stored); // not a number after all: as written
        // A cell without a style attribute passes "", which number() reads as 0, the first cell
        // format.
        return format_for(StylesHandler::number(style)).format(value, date1904_);
    }

private:
    const NumberFormat &format_for(int style) const
    {
        // A style index out of range falls back to format id 0.
        const int id = style >= 0 && static_cast<std::size_t>(style) < styles_.style_formats.size()
                           ? styles_.style_formats[static_cast<std::size_t>(style)]
                           : 0;
        // Keyed by format id and not by style, since many styles may share one format; each code
        // is thus turned into a NumberFormat once.
        auto it = formats_.find(id);
        if (it != formats_.end())
            return *it->second;
        const auto custom = styles_.custom_codes.find(id);
        const char *builtin = NumberFormat::builtin_code(id);
        // The workbook's own code wins over the built-in one of the same id. An id known to
        // neither gets an empty code.
        const std::string_view code = custom != styles_.custom_codes.end() ? std::string_view(custom->second)
                                      : builtin != nullptr                 ? std::string_view(builtin)
                                                                           : std::string_view();
        return *formats_.emplace(id, std::make_unique<NumberFormat>(code)).first->second;
    }

    const StylesHandler &styles_;
    bool date1904_;
    // Mutable because shown() is const yet fills this cache on first use.
    mutable std::map<int, std::unique_ptr<NumberFormat>> formats_;
};

// Streams one worksheet: start() resets the cell state at each c, text() collects the value, and
// end() writes the cell or ends the row's line.
class SheetHandler : public XmlHandler
{
public:
    SheetHandler(TextOut &out, const SharedStringsHandler &strings, const CellFormats &formats)
        : out_(out), strings_(strings), formats_(formats)
    {}

    Descend start(const XmlElement &e) override
    {
        if (e.ns != Ns::S)
            return Descend::Skip;
        const std::string_view n = e.name;
        if (n == "worksheet" || n == "sheetData" || n == "row")
            return Descend::Into;
        if (n == "c") {
            // Copied into strings, because an attribute's view may not outlast the element's start
            // call, while type and style are needed when the cell ends.
            type_ = e.attribute(Ns::None, "t");
            style_ = e.attribute(Ns::None, "s");
            // Without this a cell that has no value would repeat the one before it.
            value_.clear();
            return Descend::Into;
        }
        if (n == "v") {
            capture_ = true;
            return Descend::Into;
        }
        if (n == "is")
            return Descend::Into;
        if (n == "r")
            return Descend::Into; // a run of rich text
        // An inline string may be split into several runs; their t elements append to the same
        // value_, so "Hel" and "lo" become "Hello".
        if (n == "t") {
            capture_ = true;
            return Descend::Into;
        }
        return Descend::Skip; // formulas, phonetic guides, everything outside the cells
    }

    void end(Ns ns, std::string_view n) override
    {
        if (ns != Ns::S)
            return;
        if (n == "v" || n == "t") {
            capture_ = false;
        } else if (n == "c") {
            write_cell();
        } else if (n == "row") {
            out_.line_end();
        }
    }

    void text(std::string_view chars) override
    {
        if (capture_)
            value_.append(chars);
    }

private:
    void write_cell()
    {
        // Asked for before every cell, but TextOut writes it only between two texts. A row of 1,
        // an empty cell and 3 becomes "1", one tab, "3", so empty cells do not keep their column.
        out_.tab();
        if (type_ == "s") {
            std::size_t index = 0;
            const auto [stop, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
            // An index that is not a plain number, or lies beyond the table, leaves the cell empty
            // and does not refuse the document.
            if (ec == std::errc() && stop == value_.data() + value_.size())
                out_.text(strings_.at(index));
        } else if (type_ == "b") {
            // An empty value would otherwise be shown as FALSCH.
            if (!value_.empty())
                out_.text(value_ == "1" || value_ == "true" ? "WAHR" : "FALSCH");
        } else if (type_ == "str" || type_ == "inlineStr" || type_ == "e" || type_ == "d") {
            // Already text, so no number format applies. A line break inside it becomes a space in
            // TextOut, which keeps the row on one line.
            out_.text(value_);
        } else if (!value_.empty()) {
            // Cells with no type, or one not named above, are taken as numbers.
            out_.text(formats_.shown(value_, style_));
        }
    }

    TextOut &out_;
    const SharedStringsHandler &strings_;
    const CellFormats &formats_;
    std::string type_;
    std::string style_;
    std::string value_;
    bool capture_ = false;
};

} // namespace

template <> void read_format<Format::Xlsx>(const Document &document)
{
    ZipArchive &archive = document.archive;
    const std::string main = main_part(archive, document.limits);
    WorkbookHandler workbook;
    parse_xml(archive, require_entry(archive, main), workbook, document.limits);
    const Relationships relationships(archive, main, document.limits);

    SharedStringsHandler strings;
    // Shared strings and styles are optional: without them the tables stay empty, shared string
    // cells show nothing, and numbers use format id 0.
    if (const Relationship *shared = relationships.first_of_kind("sharedStrings")) {
        if (const std::optional<ZipArchive::Entry> entry = archive.find(shared->target))
            parse_xml(archive, *entry, strings, document.limits);
    }
    StylesHandler styles;
    if (const Relationship *style_part = relationships.first_of_kind("styles")) {
        if (const std::optional<ZipArchive::Entry> entry = archive.find(style_part->target))
            parse_xml(archive, *entry, styles, document.limits);
    }
    const CellFormats formats(styles, workbook.date1904);

    for (const Sheet &sheet : workbook.sheets) {
        // Written before the relationship is looked up, so a sheet without cells still gives its
        // name.
        document.out.text(sheet.name);
        document.out.line_end();
        const Relationship *relationship = relationships.by_id(sheet.relationship_id);
        if (relationship == nullptr || relationship->kind != "worksheet")
            continue; // chart sheets and the like hold no cells
        const std::optional<ZipArchive::Entry> entry = archive.find(relationship->target);
        // Unlike the two tables above, a worksheet that is listed but absent from the archive
        // refuses the document.
        if (!entry)
            refuse();
        SheetHandler handler(document.out, strings, formats);
        parse_xml(archive, *entry, handler, document.limits);
        // Ends a line left open by cells outside any row; after a normal row there is nothing to
        // end and no blank line appears.
        document.out.line_end();
        document.out.boundary();
    }
}

} // namespace orv::office
