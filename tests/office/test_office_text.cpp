// SPDX-License-Identifier: GPL-3.0-or-later
// The office and e-book readers: what text each format gives and in what
// order, the shown values of spreadsheet numbers, and that damaged, hostile
// and mislabelled files give nothing, within the limits, without loading
// anything and without disturbing the next call.
#include "extract/office/number_format.h"
#include "extract/office/office_text.h"
#include "office/office_fixtures.h"

#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <random>

using orv::office::Format;
using orv::office::Limits;
using orv::test::docx_with_document;
using orv::test::Members;

// QTest::addColumn and QFETCH store their values by Qt meta-type, so the column types that Qt does
// not know itself are declared here. The macro must stand outside any namespace and before the
// first use of the type.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(orv::office::Format)
Q_DECLARE_METATYPE(orv::office::Limits)

namespace {

// What one call of the reader gave. The text is the pieces joined in the order they came, so the
// start of a piece in the text is the sum of the sizes before it; hands_out_pieces relies on that.
struct Result
{
    // Stays false until the reader returns, so a Result that was never filled counts as a refusal.
    bool ok = false;
    std::string text;
    std::vector<std::size_t> pieces;
};

// Runs the reader over an archive in memory and collects what it hands out. Text that arrived
// before a refusal stays in the result, so a caller must look at ok before it trusts the text.
Result read(Format format, const std::string &archive, const Limits &limits = {})
{
    Result result;
    result.ok = orv::office::read_office_text(
        format, archive.data(), archive.size(),
        [&](std::string_view piece) {
            // The view is copied at once into the result, and its size is kept even when it is
            // zero: empty pieces are the signs of progress that tells_of_progress_without_text
            // counts.
            result.text += piece;
            result.pieces.push_back(piece.size());
        },
        limits);
    return result;
}

// Walks the text character by character: the lead byte gives the length, and the bytes after it
// must be continuation bytes. For "ä", the bytes C3 A4, the lead C3 gives 2 and A4 masked with C0
// is 80. Text that starts in the middle of a character fails too, because a continuation byte as
// lead gives length 0; the test of single pieces needs this. Empty text passes.
bool valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80                    ? 1
                           : lead >= 0xC2 && lead <= 0xDF ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 0;
        // A character cut off at the end is caught here, before the loop below would read past the
        // text.
        if (length == 0 || i + length > text.size())
            return false;
        for (int k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

// Decodes UTF-8 into a QString, for which QCOMPARE prints both sides readably when they differ.
QString shown(const std::string &text)
{
    return QString::fromStdString(text);
}

// Takes the markup of the body, not plain text: special characters must already be escaped, and
// broken markup goes into the archive as it is, which refuses_data uses.
std::string docx(const std::string &body)
{
    return orv::test::zip_archive(orv::test::docx_members(body));
}

// The runs are markup as well and are inserted unescaped.
std::string w_p(const std::string &runs)
{
    return "<w:p>" + runs + "</w:p>";
}

// The mimetype and the name of the body element belong together. A row in refuses_data pairs them
// wrongly on purpose, and the reader must then refuse the document.
std::string odt(const std::string &body)
{
    return orv::test::zip_archive(
        orv::test::odf_members("application/vnd.oasis.opendocument.text", "text", body));
}

std::string ods(const std::string &body)
{
    return orv::test::zip_archive(
        orv::test::odf_members("application/vnd.oasis.opendocument.spreadsheet", "spreadsheet", body));
}

// One chapter, given as its whole XML, so that a test can choose its own declaration, DOCTYPE and
// namespace. Tests with several chapters call epub_members themselves.
std::string epub(const std::string &chapter)
{
    return orv::test::zip_archive(orv::test::epub_members({chapter}));
}

// A document with the text "Kontrolle", read after every hostile one: a
// refused document must leave nothing behind that trips the next call.
const std::string &control_document()
{
    // Built at the first call and then kept, since refuses() asks for it once in each of its rows.
    static const std::string archive = docx(w_p("<w:r><w:t>Kontrolle</w:t></w:r>"));
    return archive;
}

// The word document with its main part in UTF-16 (little-endian, with a
// byte-order mark) or UTF-32 (big-endian, without).
std::string docx_encoded(const std::u32string &body, bool utf32)
{
    // Each element of a u32string is one code point, so the encoding below is a mere splitting
    // into bytes.
    const std::u32string xml =
        U"<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
        U"wordprocessingml/2006/main\"><w:body>" +
        body + U"</w:body></w:document>";
    // The byte-order mark makes the UTF-16 form recognisable. The UTF-32 form has none and must be
    // recognised from its first bytes.
    std::string bytes = utf32 ? "" : "\xFF\xFE";
    for (char32_t c : xml) {
        if (utf32) {
            // The most significant byte goes first: "a", U+0061, becomes 00 00 00 61.
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes += static_cast<char>((c >> shift) & 0xFF);
        } else {
            // Low byte first, and two bytes for each character: "ä", U+00E4, becomes E4 00. The
            // body must therefore keep to characters up to U+FFFF, as no surrogate pairs are
            // formed.
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>((c >> 8) & 0xFF);
        }
    }
    return docx_with_document(bytes);
}

// A small document of a wholly different kind, without any ZIP structure, to be passed off as a
// Word file.
std::string pdf_bytes()
{
    return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [] "
           "/Count 0 "
           ">> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
}

} // namespace

// QTest runs the private slots in the order of their declaration. A slot whose name ends in _data
// is not a test itself: it fills the table for the slot of the same name without the ending, which
// then runs once for each row and fetches its columns by name.
class TestOfficeText : public QObject
{
    Q_OBJECT

private slots:
    void reads_each_format_data();
    void reads_each_format();
    void reads_details_data();
    void reads_details();
    void shows_numbers_as_formatted_data();
    void shows_numbers_as_formatted();
    void hand_made_archive_is_sound();
    void refuses_data();
    void refuses();
    void enforces_each_limit_data();
    void enforces_each_limit();
    void never_loads_an_external_dtd();
    void hands_out_pieces();
    void tells_of_progress_without_text_data();
    void tells_of_progress_without_text();
    void survives_mutations();

private:
    // Stands outside the slots so that QTest does not run it as a test of its own, where it would
    // have no row to fetch from.
    void reads_as_expected();
};

// The columns must carry the names and types that reads_as_expected fetches; reads_details_data
// fills the same three. The fixtures serve again as mislabelled documents in refuses_data and as
// raw material in survives_mutations.
void TestOfficeText::reads_each_format_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<std::string>("archive");
    QTest::addColumn<std::string>("text");
    for (const orv::test::Fixture &fixture : orv::test::complete_fixtures())
        QTest::newRow(fixture.name) << fixture.format << fixture.archive << fixture.text;
}

