// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/office/ooxml_package.h"

#include "extract/office/refusal.h"
#include "extract/office/xml_reader.h"

namespace orv::office {

namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, so a caller has to
// test the sign before using the result.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Replaces each "%" followed by two hex digits with the byte they name: "a%20b" becomes "a b",
// since 2 * 16 + 0 = 32. A "%" without two hex digits after it stays as it is, so malformed input
// never fails.
std::string percent_decoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Together with the loop's own step this moves past all three characters, so a
                // decoded "%" is not decoded a second time.
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

class RelationshipsHandler : public XmlHandler
{
public:
    explicit RelationshipsHandler(std::string_view source, std::vector<Relationship> &list)
        : source_(source), list_(list)
    {}

    Descend start(const XmlElement &element) override
    {
        if (!element.is(Ns::PackageRel, "Relationship"))
            return Descend::Into;
        // External targets are not parts of the archive; as they are left out of the list, looking
        // up their id gives nullptr.
        if (element.attribute(Ns::None, "TargetMode") == "External")
            return Descend::Skip;
        const std::string_view type = element.attribute(Ns::None, "Type");
        // Only the last segment of the type URI is kept, so a type ending in "/officeDocument" is
        // found under that kind whatever namespace precedes it.
        const std::size_t slash = type.rfind('/');
        list_.push_back(
            Relationship{std::string(element.attribute(Ns::None, "Id")),
                         std::string(slash == std::string_view::npos ? type : type.substr(slash + 1)),
                         resolve_part_name(source_, element.attribute(Ns::None, "Target"))});
        return Descend::Skip;
    }

private:
    std::string_view source_;
    std::vector<Relationship> &list_;
};

} // namespace

std::string resolve_part_name(std::string_view source_part, std::string_view target)
{
    // The fragment is cut off before decoding, so an encoded "%23" remains part of the name as
    // "#".
    std::string path = percent_decoded(target.substr(0, target.find('#')));
    std::string joined;
    if (!path.empty() && path[0] == '/') {
        joined = path;
    } else {
        const std::size_t slash = source_part.rfind('/');
        joined =
            slash == std::string_view::npos ? std::string() : std::string(source_part.substr(0, slash + 1));
        joined += path;
    }
    // The segments are views into `joined`, which must stay unchanged until the name is built.
    // From "ppt/slides/slide1.xml", the target "../media/a.png" gives "ppt/slides/../media/a.png"
    // and then "ppt/media/a.png".
    std::vector<std::string_view> segments;
    std::string_view rest = joined;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            // A ".." at the root has nothing to remove and is dropped, so the name never begins
            // with one.
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string name;
    for (std::string_view segment : segments) {
        if (!name.empty())
            name += '/';
        name += segment;
    }
    return name;
}

Relationships::Relationships(ZipArchive &archive, std::string_view part, const Limits &limits)
{
    const std::size_t slash = part.rfind('/');
    const std::string folder(slash == std::string_view::npos ? std::string_view()
                                                             : part.substr(0, slash + 1));
    const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    // "word/document.xml" gives "word/_rels/document.xml.rels"; the empty part name stands for the
    // package itself and gives "_rels/.rels". Without such an entry the list stays empty and every
    // lookup returns nullptr.
    const std::string rels_name = folder + "_rels/" + std::string(file) + ".rels";
    const std::optional<ZipArchive::Entry> entry = archive.find(rels_name);
    if (!entry)
        return;
    RelationshipsHandler handler(part, list_);
    parse_xml(archive, *entry, handler, limits);
}

// The pointer leads into `list_`, so it must not outlive this object. With duplicate ids the first
// in file order wins.
const Relationship *Relationships::by_id(std::string_view id) const
{
    for (const Relationship &relationship : list_) {
        if (relationship.id == id)
            return &relationship;
    }
    return nullptr;
}

const Relationship *Relationships::first_of_kind(std::string_view kind) const
{
    for (const Relationship &relationship : list_) {
        if (relationship.kind == kind)
            return &relationship;
    }
    return nullptr;
}

std::string main_part(ZipArchive &archive, const Limits &limits)
{
    const Relationships package(archive, "", limits);
    const Relationship *main = package.first_of_kind("officeDocument");
    if (main == nullptr)
        refuse();
    // Returned as a string of its own, because `main` points into the local `package`.
    return main->target;
}

} // namespace orv::office
