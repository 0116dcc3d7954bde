// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_fixtures.h"

#include <zip.h>
#include <zlib.h>

#include <stdexcept>

namespace orv::test {

namespace {

// Namespace of the .rels parts themselves. The address below is a prefix to which a relationship's
// kind is added, so it has to keep its final slash.
const char *const kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const char *const kRelationshipType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// One entry of a .rels part. The id is what an r:id attribute in the owning part refers to, and
// the target is relative to that part's folder: "header1.xml" from word/document.xml means
// word/header1.xml.
struct Relationship
{
    std::string id;
    std::string kind;
    std::string target;
};

// Builds a .rels part from the list in its order. Values are pasted in without escaping, so they
// must already be fit for an XML attribute. An empty list gives a Relationships element without
// children, as for a docx with no extra relationships.
std::string relationships(const std::vector<Relationship> &list)
{
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"") +
                      kRelationshipsNs + "\">";
    for (const Relationship &r : list)
        xml += "<Relationship Id=\"" + r.id + "\" Type=\"" + kRelationshipType + r.kind + "\" Target=\"" +
               r.target + "\"/>";
    return xml + "</Relationships>";
}

// Types the .rels and .xml files by their extension and overrides the type of the main part alone.
// main_part comes without a leading slash because the slash is added here: "word/document.xml"
// becomes "/word/document.xml".
std::string content_types(const std::string &main_type, const std::string &main_part)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/" +
           main_part + "\" ContentType=\"" + main_type + "\"/></Types>";
}