// The current row's archive reads as its text.
void TestOfficeText::reads_as_expected()
{
    QFETCH(Format, format);
    QFETCH(std::string, archive);
    QFETCH(std::string, text);
    const Result result = read(format, archive);
    // A failed check returns from this helper, not from the slot that called it. That is enough as
    // long as the slots do nothing after the call.
    QVERIFY(result.ok);
    QCOMPARE(shown(result.text), shown(text));
}

void TestOfficeText::reads_each_format()
{
    reads_as_expected();
}

// Each row is a small document that isolates one rule of the text form. In general, a line of text
// ends with a newline, and the cells of a table row are set apart by tabs.
void TestOfficeText::reads_details_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<std::string>("archive");
    QTest::addColumn<std::string>("text");

    // Word processing.
    QTest::newRow("docx line break, tab")
        << Format::Docx << docx(w_p("<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:tab/><w:t>c</w:t></w:r>"))
        << std::string("a\nb\tc\n");
    // A soft hyphen vanishes both as an element and as the character U+00AD inside a run, so that
    // a word can be found whole. The non-breaking hyphen is part of the spelling and becomes "-".
    QTest::newRow("docx hyphens: soft ones vanish")
        << Format::Docx
        << docx(w_p("<w:r><w:t>Donau</w:t><w:softHyphen/><w:t>dampf\u00ADschiff</w:t><w:noBreakHyphen/>"
                    "<w:t>fahrt</w:t></w:r>"))
        << std::string("Donaudampfschiff-fahrt\n");
    // The tab element inside w:tabs defines a tab stop and must not give a tab character, unlike
    // the one inside a run. Deleted text and field instructions are dropped, whereas the field's
    // result and inserted text stay, with the blank before "neu".
    QTest::newRow("docx deleted text, field codes, tab stops")
        << Format::Docx
        << docx(w_p(
               "<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
               "<w:del><w:r><w:delText>weg</w:delText></w:r></w:del><w:r><w:fldChar w:fldCharType=\"begin\"/>"
               "</w:r><w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:t>Seite 3</w:t></w:r>"
               "<w:ins><w:r><w:t xml:space=\"preserve\"> neu</w:t></w:r></w:ins>"))
        << std::string("Seite 3 neu\n");
    // A paragraph whose only run is empty counts as empty too, so that one line is left of four
    // paragraphs.
    QTest::newRow("docx empty paragraphs leave no lines")
        << Format::Docx
        << docx("<w:p/>" + w_p("<w:r><w:t>a</w:t></w:r>") + "<w:p><w:r><w:t></w:t></w:r></w:p><w:p/>")
        << std::string("a\n");
    // Within a cell, both the line break and the end of a paragraph become a blank. Otherwise the
    // newline would split the row, and the tab before "d" would no longer line up its cells.
    QTest::newRow("docx cell with two paragraphs and a break stays one line")
        << Format::Docx
        << docx("<w:tbl><w:tr><w:tc>" + w_p("<w:r><w:t>a</w:t><w:br/><w:t>b</w:t></w:r>") +
                w_p("<w:r><w:t>c</w:t></w:r>") + "</w:tc><w:tc>" + w_p("<w:r><w:t>d</w:t></w:r>") +
                "</w:tc></w:tr></w:tbl>")
        << std::string("a b c\td\n");
    // The inner table is folded into its outer cell: its cells keep their tab, but the end of its
    // first row becomes a blank, because a newline may end the outer row alone. Hence "i1", tab,
    // "i2 i3", tab, "o2".
    QTest::newRow("docx nested table inside a cell")
        << Format::Docx
        << docx("<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc>" + w_p("<w:r><w:t>i1</w:t></w:r>") + "</w:tc><w:tc>" +
                w_p("<w:r><w:t>i2</w:t></w:r>") + "</w:tc></w:tr><w:tr><w:tc>" +
                w_p("<w:r><w:t>i3</w:t></w:r>") + "</w:tc></w:tr></w:tbl></w:tc><w:tc>" +
                w_p("<w:r><w:t>o2</w:t></w:r>") + "</w:tc></w:tr></w:tbl>")
        << std::string("i1\ti2 i3\to2\n");
    // UTF-16 is read, while the UTF-32 form from the same helper is refused further down.
    QTest::newRow("docx in UTF-16") << Format::Docx
                                    << docx_encoded(U"<w:p><w:r><w:t>K\u00e4se</w:t></w:r></w:p>", false)
                                    << std::string("Käse\n");
    QTest::newRow("docx math") << Format::Docx << docx(w_p("<m:oMath><m:r><m:t>x=1</m:t></m:r></m:oMath>"))
                               << std::string("x=1\n");
    {
        // Two sections share one header part: it is read once.
        const std::string section =
            "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId1\"/></w:sectPr>";
        // The extra arguments add the header part and the relationship that leads to it. Although
        // the first paragraph already refers to the header, its text is expected after the whole
        // body.
        const Members members = orv::test::docx_members(
            w_p("<w:pPr>" + section + "</w:pPr><w:r><w:t>eins</w:t></w:r>") +
                w_p("<w:r><w:t>zwei</w:t></w:r>") + section,
            {{"word/header1.xml", std::string("<w:hdr ") + orv::test::kWordNamespaces +
                                      "><w:p><w:r><w:t>Kopf</w:t></w:r></w:p></w:hdr>"}},
            {{"header", "header1.xml"}});
        QTest::newRow("docx header of two sections once")
            << Format::Docx << orv::test::zip_archive(members) << std::string("eins\nzwei\nKopf\n");
    }
    // Written white space, here two blanks, a line end and three blanks, shrinks to one blank,
    // while text:s gives as many as its count says, here three. A soft page break gives nothing,
    // so "e" and "f" stay together.
    QTest::newRow("odt spaces, tabs, line breaks, white space")
        << Format::Odt
        << odt("<text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/>d  \n   "
               "e<text:soft-page-break/>f</text:p>")
        << std::string("a   b\tc\nd ef\n");
    // The note stands in the middle of the paragraph, but its body gets a line of its own after
    // it. The text of the paragraph is not torn apart, and the number 7 is dropped.
    QTest::newRow("odt tracked deletions and note numbers are not text")
        << Format::Odt
        << odt("<text:tracked-changes><text:changed-region><text:deletion><text:p>weg</text:p></"
               "text:deletion>"
               "</text:changed-region></text:tracked-changes><text:p>da<text:note><text:note-citation>7"
               "</text:note-citation><text:note-body><text:p>Notiz</text:p></text:note-body></text:note></"
               "text:p>")
        << std::string("da\nNotiz\n");
    // Unlike a note, a frame that stands between two paragraphs keeps its place in the order of
    // the text.
    QTest::newRow("odt frame between paragraphs stays in place")
        << Format::Odt
        << odt("<text:p>eins</text:p><draw:frame><draw:text-box><text:p>Rahmen</text:p></draw:text-box></"
               "draw:frame>"
               "<text:p>zwei</text:p>")
        << std::string("eins\nRahmen\nzwei\n");
    // Nested lists leave no indentation or bullets, just one line for each paragraph.
    QTest::newRow("odt list and section")
        << Format::Odt
        << odt("<text:section><text:list><text:list-item><text:p>a</"
               "text:p><text:list><text:list-item><text:p>b"
               "</text:p></text:list-item></text:list></text:list-item></text:list></text:section>")
        << std::string("a\nb\n");
    // Variants of a text document, each with its own mimetype.
    for (const char *variant : {"text-web", "text-master", "text-master-template", "text-template"}) {
        // The body element is "text" in each variant; the mimetype alone differs, so the rows show
        // that the reader accepts more than the plain text type.
        QTest::addRow("odt as %s", variant)
            << Format::Odt
            << orv::test::zip_archive(
                   orv::test::odf_members(std::string("application/vnd.oasis.opendocument.") + variant,
                                          "text", "<text:p>Seite</text:p>"))
            << std::string("Seite\n");
    }

    // Spreadsheets.
    QTest::newRow("ods repeated cells between empty ones, cell with two paragraphs")
        << Format::Ods
        << ods("<table:table table:name=\"T\"><table:table-row><table:table-cell "
               "table:number-columns-repeated=\"3\"/>"
               "<table:table-cell table:number-columns-repeated=\"3\"><text:p>r</text:p></table:table-cell>"
               "<table:table-cell><text:p>x</text:p><text:p>y<text:s/>z</text:p></table:table-cell></"
               "table:table-row>"
               "</table:table>")
        << std::string("T\nr\tr\tr\tx y z\n");
    // 1,048,576 rows of 16,384 cells would be more than 17 thousand million cells. Empty repeats
    // must be passed over without being written out, and the sheet leaves its name alone.
    QTest::newRow("ods sheet of a million empty rows")
        << Format::Ods
        << ods("<table:table table:name=\"Leer\"><table:table-row table:number-rows-repeated=\"1048576\">"
               "<table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row></table:table>")
        << std::string("Leer\n");
    // The formula A1 is not shown, its stored result is. Index 9 points past the single shared
    // string, and that cell is left out without an empty field, so one tab stands between "Text"
    // and "FALSCH", the German word for the boolean 0.
    QTest::newRow("xlsx cell types: error, formula string, bad shared index")
        << Format::Xlsx
        << orv::test::zip_archive(orv::test::xlsx_members(
               {"S", "<row><c t=\"e\"><v>#DIV/0!</v></c><c t=\"str\"><f>A1</f><v>Text</v></c>"
                     "<c t=\"s\"><v>9</v></c><c t=\"b\"><v>0</v></c></row>"},
               "<si><t>nur eins</t></si>"))
        << std::string("S\n#DIV/0!\tText\tFALSCH\n");
    // The s attribute of a cell counts from zero into cellXfs, which names the number format:
    // s="2" leads to format 164 and turns 12.345 into "12,35 kg". In format 165 the first mm is
    // the month and the one after hh the minutes. With date1904 set, the value 0 is 1 January
    // 1904.
    QTest::newRow("xlsx styles: percent, decimals with unit, date with time, 1904")
        << Format::Xlsx
        << orv::test::zip_archive(orv::test::xlsx_members(
               {"S",
                "<row><c s=\"1\"><v>0.125</v></c><c s=\"2\"><v>12.345</v></c><c s=\"3\"><v>0</v></c></row>"},
               "",
               "<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.00&quot; kg&quot;\"/>"
               "<numFmt numFmtId=\"165\" formatCode=\"yyyy\\-mm\\-dd\\ hh:mm\"/></numFmts>"
               "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"10\"/><xf numFmtId=\"164\"/><xf "
               "numFmtId=\"165\"/>"
               "</cellXfs>",
               "date1904=\"1\""))
        << std::string("S\n12,50%\t12,35 kg\t1904-01-01 00:00\n");

    // Presentations.
    QTest::newRow("pptx group shapes, line breaks, dates left out")
        << Format::Pptx
        << orv::test::zip_archive(orv::test::pptx_members(
               {"<p:grpSp><p:sp><p:txBody><a:p><a:r><a:t>a</a:t></a:r><a:br/><a:r><a:t>b</a:t></a:r></a:p>"
                "</p:txBody></p:sp></p:grpSp><p:sp><p:nvSpPr><p:nvPr><p:ph type=\"dt\"/></p:nvPr></p:nvSpPr>"
                "<p:txBody><a:p><a:fld "
                "type=\"datetime\"><a:t>1.1.2025</a:t></a:fld></a:p></p:txBody></p:sp>"}))
        << std::string("a\nb\n");

    // E-books.
    QTest::newRow("epub entities of the XHTML DTD, character references")
        << Format::Epub
        << epub("<?xml version=\"1.0\"?><!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\"><html "
                "xmlns=\"http://www.w3.org/1999/xhtml\">"
                "<body><p>K&auml;se&nbsp;&amp;&#32;Brot&hellip; &unbekannt;&#x263A;</p></body></html>")
        << std::string("Käse\u00A0& Brot… ☺\n");
    // Text directly inside the div, before and after the inner paragraph, forms lines of its own,
    // so words of different blocks never run together. The contents of style and of the SVG
    // drawing are not text of the book.
    QTest::newRow("epub without namespace, nested blocks, list")
        << Format::Epub
        << epub("<html><body><div>vor<p>innen</p>nach</div><ul><li>eins</li><li>zwei</li></ul>"
                "<style>x</style><svg "
                "xmlns=\"http://www.w3.org/2000/svg\"><text>Bild</text></svg></body></html>")
        << std::string("vor\ninnen\nnach\neins\nzwei\n");
    {
        // The spine names three chapters, the archive holds two of them.
        Members members = orv::test::epub_members({"<html><body><p>eins</p></body></html>",
                                                   "<html><body><p>zwei</p></body></html>",
                                                   "<html><body><p>drei</p></body></html>"});
        // The member alone is taken out, so the package still lists the chapter and the reader
        // meets a name it cannot find.
        members.erase(
            std::remove_if(members.begin(), members.end(),
                           [](const orv::test::Member &m) { return m.name == "OEBPS/text/c2.xhtml"; }),
            members.end());
        QTest::newRow("epub keeps its chapters when one is missing")
            << Format::Epub << orv::test::zip_archive(members) << std::string("eins\ndrei\n");
    }
    // The second chapter breaks off: what came before the break stays, and
    // the third chapter is read.
    QTest::newRow("epub keeps its chapters when one is not well-formed")
        << Format::Epub
        << orv::test::zip_archive(orv::test::epub_members({"<html><body><p>eins</p></body></html>",
                                                           "<html><body><p>zwei</p><p>kaputt</b><p>weg</p>",
                                                           "<html><body><p>drei</p></body></html>"}))
        << std::string("eins\nzwei\nkaputt\ndrei\n");
}

