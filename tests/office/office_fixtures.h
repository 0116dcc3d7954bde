// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extract/office/office_text.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Office documents and e-books made in memory for the tests: archives written
// with libzip, and a hand-made archive for sizes libzip would never write.
namespace orv::test {

struct Member
{
    std::string name;
    std::string bytes;
};
using Members = std::vector<Member>;

enum class Packing { Deflate, Store };

// A ZIP archive of the members, in order. `encryption` is a libzip method
// (ZIP_EM_TRAD_PKWARE, ZIP_EM_AES_256) applied to every member, with the
// password "geheim"; `method` a libzip compression method other than these two
// packings when not 0.
std::string zip_archive(const Members &members, Packing packing = Packing::Deflate, int encryption = 0,
                        int method = -1);

// A ZIP archive with one member `name` holding `megabytes` MiB of zeros,
// deflated, whose headers declare `declared_size` bytes (the truth when 0),
// beside the other members (stored).
std::string zip_with_zeros(const Members &others, const std::string &name, std::uint64_t megabytes,
                           std::uint64_t declared_size = 0);

// A ZIP archive of `others` (stored) and `liar`, deflated, whose headers
// declare `declared_size` bytes for it.
std::string zip_with_false_size(const Members &others, const Member &liar, std::uint64_t declared_size);

// The members of minimal documents. The body parts take their content
// (what goes inside <w:body>, <office:text> and so on); every fixture's text
// is listed beside it in the tests.
Members docx_members(const std::string &body, const Members &extra_parts = {},
                     const std::vector<std::pair<std::string, std::string>> &extra_relationships = {});
Members xlsx_members(const std::vector<std::string> &sheet_data, const std::string &shared_strings = {},
                     const std::string &styles = {}, const std::string &workbook_properties = {});
Members pptx_members(const std::vector<std::string> &slides, const std::vector<std::string> &notes = {});
Members odf_members(const std::string &mimetype, const std::string &body_element, const std::string &body,
                    const std::string &master_styles = {});
Members epub_members(const std::vector<std::string> &chapters);

// The word document of docx_members(""), its document.xml replaced by
// `document` (any bytes).
std::string docx_with_document(const std::string &document);

// A DTD for the root element `root` whose entity lol9 would expand to 10^9
// times "lol" (the "billion laughs").
std::string billion_laughs_dtd(const std::string &root);

// Namespace declarations for the fixtures' XML.
extern const char *const kWordNamespaces;
extern const char *const kOdfNamespaces;

// The seven complete fixtures, with the text each gives.
struct Fixture
{
    const char *name;
    office::Format format;
    std::string archive;
    std::string text;
};
std::vector<Fixture> complete_fixtures();

} // namespace orv::test
