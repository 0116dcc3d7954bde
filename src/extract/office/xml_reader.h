// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extract/office/office_text.h"
#include "extract/office/zip_archive.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::office {

// The XML namespaces the readers tell apart. Each stands for every URI that
// means it: the transitional and the strict names of an OOXML vocabulary are
// one namespace here.
enum class Ns : std::uint8_t {
    None,  // no namespace (unprefixed attributes, plain elements)
    Other, // a namespace no reader cares about
    W,     // WordprocessingML
    S,     // SpreadsheetML
    P,     // PresentationML
    A,     // DrawingML
    R,     // relationship ids in OOXML parts
    M,     // Office math
    PackageRel,
    Mc, // markup compatibility
    Office,
    Text,
    Table,
    Draw,
    Presentation,
    Style,
    Svg,
    Dc,
    Xhtml,
    Opf,
    Container,
};

struct XmlParse;

// One start tag, valid while the handler's `start` runs.
class XmlElement
{
public:
    Ns ns;
    std::string_view name; // the local name, without prefix

    bool is(Ns n, std::string_view local) const { return ns == n && name == local; }
    // The value of an attribute, references resolved; empty when absent.
    std::string_view attribute(Ns attribute_ns, std::string_view local) const;
    bool has_attribute(Ns attribute_ns, std::string_view local) const;

private:
    friend struct XmlParse;
    XmlElement(Ns n, std::string_view local, const void *attributes, int count, XmlParse &parse)
        : ns(n), name(local), attributes_(attributes), count_(count), parse_(parse)
    {}
    const void *attributes_;
    int count_;
    XmlParse &parse_;
};

enum class Descend { Into, Skip };

// Receives a part's XML as events. An element whose `start` answers Skip is
// passed over with all it holds: no further event until the element after it.
class XmlHandler
{
public:
    virtual Descend start(const XmlElement &element) = 0;
    virtual void end(Ns, std::string_view) {}
    // Character data, in as many calls as the parser likes.
    virtual void text(std::string_view) {}
    // A reference to an entity that is declared nowhere the parser looked,
    // such as "&nbsp;" in XHTML that names its DTD (which is never loaded).
    virtual void entity(std::string_view) {}

protected:
    ~XmlHandler() = default;
};

// Parses one archive entry as XML with libxml2, streaming it as it is
// expanded. Refuses when the part is not well-formed, declares anything in a
// DTD (entities above all: no entity is ever expanded, no DTD or other
// resource loaded), nests deeper than the limits, or names an encoding other
// than UTF-8 or UTF-16. Rethrows what the handler throws.
void parse_xml(ZipArchive &archive, ZipArchive::Entry entry, XmlHandler &handler, const Limits &limits);

// The part at `name`; refuses when the archive has none.
ZipArchive::Entry require_entry(const ZipArchive &archive, std::string_view name);

} // namespace orv::office