void TestOfficeText::reads_details()
{
    reads_as_expected();
}

// Dates are day numbers with the time of day as the fraction, so one double serves for both. The
// expected texts follow German habits, with a decimal comma, unless the code names another
// language.
void TestOfficeText::shows_numbers_as_formatted_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("shown");

    QTest::newRow("general integer") << "General" << 1234567.0 << false << "1234567";
    // As a double the sum is 0.30000000000000004; the general format must round such noise away
    // instead of showing all digits.
    QTest::newRow("general binary fraction") << "General" << 0.1 + 0.2 << false << "0,3";
    // An empty code behaves as the general format does, and a number this large changes to the
    // exponent form.
    QTest::newRow("general large") << "" << 1e20 << false << "1E+20";
    QTest::newRow("general negative zero") << "General" << -0.0 << false << "0";
    QTest::newRow("grouping dropped") << "#,##0.00" << 1234567.891 << false << "1234567,89";
    // The sign is decided after rounding: -0.04 with one decimal is 0,0, and a minus before it
    // would be misleading.
    QTest::newRow("rounding to zero shows no sign") << "0.0" << -0.04 << false << "0,0";
    // The value is multiplied by 100 before it is rounded: 0.256 becomes 25.6 and then 26.
    QTest::newRow("percent") << "0%" << 0.256 << false << "26%";
    // The second section is meant for negative numbers and brings its own marks, so it gets the
    // absolute value 3.50 and no minus.
    QTest::newRow("negative section without sign") << "0.00;(0.00)" << -3.5 << false << "(3,50)";
    // The third section is chosen for zero. It has no digit place at all, so the quoted word is
    // the whole result.
    QTest::newRow("zero section of literal text") << "0;-0;\"nichts\"" << 0.0 << false << "nichts";
    // In the brackets, the part between the dollar sign and the hyphen is the currency symbol to
    // show; the number after the hyphen names the language and is not shown.
    QTest::newRow("currency and language") << "#,##0.00 [$€-407]" << 9.5 << false << "9,50 €";
    QTest::newRow("scientific") << "0.00E+00" << 12345.0 << false << "1,23E+04";
    // Fractions are not drawn: the value appears as the general format would give it.
    QTest::newRow("fraction as general") << "# ?/?" << 1.5 << false << "1,5";
    QTest::newRow("text format shows the number") << "@" << 42.0 << false << "42";
    QTest::newRow("built-in short date, German")
        << QString(orv::office::NumberFormat::builtin_code(14)) << 45657.0 << false << "31.12.2024";
    QTest::newRow("1900 system, day 1") << "dd.mm.yyyy" << 1.0 << false << "01.01.1900";
    // The 1900 system counts a 29 February 1900 that the calendar never had. Number 60 must show
    // it, and numbers from 61 on are therefore one day further from the start than a true count
    // would be. The rows for 1, 60 and 61 pin both sides of that step.
    QTest::newRow("1900 system, its false leap day") << "dd.mm.yyyy" << 60.0 << false << "29.02.1900";
    QTest::newRow("1900 system, after the leap day") << "dd.mm.yyyy" << 61.0 << false << "01.03.1900";
    // This system begins at 0, where the 1900 system begins at 1, so the flag changes the offset
    // and not just the year.
    QTest::newRow("1904 system") << "yyyy-mm-dd" << 0.0 << true << "1904-01-01";
    // The same letter has two meanings: the first m is the month, the mm after h the minutes. Day
    // 45292 is 1 January 2024, and 0.75 of a day is 18:00.
    QTest::newRow("minutes after hours, months elsewhere")
        << "m/d/yy h:mm" << 45292.75 << false << "1/1/24 18:00";
    // No hour comes before mm here, so the reading as minutes must come from the ss that follows.
    // 90 seconds give 01:30.
    QTest::newRow("minutes before seconds") << "mm:ss" << 90.0 / 86400 << false << "01:30";
    // The time lies less than a thousandth of a second before midnight. Rounding to whole seconds
    // must happen before the date is split off, or the result would be 1 January with 24:00:00 or
    // 00:00:00.
    QTest::newRow("seconds round into the next day")
        << "dd.mm. hh:mm:ss" << 45292.99999999 << false << "02.01. 00:00:00";
    // 0.5625 of a day is 13.5 hours. The AM/PM mark changes the h before it to the twelve-hour
    // clock, so the whole code must be known before the hour is written.
    QTest::newRow("twelve hours") << "h:mm AM/PM" << 0.5625 << false << "1:30 PM";
    QTest::newRow("German names") << "dddd, d. mmmm yyyy" << 45366.0 << false << "Freitag, 15. März 2024";
    // The language number 409 in the brackets switches the names of days and months to English for
    // this code and leaves no text itself.
    QTest::newRow("English names by language") << "[$-409]ddd d mmm" << 45366.0 << false << "Fri 15 Mar";
    // In brackets, h counts all hours since zero and does not start again at 24: one and a half
    // days are 36 hours.
    QTest::newRow("elapsed hours") << "[h]:mm" << 1.5 << false << "36:00";
    // The point after ss belongs to the seconds and appears as a decimal comma, and the seconds
    // must not be rounded to whole ones first.
    QTest::newRow("fractional seconds") << "ss.00" << 1.25 / 86400 << false << "01,25";
    QTest::newRow("quoted and escaped literals") << "yyyy\"年\"\\ m\\月" << 45366.0 << false << "2024年 3月";
    // The underscore stands for a blank as wide as the next character, and the asterisk for a fill
    // that is left out. With the blank before the quoted x this makes two blanks. The euro sign
    // takes three bytes in UTF-8, so skipping one byte after either mark would leave broken
    // characters in the text.
    QTest::newRow("padding and fill before a wide character") << "0_€*€ \"x\"" << 5.0 << false << "5  x";
    // No date belongs to a negative day number, so the plain number is shown instead of an error
    // or an invented date.
    QTest::newRow("date out of range shows the number") << "dd.mm.yyyy" << -1.0 << false << "-1";
}