// Appends the low 16 bits, low byte first, as ZIP headers require. Higher bits are dropped.
void put16(std::string &out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Appends the low 32 bits as two halves, the lower one first: 0x04034b50 is written as the bytes
// 50 4b 03 04. Anything above 32 bits is cut off, so 0x100000005 would be written as 5.
void put32(std::string &out, std::uint64_t value)
{
    put16(out, static_cast<unsigned>(value & 0xFFFF));
    put16(out, static_cast<unsigned>((value >> 16) & 0xFFFF));
}

// `megabytes` MiB of zeros as a raw deflate stream: one MiB compressed and
// flushed to a byte boundary with its history reset, so the same bytes can
// follow each other, then an empty final block.
std::string deflated_zeros(std::uint64_t megabytes)
{
    const std::string zeros(1 << 20, '\0');
    z_stream stream{};
    // Negative window bits ask zlib for a raw deflate stream, without the zlib header and
    // checksum, which is the form ZIP stores.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The flush adds marker bytes that a plain deflate bound need not cover, hence the spare 64.
    // The single deflate call below has to take in the whole MiB.
    std::string block(deflateBound(&stream, zeros.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef *>(block.data());
    stream.avail_out = static_cast<uInt>(block.size());
    // A full flush leaves the stream open and the block free of references to earlier data.
    // Z_FINISH would mark the end of the stream, and a reader would stop after the first MiB.
    deflate(&stream, Z_FULL_FLUSH);
    // avail_out is the room left over, so this cuts the buffer to the bytes really written.
    block.resize(block.size() - stream.avail_out);
    deflateEnd(&stream);
    std::string all;
    // The two extra bytes are for the final block. One MiB is compressed however many are asked
    // for, and the rest is copying.
    all.reserve(block.size() * megabytes + 2);
    for (std::uint64_t i = 0; i < megabytes; ++i)
        all += block;
    // The lowest three bits of 0x03 mean last block with fixed codes, and the seven zero bits
    // after them are the end-of-block code. The length is given because a C string would end at
    // the zero byte. With no megabytes, these two bytes alone form a valid empty stream.
    all += std::string("\x03\x00", 2);
    return all;
}

// A member as raw_zip writes it, with nothing checked. data holds the packed bytes, while crc and
// size describe the unpacked ones. size is simply what the headers will claim and may disagree
// with data.
struct RawMember
{
    std::string name;
    std::string data; // as stored
    unsigned method;  // 0 stored, 8 deflate
    std::uint64_t crc;
    std::uint64_t size;
};

// Writes each member's local header and data to out while collecting the central records in
// directory, which then follows all members. No ZIP64 records are written, so offsets and sizes
// must fit in 32 bits, and the member count and name lengths in 16.
std::string raw_zip(const std::vector<RawMember> &members)
{
    std::string out;
    std::string directory;
    for (const RawMember &m : members) {
        // Taken before the local header is written, because the central record must point at the
        // start of that header.
        const std::uint64_t offset = out.size();
        // The two headers share most of their fields in the same order, so one loop writes both
        // and the central one gets its additional fields. Both therefore claim the same sizes and
        // checksum.
        for (std::string *header : {&out, &directory}) {
            const bool central = header == &directory;
            put32(*header, central ? 0x02014b50 : 0x04034b50);
            if (central)
                put16(*header, 20); // made by
            put16(*header, 20);     // needed
            // With no flag set there is no encryption and no data descriptor after the data, so
            // the checksum and both sizes must already be right here, ahead of the data.
            put16(*header, 0);      // flags
            put16(*header, m.method);
            put16(*header, 0);    // time
            // Years count from 1980 above bit 9, the month starts at bit 5 and the day at bit 0:
            // 0, 1 * 32 and 1 add up to 33, or 0x21.
            put16(*header, 0x21); // date: 1980-01-01
            put32(*header, m.crc);
            // The packed size is measured from the data, so a reader finds the next member even
            // when the unpacked size after it is false.
            put32(*header, m.data.size());
            put32(*header, m.size);
            put16(*header, static_cast<unsigned>(m.name.size()));
            put16(*header, 0); // extra
            // These fields exist in the central record alone and must stand between the extra
            // length and the name.
            if (central) {
                put16(*header, 0); // comment
                put16(*header, 0); // disk
                put16(*header, 0); // internal attributes
                put32(*header, 0); // external attributes
                put32(*header, offset);
            }
            *header += m.name;
        }
        // The data follows the name directly, as the extra field has length zero.
        out += m.data;
    }
    // Must be read before the directory is appended, since the end record states where the
    // directory begins.
    const std::uint64_t directory_offset = out.size();
    out += directory;
    // The end record, by which readers find the directory: two disk numbers, the member count for
    // this disk and in total, the directory's size and offset, and a comment length of zero.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(members.size()));
    put16(out, static_cast<unsigned>(members.size()));
    put32(out, directory.size());
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

// The CRC-32 that ZIP expects of the unpacked bytes. Empty input gives 0. The length is passed as
// a uInt, so the input must be smaller than 4 GiB.
std::uint64_t crc_of(const std::string &bytes)
{
    return crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size()));
}

} // namespace

// Attributes for the root element of a WordprocessingML part, so that fragments can use these
// prefixes without declaring them. There is no space at either end, so the user of the string has
// to put one after the element name.
const char *const kWordNamespaces =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"";

// The same for ODF, used for the root of both content.xml and styles.xml. It also carries the
// version attribute, so it belongs on a root element.
const char *const kOdfNamespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "office:version=\"1.3\"";

// Packs the members with libzip into memory and returns the archive's bytes, keeping the order of
// the list. A method of 0 or more overrides packing, and encryption 0 means none. Any failure that
// is checked throws std::runtime_error.
std::string zip_archive(const Members &members, Packing packing, int encryption, int method)
{
    zip_error_t error;
    zip_error_init(&error);
    // Starts with no data, and libzip lets the buffer grow as the archive is written into it.
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // The archive takes over one reference to the buffer and drops it on closing. This second
    // reference keeps the buffer alive so that it can be read afterwards.
    zip_source_keep(buffer);
    // ZIP_TRUNCATE starts a new archive instead of trying to read one from the empty buffer.
    zip_t *zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (zip == nullptr)
        throw std::runtime_error("zip_open_from_source");
    for (const Member &member : members) {
        // The last argument leaves ownership with the caller, and libzip does not copy the bytes.
        // The members must stay unchanged until zip_close has read them.
        zip_source_t *source = zip_source_buffer(zip, member.bytes.data(), member.bytes.size(), 0);
        // The flag marks the name as UTF-8. Without an overwrite flag libzip refuses a name that
        // is already in the archive, so a duplicate among the members ends in the exception below.
        const zip_int64_t index = zip_file_add(zip, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0)
            throw std::runtime_error("zip_file_add");
        const zip_uint64_t i = static_cast<zip_uint64_t>(index);
        // With method -1 the packing decides. With method 0, which is ZIP_CM_STORE, the member is
        // stored even if packing says Deflate.
        zip_set_file_compression(zip, i,
                                 method >= 0                   ? method
                                 : packing == Packing::Deflate ? ZIP_CM_DEFLATE
                                                               : ZIP_CM_STORE,
                                 0);
        // Every member gets the same method and the same password, which a reader of the archive
        // has to supply.
        if (encryption != 0)
            zip_file_set_encryption(zip, i, static_cast<zip_uint16_t>(encryption), "geheim");
    }
    // Compression, encryption and writing happen here, so errors in those steps show up now and
    // not in the calls above. After a failed close the handle is still valid, which lets
    // zip_strerror read the reason from it.
    if (zip_close(zip) != 0)
        throw std::runtime_error(zip_strerror(zip));
    // The finished archive is read back through the source: going to the end gives its size, and
    // going back to the start is needed before reading.
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    // Gives up the reference taken with zip_source_keep, which frees the buffer.
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// Makes an archive whose last member unpacks to the given number of MiB of zeros, without ever
// holding them unpacked. The other members are stored before it. A declared_size of 0 means the
// true size; any other value goes into the headers as it is.
std::string zip_with_zeros(const Members &others, const std::string &name, std::uint64_t megabytes,
                           std::uint64_t declared_size)
{
    std::vector<RawMember> members;
    for (const Member &m : others)
        members.push_back(RawMember{m.name, m.bytes, 0, crc_of(m.bytes), m.bytes.size()});
    const std::string mib(1 << 20, '\0');
    // The checksum of a single MiB is enough, as every block has the same content.
    const uLong mib_crc =
        crc32(0, reinterpret_cast<const Bytef *>(mib.data()), static_cast<uInt>(mib.size()));
    // 0 is the CRC of no data. crc32_combine derives the CRC of two joined pieces from their CRCs
    // and the second one's length, so three megabytes take three steps and no further hashing of
    // zeros.
    uLong crc = 0;
    for (std::uint64_t i = 0; i < megabytes; ++i)
        crc = crc32_combine(crc, mib_crc, static_cast<z_off_t>(mib.size()));
    // MiB to bytes: 3 gives 3145728. The header field has 32 bits, so 4095 MiB is the largest
    // whole number of MiB it can state truthfully.
    const std::uint64_t size = megabytes << 20;
    // The checksum is that of the real content even when the declared size is not.
    members.push_back(
        RawMember{name, deflated_zeros(megabytes), 8, crc, declared_size != 0 ? declared_size : size});
    return raw_zip(members);
}

// Puts the liar last, properly deflated and with a correct checksum and packed size, so that the
// unpacked size is the one false field. Unlike in zip_with_zeros, a declared_size of 0 is written
// as 0.
std::string zip_with_false_size(const Members &others, const Member &liar, std::uint64_t declared_size)
{
    std::vector<RawMember> members;
    for (const Member &m : others)
        members.push_back(RawMember{m.name, m.bytes, 0, crc_of(m.bytes), m.bytes.size()});
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string deflated(deflateBound(&stream, liar.bytes.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(liar.bytes.data()));
    stream.avail_in = static_cast<uInt>(liar.bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(deflated.data());
    stream.avail_out = static_cast<uInt>(deflated.size());
    // The buffer is at least as large as deflateBound asks for, so one call with Z_FINISH
    // completes the stream.
    deflate(&stream, Z_FINISH);
    // Must come before the member is added, because raw_zip takes the packed size from the length
    // of this string.
    deflated.resize(deflated.size() - stream.avail_out);
    deflateEnd(&stream);
    members.push_back(RawMember{liar.name, deflated, 8, crc_of(liar.bytes), declared_size});
    return raw_zip(members);
}

// The parts of a docx around the given body, which is pasted in as XML without escaping. Extra
// parts carry their full name, such as "word/header1.xml", while the relationship to them carries
// a target relative to word/, such as "header1.xml". The two lists are not checked against each
// other.
Members docx_members(const std::string &body, const Members &extra_parts,
                     const std::vector<std::pair<std::string, std::string>> &extra_relationships)
{
    std::vector<Relationship> document_relationships;
    // Ids follow the order of the list: the first relationship is rId1, the second rId2. A body
    // that uses r:id depends on that order, so a new entry placed in front shifts all later ids.
    int next = 1;
    for (const auto &[kind, target] : extra_relationships)
        document_relationships.push_back(Relationship{"rId" + std::to_string(next++), kind, target});
    Members members = {
        {"[Content_Types].xml",
         content_types("application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
                       "word/document.xml")},
        {"_rels/.rels", relationships({{"rId1", "officeDocument", "word/document.xml"}})},
        {"word/document.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                          "<w:document ") +
                                  kWordNamespaces + "><w:body>" + body + "</w:body></w:document>"},
        {"word/_rels/document.xml.rels", relationships(document_relationships)},
    };
    // Extra parts are added and do not replace the ones above. A name that occurs twice would be
    // refused when zip_archive adds it.
    members.insert(members.end(), extra_parts.begin(), extra_parts.end());
    return members;
}

// Replaces the entire XML of the main part, declaration and root included, so a test can supply a
// DTD or a document that is not well-formed. The other parts stay as docx_members builds them.
std::string docx_with_document(const std::string &document)
{
    Members members = docx_members("");
    for (Member &member : members) {
        if (member.name == "word/document.xml")
            member.bytes = document;
    }
    return zip_archive(members);
}

// A DTD of nested entities, each made of ten references to the one before. lol1 stands for 10
// times "lol", lol2 for 100 and lol9 for 10^9, about 3 GB of text from a few hundred bytes.
// Nothing expands until the document refers to one of them. root should be the name of the
// document's root element, which a DOCTYPE has to match.
std::string billion_laughs_dtd(const std::string &root)
{
    std::string dtd = "<!DOCTYPE " + root + " [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        dtd += "<!ENTITY lol" + std::to_string(i) + " \"";
        // The first level refers to the entity without a number, later ones to the number below:
        // level 1 repeats &lol; and level 3 repeats &lol2;.
        for (int k = 0; k < 10; ++k)
            dtd += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        dtd += "\">";
    }
    return dtd + "]>";
}

// The parts of an xlsx, with one worksheet for each pair in sheet_data. All strings are pasted in
// as XML, which also lets a sheet name close its attribute and add another, as complete_fixtures
// does for a hidden sheet. workbook_properties holds attributes for workbookPr and may be empty.
Members xlsx_members(const std::vector<std::string> &sheet_data, const std::string &shared_strings,
                     const std::string &styles, const std::string &workbook_properties)
{
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    std::string sheets;
    std::vector<Relationship> workbook_relationships;
    Members parts;
    // sheet_data holds pairs of entries: the sheet's name, then its rows.
    for (std::size_t i = 0; i + 1 < sheet_data.size(); i += 2) {
        // Entries 0 and 1 make sheet 1, entries 2 and 3 make sheet 2. A last entry without a
        // partner is passed over by the loop's condition.
        const std::string number = std::to_string(i / 2 + 1);
        sheets +=
            "<sheet name=\"" + sheet_data[i] + "\" sheetId=\"" + number + "\" r:id=\"rIdS" + number + "\"/>";
        // The same number ties three places together: the r:id in the workbook, this relationship
        // and the part's file name. The prefix rIdS keeps these ids apart from rIdT and rIdY
        // below.
        workbook_relationships.push_back(
            Relationship{"rIdS" + number, "worksheet", "worksheets/sheet" + number + ".xml"});
        parts.push_back(
            {"xl/worksheets/sheet" + number + ".xml",
             "<worksheet " + ns + "><sheetData>" + sheet_data[i + 1] + "</sheetData></worksheet>"});
    }
    // The relationship and its part are added together or not at all, so an empty argument gives a
    // workbook without shared strings and not one pointing at a missing part. The styles below
    // follow the same rule.
    if (!shared_strings.empty()) {
        workbook_relationships.push_back(Relationship{"rIdT", "sharedStrings", "sharedStrings.xml"});
        parts.push_back({"xl/sharedStrings.xml", "<sst " + ns + ">" + shared_strings + "</sst>"});
    }
    if (!styles.empty()) {
        workbook_relationships.push_back(Relationship{"rIdY", "styles", "styles.xml"});
        parts.push_back({"xl/styles.xml", "<styleSheet " + ns + ">" + styles + "</styleSheet>"});
    }
    // Built after the loop, as the workbook part needs the finished list of sheets and its .rels
    // part the finished relationships.
    Members members = {
        {"[Content_Types].xml",
         content_types("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                       "xl/workbook.xml")},
        {"_rels/.rels", relationships({{"rId1", "officeDocument", "xl/workbook.xml"}})},
        {"xl/workbook.xml", "<workbook " + ns + "><workbookPr " + workbook_properties + "/><sheets>" +
                                sheets + "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", relationships(workbook_relationships)},
    };
    members.insert(members.end(), parts.begin(), parts.end());
    return members;
}

// The parts of a pptx. slides gives the shapes of each slide in the order of presentation, and
// notes gives the shapes of the notes for the slide at the same index.
Members pptx_members(const std::vector<std::string> &slides, const std::vector<std::string> &notes)
{
    const std::string ns = "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    std::string ids;
    std::vector<Relationship> presentation_relationships;
    Members parts;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        // Slides are stored in the opposite order to the file names, so the
        // presentation's list, not the names, must give the order.
        const std::string number = std::to_string(slides.size() - i);
        const std::string name = "slide" + number + ".xml";
        // Ids start at 256, the lowest that PresentationML allows for a slide. With two slides the
        // list names rIdS2 first, so slide2.xml is shown before slide1.xml.
        ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rIdS" + number + "\"/>";
        presentation_relationships.push_back(Relationship{"rIdS" + number, "slide", "slides/" + name});
        parts.push_back({"ppt/slides/" + name, "<p:sld " + ns + "><p:cSld><p:spTree>" + slides[i] +
                                                   "</p:spTree></p:cSld></p:sld>"});
        // notes may be shorter than slides, and an empty entry also means that the slide has none.
        // The index follows the presentation while the file takes the slide's number: of two
        // slides, the notes of the first go to notesSlide2.xml.
        if (i < notes.size() && !notes[i].empty()) {
            // Notes hang on the slide's own .rels part, not on the presentation's. The target
            // climbs out of ppt/slides, to which it is relative.
            parts.push_back(
                {"ppt/slides/_rels/" + name + ".rels",
                 relationships({{"rIdN", "notesSlide", "../notesSlides/notesSlide" + number + ".xml"}})});
            parts.push_back(
                {"ppt/notesSlides/notesSlide" + number + ".xml",
                 "<p:notes " + ns + "><p:cSld><p:spTree>" + notes[i] + "</p:spTree></p:cSld></p:notes>"});
        }
    }
    Members members = {
        {"[Content_Types].xml",
         content_types("application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
                       "ppt/presentation.xml")},
        {"_rels/.rels", relationships({{"rId1", "officeDocument", "ppt/presentation.xml"}})},
        {"ppt/presentation.xml",
         "<p:presentation " + ns + "><p:sldIdLst>" + ids + "</p:sldIdLst></p:presentation>"},
        {"ppt/_rels/presentation.xml.rels", relationships(presentation_relationships)},
    };
    members.insert(members.end(), parts.begin(), parts.end());
    return members;
}

// The parts of an ODF document of any kind. body_element is the local name inside office:body, so
// "text" gives office:text. The mimetype member comes first, where ODF wants it, and zip_archive
// keeps it there.
Members odf_members(const std::string &mimetype, const std::string &body_element, const std::string &body,
                    const std::string &master_styles)
{
    Members members = {
        {"mimetype", mimetype},
        {"content.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content ") +
                            kOdfNamespaces +
                            "><office:automatic-styles/><office:body><office:" + body_element + ">" + body +
                            "</office:" + body_element + "></office:body></office:document-content>"},
        {"META-INF/manifest.xml",
         "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
         "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" +
             mimetype + "\"/></manifest:manifest>"},
    };
    // Headers and footers live in the master pages of styles.xml, not in content.xml. Without
    // master styles the package has no such part.
    if (!master_styles.empty())
        members.push_back({"styles.xml", std::string("<office:document-styles ") + kOdfNamespaces +
                                             "><office:styles/><office:master-styles>" + master_styles +
                                             "</office:master-styles></office:document-styles>"});
    return members;
}

// The parts of an EPUB with one XHTML file per chapter, given as complete documents. A reader gets
// from container.xml to content.opf, and from the spine through the manifest's ids to the files.
Members epub_members(const std::vector<std::string> &chapters)
{
    std::string manifest;
    std::string spine;
    Members parts;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const std::string id = "c" + std::to_string(i + 1);
        // The manifest lists chapters last first; the spine gives the order.
        manifest = "<item id=\"" + id + "\" href=\"text/" + id +
                   ".xhtml\" media-type=\"application/xhtml+xml\"/>" + manifest;
        spine += "<itemref idref=\"" + id + "\"/>";
        parts.push_back({"OEBPS/text/" + id + ".xhtml", chapters[i]});
    }
    // The hrefs in content.opf are relative to OEBPS/, so "text/c1.xhtml" matches the part
    // OEBPS/text/c1.xhtml. The style sheet is in the manifest but not in the spine, so it is no
    // chapter.
    Members members = {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
         "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>"},
        {"OEBPS/content.opf",
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
         "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
         "<dc:title>Titel</dc:title></metadata><manifest>"
         "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>" +
             manifest + "</manifest><spine>" + spine + "</spine></package>"},
        {"OEBPS/style.css", "p { margin: 0 }"},
    };
    members.insert(members.end(), parts.begin(), parts.end());
    return members;
}

namespace {

// A paragraph with a single run. The text is not escaped, and without xml:space="preserve" blanks
// at its ends need not survive, so a run that begins with a space has to be written out by hand.
std::string w_paragraph(const std::string &text)
{
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// Wraps content in a root element given without its prefix: "hdr" becomes w:hdr, with all the
// namespaces the fragments may use.
std::string w_part(const std::string &root, const std::string &content)
{
    return "<w:" + root + " " + kWordNamespaces + ">" + content + "</w:" + root + ">";
}

// A shape with a text body. placeholder is the p:ph element that tells a title from a slide number
// or notes, and paragraphs may be empty, as for the slide image on a notes page.
std::string a_shape(const std::string &placeholder, const std::string &paragraphs)
{
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + placeholder +
           "</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>" + paragraphs + "</p:txBody></p:sp>";
}

std::string a_paragraph(const std::string &text)
{
    return "<a:p><a:r><a:rPr lang=\"de-DE\"/><a:t>" + text + "</a:t></a:r></a:p>";
}

// A whole XHTML document with a title and a style in its head. Neither may show up in the
// extracted text, and the expected text of the epub fixture contains neither.
std::string xhtml(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE html><html "
           "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Kopf</title><style>p{}</style></head><body>" +
           body + "</body></html>";
}

} // namespace

// One fixture for each format: a name, the format, the archive's bytes and the text expected from
// it. In the expected texts cells are separated by tabs, and paragraphs, rows and sheet names end
// in a newline. Changing any content here means changing the expected text with it.
std::vector<Fixture> complete_fixtures()
{
    std::vector<Fixture> fixtures;

    // The same text box twice, as a modern shape and as its VML fallback. The expected text has
    // "Textfeld" once, so a reader must take one of the two branches.
    const std::string text_box =
        "<w:r><mc:AlternateContent><mc:Choice "
        "Requires=\"wps\"><w:drawing><wps:wsp><wps:txbx><w:txbxContent>" +
        w_paragraph("Textfeld") +
        "</w:txbxContent></wps:txbx></wps:wsp></w:drawing></"
        "mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox>"
        "<w:txbxContent>" +
        w_paragraph("Textfeld") +
        "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
    // The box sits in the middle of a paragraph, whose text has to come out whole as "Verankert
    // hier" with the box's text after it. The empty first cell of the second row leaves no tab
    // before "Zelle B2". rId1 and rId2 are the header and footer by their place in the
    // relationship list below.
    const std::string docx_body = w_paragraph("Erster Absatz") + "<w:tbl><w:tr><w:tc>" +
                                  w_paragraph("Zelle A1") + "</w:tc><w:tc>" + w_paragraph("Zelle B1") +
                                  "</w:tc></w:tr><w:tr><w:tc><w:p/></w:tc><w:tc>" + w_paragraph("Zelle B2") +
                                  "</w:tc></w:tr></w:tbl>" + "<w:p><w:r><w:t>Verankert</w:t></w:r>" +
                                  text_box + "<w:r><w:t xml:space=\"preserve\"> hier</w:t></w:r></w:p>" +
                                  "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId1\"/>"
                                  "<w:footerReference w:type=\"default\" r:id=\"rId2\"/></w:sectPr>";
    // The expected order is body, text box, header, footer, footnotes, endnotes and comments. The
    // separator footnote has no text and must leave no line.
    fixtures.push_back(
        {"docx", office::Format::Docx,
         zip_archive(docx_members(
             docx_body,
             {{"word/header1.xml", w_part("hdr", w_paragraph("Kopfzeile"))},
              {"word/footer1.xml", w_part("ftr", w_paragraph("Fußzeile"))},
              {"word/footnotes.xml",
               w_part("footnotes",
                      "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p>"
                      "</w:footnote><w:footnote w:id=\"1\">" +
                          w_paragraph("Fußnote") + "</w:footnote>")},
              {"word/endnotes.xml",
               w_part("endnotes", "<w:endnote w:id=\"1\">" + w_paragraph("Endnote") + "</w:endnote>")},
              {"word/comments.xml",
               w_part("comments", "<w:comment w:id=\"0\">" + w_paragraph("Kommentar") + "</w:comment>")}},
             {{"header", "header1.xml"},
              {"footer", "footer1.xml"},
              {"footnotes", "footnotes.xml"},
              {"endnotes", "endnotes.xml"},
              {"comments", "comments.xml"}})),
         "Erster Absatz\nZelle A1\tZelle B1\nZelle B2\nVerankert "
         "hier\nTextfeld\nKopfzeile\nFußzeile\nFußnote\n"
         "Endnote\nKommentar\n"});

    // Cells of type s are indexes into the shared strings: 0 is "Name", and 1 joins its two runs
    // to "Enden". The number 3.5 is expected with a decimal comma and the boolean as WAHR. The
    // empty row 2 gives no line. A3 shows its stored result 42 and not the formula. C3 uses the
    // second cell format, number format 14, a date, so 45657 becomes 31.12.2024. The missing B3
    // adds no tab.
    fixtures.push_back(
        {"xlsx", office::Format::Xlsx,
         zip_archive(xlsx_members(
             {"Erstes Blatt",
              "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
              "t=\"inlineStr\"><is><t>Eingebettet</t></is></c>"
              "<c r=\"C1\"><v>3.5</v></c><c r=\"D1\" t=\"b\"><v>1</v></c></row>"
              "<row r=\"2\"/>"
              "<row r=\"3\"><c r=\"A3\"><f>6*7</f><v>42</v></c><c r=\"C3\" s=\"1\"><v>45657</v></c></row>",
              // A hidden sheet counts like any other.
              "Verborgen\" state=\"hidden", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>"},
             "<si><t>Name</t></si><si><r><t>Ende</t></r><r><t>n</t></r></si>",
             "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>")),
         "Erstes Blatt\nName\tEingebettet\t3,5\tWAHR\n42\t31.12.2024\nVerborgen\nEnden\n"});

    // The notes of a slide are expected right after its own text and before the next slide. The
    // slide number's "1" must not appear. There is one entry of notes for two slides, so the
    // second slide gets no notes part. As the file names run backwards, reading by name would put
    // "Titel zwei" first.
    fixtures.push_back(
        {"pptx", office::Format::Pptx,
         zip_archive(pptx_members(
             {a_shape("<p:ph type=\"title\"/>", a_paragraph("Titel eins")) +
                  a_shape("<p:ph idx=\"1\"/>", a_paragraph("Punkt eins") + a_paragraph("Punkt zwei")) +
                  "<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody>" +
                  a_paragraph("Zelle 1") + "</a:txBody></a:tc><a:tc><a:txBody>" + a_paragraph("Zelle 2") +
                  "</a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>" +
                  a_shape("<p:ph type=\"sldNum\"/>", a_paragraph("1")),
              a_shape("<p:ph type=\"title\"/>", a_paragraph("Titel zwei"))},
             {a_shape("<p:ph type=\"sldImg\"/>", "") +
              a_shape("<p:ph type=\"body\"/>", a_paragraph("Notiz eins"))})),
         "Titel eins\nPunkt eins\nPunkt zwei\nZelle 1\tZelle 2\nNotiz eins\nTitel zwei\n"});

    // text:s with a count of 2 gives the two blanks in "Erster  Absatz". The footnote and the
    // comment are lifted out of their paragraphs and placed after header and footer, without the
    // note's number and the comment's author. The text box comes after the paragraph it is
    // anchored in.
    fixtures.push_back(
        {"odt", office::Format::Odt,
         zip_archive(odf_members(
             "application/vnd.oasis.opendocument.text", "text",
             "<text:h text:outline-level=\"1\">Überschrift</text:h>"
             "<text:p>Erster<text:s text:c=\"2\"/>Absatz<text:note text:note-class=\"footnote\">"
             "<text:note-citation>1</text:note-citation><text:note-body><text:p>Fußnote</text:p></"
             "text:note-body>"
             "</text:note></text:p>"
             "<table:table><table:table-row><table:table-cell><text:p>Zelle A1</text:p></table:table-cell>"
             "<table:table-cell><text:p>Zelle B1</text:p></table:table-cell></table:table-row></table:table>"
             "<text:p>Verankert<draw:frame><draw:text-box><text:p>Textfeld</text:p></draw:text-box></"
             "draw:frame> hier"
             "<office:annotation><dc:creator>Autor</dc:creator><text:p>Kommentar</text:p></"
             "office:annotation></text:p>",
             "<style:master-page "
             "style:name=\"Standard\"><style:header><text:p>Kopfzeile</text:p></style:header>"
             "<style:footer><text:p>Fußzeile</text:p></style:footer></style:master-page>")),
         "Überschrift\nErster  Absatz\nZelle A1\tZelle B1\nVerankert "
         "hier\nTextfeld\nKopfzeile\nFußzeile\nFußnote\n"
         "Kommentar\n"});

    // A repeated cell or row with content is written out as often as it says: x twice, 7 twice.
    // The empty row repeated 1048570 times, 1024 columns wide, must give nothing. The currency
    // cell shows its displayed text "3,50 €" and not the value 3.5, while the cell without a
    // paragraph falls back on its value 7. The annotation is not expected, and the empty cell adds
    // no tab.
    fixtures.push_back(
        {"ods", office::Format::Ods,
         zip_archive(odf_members(
             "application/vnd.oasis.opendocument.spreadsheet", "spreadsheet",
             "<table:table table:name=\"Tabelle1\"><table:table-row>"
             "<table:table-cell office:value-type=\"string\"><text:p>Name</text:p></table:table-cell>"
             "<table:table-cell table:number-columns-repeated=\"2\"><text:p>x</text:p></table:table-cell>"
             "<table:table-cell/>"
             "<table:table-cell office:value-type=\"currency\" office:value=\"3.5\"><text:p>3,50 €</text:p>"
             "<office:annotation><text:p>Anmerkung</text:p></office:annotation></table:table-cell>"
             "</table:table-row><table:table-row table:number-rows-repeated=\"1048570\">"
             "<table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row></table:table>"
             "<table:table table:name=\"Tabelle2\"><table:table-row table:number-rows-repeated=\"2\">"
             "<table:table-cell office:value-type=\"float\" "
             "office:value=\"7\"/></table:table-row></table:table>")),
         "Tabelle1\nName\tx\tx\t3,50 €\nTabelle2\n7\n7\n"});

    // The names of the pages do not appear in the expected text, unlike the sheet names in ods.
    // Notes follow the page that contains them, and text directly in a custom shape counts just as
    // text in a frame does.
    fixtures.push_back(
        {"odp", office::Format::Odp,
         zip_archive(odf_members(
             "application/vnd.oasis.opendocument.presentation", "presentation",
             "<draw:page draw:name=\"Folie1\"><draw:frame presentation:class=\"title\"><draw:text-box>"
             "<text:p>Titel eins</text:p></draw:text-box></draw:frame>"
             "<draw:frame "
             "presentation:class=\"outline\"><draw:text-box><text:list><text:list-item><text:p>Punkt eins"
             "</text:p></text:list-item></text:list></draw:text-box></draw:frame>"
             "<draw:frame><table:table><table:table-row><table:table-cell><text:p>Zelle "
             "1</text:p></table:table-cell>"
             "<table:table-cell><text:p>Zelle "
             "2</text:p></table:table-cell></table:table-row></table:table></draw:frame>"
             "<presentation:notes><draw:page-thumbnail/><draw:frame "
             "presentation:class=\"notes\"><draw:text-box>"
             "<text:p>Notiz eins</text:p></draw:text-box></draw:frame></presentation:notes></draw:page>"
             "<draw:page draw:name=\"Folie2\"><draw:custom-shape><text:p>Form "
             "zwei</text:p></draw:custom-shape>"
             "</draw:page>")),
         "Titel eins\nPunkt eins\nZelle 1\tZelle 2\nNotiz eins\nForm zwei\n"});

    // Runs of blanks and the line break in the first paragraph shrink to single spaces, while the
    // pre element keeps its indentation and lines. The br starts a new line, the script is left
    // out, and a paragraph inside a table cell does not break the row. The book's title from
    // content.opf is not expected either.
    fixtures.push_back(
        {"epub", office::Format::Epub,
         zip_archive(epub_members(
             {xhtml(
                  "<h1>Kapitel eins</h1><p>Erster   Absatz\nmit <em>Betonung</em></p><script>var x;</script>"
                  "<table><tr><td>Zelle 1</td><td><p>Zelle 2</p></td></tr></table>"),
              xhtml("<div>Zweites<br/>Kapitel</div><pre>  a\n  b</pre>")})),
         "Kapitel eins\nErster Absatz mit Betonung\nZelle 1\tZelle 2\nZweites\nKapitel\n  a\n  b\n"});
    return fixtures;
}

} // namespace orv::test
