// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extract/office/office_text.h"
#include "extract/office/zip_archive.h"

#include <string>
#include <string_view>
#include <vector>

// The package structure shared by DOCX, XLSX and PPTX: parts that name each
// other through relationships.
namespace orv::office {

struct Relationship
{
    std::string id;
    std::string kind;   // the last segment of the type, such as "header" or "slide"
    std::string target; // the part it names, resolved to an archive entry name
};

// The relationships of one part, in the order its relationships part lists
// them (external targets left out).
class Relationships
{
public:
    // Those of `part` ("word/document.xml"); of the package itself for "".
    // None when the part has no relationships part.
    Relationships(ZipArchive &archive, std::string_view part, const Limits &limits);

    const Relationship *by_id(std::string_view id) const;
    const Relationship *first_of_kind(std::string_view kind) const;
    const std::vector<Relationship> &all() const { return list_; }

private:
    std::vector<Relationship> list_;
};

// The name of the part a relationship target denotes: relative to the folder
// of `source_part` unless it begins with "/", percent escapes decoded, "."
// and ".." resolved (never above the root).
std::string resolve_part_name(std::string_view source_part, std::string_view target);

// The package's main part (its "officeDocument" relationship); refuses when
// there is none.
std::string main_part(ZipArchive &archive, const Limits &limits);

} // namespace orv::office