void TestOfficeText::shows_numbers_as_formatted()
{
    QFETCH(QString, code);
    QFETCH(double, value);
    QFETCH(bool, date1904);
    QFETCH(QString, shown);
    // The code is taken in once and the date system comes with each value, so one format object
    // can serve many cells.
    const orv::office::NumberFormat format(code.toStdString());
    QCOMPARE(QString::fromStdString(format.format(value, date1904)), shown);
}

void TestOfficeText::hand_made_archive_is_sound()
{
    // The ZIP bombs below come from a hand-made archive; were it broken, they
    // would be refused for that and prove nothing. Here its zeros expand
    // whole with the right checksum, and a document that merely carries a
    // bomb in a member no reader reads gives its text.
    const Members parts = orv::test::docx_members("<w:p><w:r><w:t>trotzdem</w:t></w:r></w:p>");
    // The size is given in megabytes: 4 here, 1024 for the bombs.
    const std::string archive = orv::test::zip_with_zeros(parts, "word/media/zeros.bin", 4);
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to take over the buffer, so the archive string must live until
    // zip_close.
    zip_source_t *source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    // ZIP_CHECKCONS makes libzip compare the headers of the members with the central directory and
    // fail if they disagree. Once opened, the archive owns the source, so zip_close frees both.
    zip_t *zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    QVERIFY(zip != nullptr);
    zip_file_t *file = zip_fopen(zip, "word/media/zeros.bin", 0);
    QVERIFY(file != nullptr);
    // Filled with "x", so that bytes which zip_fread counts but does not write would not pass for
    // zeros.
    std::string buffer(1 << 16, 'x');
    std::uint64_t total = 0;
    bool all_zero = true;
    // The loop ends at 0, the end of the member, and at a negative result, an error. An error on
    // the way leaves the total too small for the comparison below.
    for (zip_int64_t got; (got = zip_fread(file, buffer.data(), buffer.size())) > 0;) {
        total += static_cast<std::uint64_t>(got);
        // The buffer may hold older bytes behind the part just read, so the first byte other than
        // zero must lie at or after got. If there is none, the result is npos, the largest value,
        // and the condition holds.
        all_zero = all_zero && buffer.find_first_not_of('\0') >= static_cast<std::size_t>(got);
    }
    QCOMPARE(zip_fclose(file), 0); // the checksum is checked at the end
    zip_close(zip);
    zip_error_fini(&error);
    QCOMPARE(total, std::uint64_t(4) << 20);
    QVERIFY(all_zero);

    const std::string carrier = orv::test::zip_with_zeros(parts, "word/media/zeros.bin", 1024);
    const Result result = read(Format::Docx, carrier);
    QVERIFY(result.ok);
    QCOMPARE(shown(result.text), QString("trotzdem\n"));
}

// Each row must be refused as a whole. Most of them change one thing in a document that would
// otherwise be readable, so that the refusal has one cause.
void TestOfficeText::refuses_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<std::string>("archive");

    // The first fixture must be the Word document, as valid_docx is read as Docx below. It is a
    // reference into this vector, which must not change while the rows are built.
    const std::vector<orv::test::Fixture> fixtures = orv::test::complete_fixtures();
    const std::string &valid_docx = fixtures[0].archive;
    const Members docx_parts = orv::test::docx_members("");
    Members docx_without_document;
    // The bombs bring a word/document.xml of their own. With the original left in, the archive
    // would have two members of one name and be refused for that instead.
    for (const orv::test::Member &member : docx_parts) {
        if (member.name != "word/document.xml")
            docx_without_document.push_back(member);
    }

    // Archives that are no archive, or a broken one.
    QTest::newRow("empty") << Format::Docx << std::string();
    // The seed is fixed, so the bytes are the same in each run and a failure can be repeated.
    QTest::newRow("random bytes") << Format::Xlsx << [] {
        std::mt19937 random(7);
        std::string bytes(4096, '\0');
        for (char &c : bytes)
            c = static_cast<char>(random());
        return bytes;
    }();
    QTest::newRow("pdf named docx") << Format::Docx << pdf_bytes();
    // The directory of a ZIP archive stands at its end, so this cut removes it along with part of
    // the data.
    QTest::newRow("truncated archive") << Format::Docx << valid_docx.substr(0, valid_docx.size() * 2 / 3);
    // The closing record has at least 22 bytes. Without the last 10 the members and their
    // directory are still there, but the record that leads to them is incomplete.
    QTest::newRow("archive without its end") << Format::Docx << valid_docx.substr(0, valid_docx.size() - 10);
    {
        // Damage the compressed bytes of the main part, not its headers.
        std::string flipped = valid_docx;
        // A member's name stands uncompressed in its header, and its data follow the name. The
        // damage starts 8 bytes later, and the exclusive-or with a value other than zero changes
        // each of the 8 bytes it touches.
        const std::size_t data = flipped.find("word/document.xml") + std::strlen("word/document.xml");
        for (std::size_t i = data + 8; i < data + 16; ++i)
            flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
        QTest::newRow("damaged deflate data") << Format::Docx << flipped;
    }
    QTest::newRow("encrypted, PKWARE")
        << Format::Docx
        << orv::test::zip_archive(docx_parts, orv::test::Packing::Deflate, ZIP_EM_TRAD_PKWARE);
    QTest::newRow("encrypted, AES") << Format::Docx
                                    << orv::test::zip_archive(docx_parts, orv::test::Packing::Deflate,
                                                              ZIP_EM_AES_256);
    QTest::newRow("bzip2 compression")
        << Format::Docx << orv::test::zip_archive(docx_parts, orv::test::Packing::Deflate, 0, ZIP_CM_BZIP2);
    {
        // The second member of the name has other content than the first, so what such a document
        // says would depend on which one a program picks. The megabyte of padding just comes with
        // the helper.
        Members twice = docx_parts;
        twice.push_back(twice[2]);
        twice.back().bytes = "<w:document/>";
        // libzip refuses to write two members of one name; the hand-made
        // archive does not.
        QTest::newRow("two members of one name")
            << Format::Docx << orv::test::zip_with_zeros(twice, "padding", 1);
    }

    // ZIP bombs.
    QTest::newRow("1 GB of zeros, declared")
        << Format::Docx << orv::test::zip_with_zeros(docx_without_document, "word/document.xml", 1024);
    // A check of the declared size alone would let this pass, since the header promises 1000
    // bytes.
    QTest::newRow("1 GB of zeros, declared as 1 kB")
        << Format::Docx << orv::test::zip_with_zeros(docx_without_document, "word/document.xml", 1024, 1000);
    {
        // A sound main part that expands to more than its headers say: only
        // the check while expanding can refuse it.
        const Members sound =
            orv::test::docx_members("<w:p><w:r><w:t>" + std::string(5000, 'a') + "</w:t></w:r></w:p>");
        Members others;
        orv::test::Member main;
        // The main part goes to main, each other member to a new element of others; emplace_back
        // returns a reference to that element, so both branches can be assigned to.
        for (const orv::test::Member &member : sound)
            (member.name == "word/document.xml" ? main : others.emplace_back()) = member;
        QTest::newRow("well-formed part expanding past its declared size")
            << Format::Docx << orv::test::zip_with_false_size(others, main, main.bytes.size() / 2);
        // The same archive with the true size must be readable. This shows that the row above is
        // refused for its false size and not for the way it was packed.
        QVERIFY(read(Format::Docx, orv::test::zip_with_false_size(others, main, main.bytes.size())).ok);
    }
    // Deflate shrinks zeros about a thousandfold, far more than real documents, so the ratio can
    // give away a bomb that the size alone would not.
    QTest::newRow("64 MB of zeros, within the size limit but not the ratio")
        << Format::Docx << orv::test::zip_with_zeros(docx_without_document, "word/document.xml", 64);

    // Hostile XML.
    QTest::newRow("billion laughs") << Format::Docx
                                    << docx_with_document("<?xml version=\"1.0\"?>" +
                                                          orv::test::billion_laughs_dtd("w:document") +
                                                          "<w:document " + orv::test::kWordNamespaces +
                                                          "><w:body><w:p><w:r><w:t>&lol9;</w:t></w:r></w:p>"
                                                          "</w:body></w:document>");
    // The document is refused outright, not read with the entity left out. This is stricter than
    // for e-books, where a DOCTYPE is common and an unknown entity merely gives no text.
    QTest::newRow("external entity")
        << Format::Docx
        << docx_with_document(std::string("<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY x SYSTEM "
                                          "\"file:///etc/passwd\">]><w:document ") +
                              orv::test::kWordNamespaces +
                              "><w:body><w:p><w:r><w:t>&x;</w:t></w:r></w:p></w:body>"
                              "</w:document>");
    // The declaration holds no entity at all, just a default for an attribute, and the document
    // must be refused all the same.
    QTest::newRow("attribute default from a DTD")
        << Format::Docx
        << docx_with_document(
               std::string("<!DOCTYPE w:document [<!ATTLIST w:t xml:space CDATA \"preserve\">]>"
                           "<w:document ") +
               orv::test::kWordNamespaces + "/>");
    {
        // Each round opens two elements and closes none, which makes 200,000 levels. The exact
        // bound is tested with sound documents in enforces_each_limit_data.
        std::string deep;
        for (int i = 0; i < 100000; ++i)
            deep += "<w:sdt><w:sdtContent>";
        QTest::newRow("nesting 200,000 deep")
            << Format::Docx
            << docx_with_document(std::string("<w:document ") + orv::test::kWordNamespaces + "><w:body>" +
                                  deep);
    }
    // The run is closed while its w:t is still open. For a Word document this refuses everything,
    // although the text before the break could be had.
    QTest::newRow("not well-formed") << Format::Docx << docx("<w:p><w:r><w:t>a</w:r></w:p>");
    // The byte E4 is "ä" in the declared encoding but incomplete as UTF-8, so the text could not
    // be had without converting.
    QTest::newRow("encoding needing a converter")
        << Format::Docx
        << docx_with_document(std::string("<?xml version=\"1.0\" encoding=\"windows-1252\"?><w:document ") +
                              orv::test::kWordNamespaces +
                              "><w:body><w:p><w:r><w:t>\xE4</w:t></w:r></w:p>"
                              "</w:body></w:document>");
    // libxml2 would read these with iconv, whose modules it loads from disk.
    QTest::newRow("UCS-4") << Format::Docx << docx_encoded(U"<w:p><w:r><w:t>a</w:t></w:r></w:p>", true);
    QTest::newRow("EBCDIC") << Format::Docx
                            << docx_with_document("\x4C\x6F\xA7\x94\x93\x40\xA5\x85\x99\xA2\x89\x96\x95"
                                                  "\x7E\x7F\xF1\x4B\xF0\x7F\x6F\x6E");
    // The counterpart of the sheet of empty rows: here each of the more than 17 thousand million
    // cells has text, and with a separator each this would be over 30 GB. The limit must stop the
    // repeating while it goes on, not after the text has been built.
    QTest::newRow("ods cell repeated past the text limit")
        << Format::Ods
        << ods("<table:table table:name=\"T\"><table:table-row table:number-rows-repeated=\"1048576\">"
               "<table:table-cell "
               "table:number-columns-repeated=\"16384\"><text:p>x</text:p></table:table-cell>"
               "</table:table-row></table:table>");

    // Mislabelled documents: each complete fixture read as the next format.
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        // The remainder leads from the last fixture back to the first. Neighbours in the list must
        // differ in format, or a row would demand that a sound document be refused.
        const orv::test::Fixture &as = fixtures[(i + 1) % fixtures.size()];
        QTest::addRow("%s read as %s", fixtures[i].name, as.name) << as.format << fixtures[i].archive;
    }
    QTest::newRow("docx without its main part")
        << Format::Docx << orv::test::zip_archive(docx_without_document);
    // Broken chapters are forgiven as long as one can be read, as reads_details shows. With none
    // left, the book as a whole is refused, even though words came before the breaks.
    QTest::newRow("epub whose every chapter is not well-formed")
        << Format::Epub
        << orv::test::zip_archive(orv::test::epub_members({"<html><body><p>eins</b>", "<p>zwei"}));
    // An ODT has its text in one part, so a break there is not forgiven as in a single chapter of
    // a book.
    QTest::newRow("odt whose content is not well-formed")
        << Format::Odt
        << orv::test::zip_archive(orv::test::odf_members("application/vnd.oasis.opendocument.text", "text",
                                                         "<text:p>a</text:span>"));
    // The body is that of a text document, but the mimetype decides, and it contradicts the
    // requested format.
    QTest::newRow("odt whose mimetype says spreadsheet")
        << Format::Odt
        << orv::test::zip_archive(orv::test::odf_members("application/vnd.oasis.opendocument.spreadsheet",
                                                         "text", "<text:p>a</text:p>"));
}

// Checks the verdict and not the text, since pieces may have been handed out before the fault was
// found. The control document is then read in the same process.
void TestOfficeText::refuses()
{
    QFETCH(Format, format);
    QFETCH(std::string, archive);
    QVERIFY(!read(format, archive).ok);
    const Result control = read(Format::Docx, control_document());
    QVERIFY(control.ok);
    QCOMPARE(shown(control.text), QString("Kontrolle\n"));
}

// The limits come in pairs, one row exactly at the bound, which must pass, and one just past it,
// which must fail. This pins each limit as inclusive and its way of counting to the byte.
void TestOfficeText::enforces_each_limit_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<std::string>("archive");
    QTest::addColumn<Limits>("limits");
    QTest::addColumn<bool>("ok");

    // A document of 300 paragraphs of 100 letters each, whose main part of
    // about 40 kB deflates to about 1 kB.
    std::string body;
    for (int i = 0; i < 300; ++i)
        body += w_p("<w:r><w:t>" + std::string(100, 'a') + "</w:t></w:r>");
    const Members members = orv::test::docx_members(body);
    const std::string document = orv::test::zip_archive(members);
    // Taken from the members themselves, so that the rows stay exact when the helper's markup
    // changes.
    std::size_t main_bytes = 0;
    std::size_t read_bytes = 0; // the parts the reader reads
    for (const orv::test::Member &member : members) {
        if (member.name == "word/document.xml")
            main_bytes = member.bytes.size();
        // The content types are left out because the reader does not open that part, and the total
        // counts what is read. Should the reader come to need it, the row at the limit would fail
        // and this sum would have to follow.
        if (member.name != "[Content_Types].xml")
            read_bytes += member.bytes.size();
    }
    // 100 letters and the newline of each paragraph, 30,300 bytes in all: line ends count towards
    // the text limit.
    const std::size_t text_bytes = 300 * 101;

    // Each row starts from the default limits and changes what it tests, so no other limit can
    // cause the result. The parameter is auto because each lambda has a type of its own.
    auto row = [&](const char *name, auto change, bool ok) {
        Limits limits;
        change(limits);
        QTest::newRow(name) << Format::Docx << document << limits << ok;
    };
    row(
        "defaults", [](Limits &) {}, true);
    // Counts all members of the archive, including the content types that the reader does not
    // open.
    row(
        "entries at the limit", [&](Limits &l) { l.max_entries = members.size(); }, true);
    row(
        "entries over", [&](Limits &l) { l.max_entries = members.size() - 1; }, false);
    row(
        "part size at the limit", [&](Limits &l) { l.max_part_bytes = main_bytes; }, true);
    row(
        "part size over", [&](Limits &l) { l.max_part_bytes = main_bytes - 1; }, false);
    row(
        "total size at the limit", [&](Limits &l) { l.max_total_bytes = read_bytes; }, true);
    row(
        "total size over", [&](Limits &l) { l.max_total_bytes = read_bytes - 1; }, false);
    // The main part shrinks about 40 to 1, which lies between the two ratios tried here. The free
    // allowance is lowered to 1000 bytes in both rows, since a small part would otherwise not be
    // measured at all.
    row(
        "ratio over",
        [](Limits &l) {
            l.ratio_free_bytes = 1000;
            l.max_compression_ratio = 10;
        },
        false);
    row(
        "ratio within",
        [](Limits &l) {
            l.ratio_free_bytes = 1000;
            l.max_compression_ratio = 1000;
        },
        true);
    // The five levels are w:document, w:body, w:p, w:r and w:t, with the root counted as the
    // first.
    row(
        "depth at the limit", [](Limits &l) { l.max_xml_depth = 5; }, true);
    row(
        "depth over", [](Limits &l) { l.max_xml_depth = 4; }, false);
    row(
        "text at the limit", [&](Limits &l) { l.max_text_bytes = text_bytes; }, true);
    row(
        "text over", [&](Limits &l) { l.max_text_bytes = text_bytes - 1; }, false);
}

void TestOfficeText::enforces_each_limit()
{
    QFETCH(Format, format);
    QFETCH(std::string, archive);
    QFETCH(Limits, limits);
    QFETCH(bool, ok);
    QCOMPARE(read(format, archive, limits).ok, ok);
}

void TestOfficeText::never_loads_an_external_dtd()
{
    // A DTD on disk that would define the entity; were it loaded, its text
    // would appear.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dtd = dir.filePath("book.dtd");
    QFile file(dtd);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<!ENTITY geheim \"AUS DER DATEI\">");
    // Closing writes the buffered bytes to disk, so that the DTD could really be found at the path
    // the chapter names.
    file.close();
    const std::string chapter =
        "<?xml version=\"1.0\"?><!DOCTYPE html SYSTEM \"" + dtd.toStdString() +
        "\"><html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>vor &geheim; nach</p>"
        "</body></html>";
    const Result result = read(Format::Epub, epub(chapter));
    QVERIFY(result.ok);
    // The entity gives no text, and the blanks before and after it shrink to one. The book is
    // still read: an unknown entity is no reason to refuse it.
    QCOMPARE(shown(result.text), QString("vor nach\n"));
}

void TestOfficeText::hands_out_pieces()
{
    // Short lines: pieces of at least 8 kB that end at line ends.
    std::string body;
    // The lines come to about 32 kB of text, enough for three full pieces and a rest. The XML
    // stays far below a megabyte, so no empty piece of progress comes in between, and offset - 1
    // below is always a position in the text.
    for (int i = 0; i < 3000; ++i)
        body += w_p("<w:r><w:t>Zeile " + std::to_string(i) + "</w:t></w:r>");
    const Result lines = read(Format::Docx, docx(body));
    QVERIFY(lines.ok);
    QVERIFY(lines.pieces.size() > 2);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < lines.pieces.size(); ++i) {
        offset += lines.pieces[i];
        // After the addition, offset is the end of the piece, so this is its last character.
        QCOMPARE(lines.text[offset - 1], '\n');
        // The last piece holds what is left and may be shorter. The upper bound shows that a piece
        // is handed out soon after 8 kB are reached, at the next line end.
        if (i + 1 < lines.pieces.size())
            QVERIFY(lines.pieces[i] >= 8 * 1024 && lines.pieces[i] < 9 * 1024);
    }

    // One paragraph of 100,000 runs, and one of a single run, of two-byte
    // letters: pieces of about 64 kB within the line, whole characters each.
    std::string runs;
    // The two forms take different paths to the same text: 100,000 small additions to the line,
    // and one text of 200,000 bytes that must be divided.
    for (int i = 0; i < 100000; ++i)
        runs += "<w:r><w:t>ä</w:t></w:r>";
    std::string one_run = "<w:r><w:t>";
    for (int i = 0; i < 100000; ++i)
        one_run += "ä";
    one_run += "</w:t></w:r>";
    Limits any_ratio; // the letters repeat, so they compress 250 to 1
    // No part may be larger than max_part_bytes, so with that much free of the ratio, the ratio
    // never applies.
    any_ratio.ratio_free_bytes = any_ratio.max_part_bytes;
    for (const std::string &paragraph : {runs, one_run}) {
        const Result long_line = read(Format::Docx, docx(w_p(paragraph)), any_ratio);
        QVERIFY(long_line.ok);
        // 100,000 letters of two bytes and the newline at the end.
        QCOMPARE(long_line.text.size(), std::size_t(200000 + 1));
        QVERIFY(long_line.pieces.size() >= 3);
        offset = 0;
        for (std::size_t piece : long_line.pieces) {
            QVERIFY(piece <= 64 * 1024 + 300);
            // Each piece is checked by itself. Had a cut fallen inside an "ä", one piece would end
            // in C3 and the next begin with A4, and both would fail, although the joined text is
            // valid.
            QVERIFY(valid_utf8(std::string_view(long_line.text).substr(offset, piece)));
            offset += piece;
        }
    }
}

void TestOfficeText::tells_of_progress_without_text_data()
{
    QTest::addColumn<std::string>("archive");
    QTest::addColumn<Format>("format");
    QTest::addColumn<std::string>("text");

    // 4 MB of markup before the first text, and 4 MB of shared strings,
    // which are held until a sheet uses them; stored, so that no ratio
    // limit applies.
    std::string markup;
    // Each paragraph has 46 bytes of markup and no text, about 4.1 MB in all, which leaves room
    // for three whole megabytes before "Ende".
    for (int i = 0; i < 90000; ++i)
        markup += "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr></w:p>";
    QTest::newRow("docx, markup without text")
        << orv::test::zip_archive(orv::test::docx_members(markup + w_p("<w:r><w:t>Ende</w:t></w:r>")),
                                  orv::test::Packing::Store)
        << Format::Docx << std::string("Ende\n");
    std::string strings;
    // About 26 bytes each, 3.9 MB in all, so three whole megabytes pass here too before the sheet
    // is read.
    for (int i = 0; i < 150000; ++i)
        strings += "<si><t>Wort " + std::to_string(i) + "</t></si>";
    QTest::newRow("xlsx, shared strings held back")
        << orv::test::zip_archive(
               orv::test::xlsx_members({"Blatt", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>"},
                                       strings),
               orv::test::Packing::Store)
        << Format::Xlsx << std::string("Blatt\nWort 7\n");
}

void TestOfficeText::tells_of_progress_without_text()
{
    // A caller that waits for pieces with a deadline (the helper's worker)
    // must keep hearing from a large document before its first text: an
    // empty piece after each megabyte of XML.
    QFETCH(std::string, archive);
    QFETCH(Format, format);
    QFETCH(std::string, text);
    const Result result = read(format, archive);
    QVERIFY(result.ok);
    QCOMPARE(shown(result.text), shown(text));
    // Counts the empty pieces up to the first one with text; later ones would not help a caller
    // that waits for the beginning.
    std::size_t before_text = 0;
    while (before_text < result.pieces.size() && result.pieces[before_text] == 0)
        ++before_text;
    QVERIFY2(before_text >= 3, qPrintable(QString::number(before_text)));
}

void TestOfficeText::survives_mutations()
{
    // Random damage to the valid fixtures, both to the XML of one member
    // (re-packed, so that the parsers see it) and to the archive's bytes:
    // every read must end, with valid UTF-8 when it gives text.
    std::mt19937 random(20240611);
    const std::vector<orv::test::Fixture> fixtures = orv::test::complete_fixtures();
    // Fragments that strain different places: loose markup characters, tags without partners,
    // character references that XML forbids, bytes that are not valid UTF-8, an emptied namespace,
    // and counts and indexes far too large.
    const std::string specials[] = {"<",
                                    ">",
                                    "&",
                                    "\"",
                                    "/",
                                    "<w:p>",
                                    "</w:tc>",
                                    "<text:p>",
                                    "&#0;",
                                    "&#xD800;",
                                    "]]>",
                                    "<!--",
                                    "\xC0",
                                    "\xED\xA0\x80",
                                    "\xF4\x90\x80\x80",
                                    "&amp;",
                                    "xmlns:w=\"\"",
                                    "table:number-columns-repeated=\"99999999\" ",
                                    "<c t=\"s\"><v>99999999</v></c>"};
    // Rounds for each fixture. The kind runs from 0 to 3 in turn, so 500 rounds damage the archive
    // itself and 500 the XML, half of these packed with deflate and half stored.
    constexpr int kRounds = 1000;
    int readable = 0;
    int total = 0;
    for (const orv::test::Fixture &fixture : fixtures) {
        for (int round = 0; round < kRounds; ++round) {
            std::string archive = fixture.archive;
            const int kind = round % 4;
            if (kind == 0 || kind == 1) {
                // Damage the archive: flip, overwrite or cut bytes.
                const int edits = 1 + static_cast<int>(random() % 8);
                // An earlier edit may have cut the archive down to nothing, and the remainder by a
                // size of zero would be undefined, so the loop stops then.
                for (int e = 0; e < edits && !archive.empty(); ++e) {
                    const std::size_t at = random() % archive.size();
                    switch (random() % 4) {
                    case 0:
                        archive[at] = static_cast<char>(archive[at] ^ (1 << (random() % 8)));
                        break;
                    case 1:
                        // Overwrites up to four bytes with extreme values, which hits length and
                        // offset fields well; the minimum keeps the loop inside the archive.
                        for (std::size_t k = at; k < std::min(archive.size(), at + 4); ++k)
                            archive[k] = static_cast<char>(random() % 2 ? 0xFF : 0x00);
                        break;
                    case 2:
                        // The position is below the size, so this cut takes away at least one
                        // byte.
                        archive.resize(at);
                        break;
                    default:
                        archive.insert(at, 1 + random() % 16, static_cast<char>(random()));
                        break;
                    }
                }
            } else {
                // Damage the XML of the archive's members, then pack again.
                zip_error_t error;
                zip_error_init(&error);
                // The source refers to the bytes of archive without copying them. The string must
                // stay unchanged until zip_close and is given its new content after that.
                zip_source_t *source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
                zip_t *zip = zip_open_from_source(source, ZIP_RDONLY, &error);
                QVERIFY(zip != nullptr);
                Members members;
                for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
                    zip_stat_t stat;
                    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
                    // The fixture is still undamaged here, so the declared size is the true one,
                    // and one read fetches the whole member.
                    std::string bytes(stat.size, '\0');
                    zip_file_t *file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
                    zip_fread(file, bytes.data(), bytes.size());
                    zip_fclose(file);
                    members.push_back({stat.name, bytes});
                }
                zip_close(zip);
                zip_error_fini(&error);
                // A reference into the vector, so that the edits reach the member which is packed
                // again below; nothing may be added to members while it is in use.
                orv::test::Member &victim = members[random() % members.size()];
                const int edits = 1 + static_cast<int>(random() % 4);
                for (int e = 0; e < edits; ++e) {
                    // Earlier edits may have emptied the member. Position 0 is then still valid
                    // for inserting, erasing and copying.
                    const std::size_t at = victim.bytes.empty() ? 0 : random() % victim.bytes.size();
                    switch (random() % 3) {
                    case 0:
                        victim.bytes.insert(at, specials[random() % std::size(specials)]);
                        break;
                    case 1:
                        // Takes away up to 31 bytes; std::string shortens a count that reaches
                        // past the end.
                        victim.bytes.erase(at, random() % 32);
                        break;
                    default: {
                        const std::size_t length =
                            std::min<std::size_t>(random() % 64, victim.bytes.size() - at);
                        // Doubles a stretch of up to 63 bytes, which can repeat tags and
                        // attributes. substr makes a copy first, so the insertion does not read
                        // from the string it is changing.
                        victim.bytes.insert(at, victim.bytes.substr(at, length));
                        break;
                    }
                    }
                }
                archive = orv::test::zip_archive(members, kind == 2 ? orv::test::Packing::Deflate
                                                                    : orv::test::Packing::Store);
            }
            // Either verdict is accepted, as some damage leaves a document readable. A crash or an
            // endless loop in here is what would end the test.
            const Result result = read(fixture.format, archive);
            ++total;
            if (result.ok) {
                ++readable;
                QVERIFY(valid_utf8(result.text));
            }
        }
    }
    // For information: the share of readable documents shows whether the damage is so heavy that
    // the readers are hardly reached, but no bound is set on it.
    qInfo("%d of %d damaged documents still gave text", readable, total);
}

// Makes a main without a graphical interface, so the tests run where there is no display. The
// class is defined in this source file, which is why the generated moc code is included after it.
QTEST_GUILESS_MAIN(TestOfficeText)
#include "test_office_text.moc"
