// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/office/xml_reader.h"

#include "extract/office/refusal.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <array>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <utility>

namespace orv::office {

namespace {

struct KnownNamespace
{
    const char *uri;
    Ns ns;
};

constexpr KnownNamespace kKnownNamespaces[] = {
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", Ns::W},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", Ns::W},
    {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", Ns::S},
    {"http://purl.oclc.org/ooxml/spreadsheetml/main", Ns::S},
    {"http://schemas.openxmlformats.org/presentationml/2006/main", Ns::P},
    {"http://purl.oclc.org/ooxml/presentationml/main", Ns::P},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", Ns::A},
    {"http://purl.oclc.org/ooxml/drawingml/main", Ns::A},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", Ns::R},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", Ns::R},
    {"http://schemas.openxmlformats.org/officeDocument/2006/math", Ns::M},
    {"http://purl.oclc.org/ooxml/officeDocument/math", Ns::M},
    {"http://schemas.openxmlformats.org/package/2006/relationships", Ns::PackageRel},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", Ns::Mc},
    {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", Ns::Office},
    {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", Ns::Text},
    {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", Ns::Table},
    {"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0", Ns::Draw},
    {"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0", Ns::Presentation},
    {"urn:oasis:names:tc:opendocument:xmlns:style:1.0", Ns::Style},
    {"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0", Ns::Svg},
    {"http://www.w3.org/2000/svg", Ns::Svg},
    {"http://purl.org/dc/elements/1.1/", Ns::Dc},
    {"http://www.w3.org/1999/xhtml", Ns::Xhtml},
    {"http://www.idpf.org/2007/opf", Ns::Opf},
    {"urn:oasis:names:tc:opendocument:xmlns:container", Ns::Container},
};

// One attribute as libxml2's SAX2 interface hands it over: local name,
// prefix, namespace URI, value begin and value end.
using RawAttribute = const xmlChar *[5];

constexpr std::size_t kChunkBytes = 64 * 1024;

std::string_view view(const xmlChar *text)
{
    return text ? std::string_view(reinterpret_cast<const char *>(text)) : std::string_view();
}

void append_utf8(std::string &out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Resolves the character references in an attribute value. Without entity
// substitution libxml2 hands over "&" as "&#38;" and keeps character
// references as written; the parser has checked them already, so every "&"
// begins a well-formed reference.
std::string resolve_references(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    std::size_t i = 0;
    while (i < value.size()) {
        const std::size_t amp = value.find('&', i);
        out.append(value.substr(i, amp - i));
        if (amp == std::string_view::npos)
            break;
        const std::size_t semi = value.find(';', amp);
        if (semi == std::string_view::npos)
            break;
        const std::string_view ref = value.substr(amp + 1, semi - amp - 1);
        if (ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            unsigned long code = 0;
            for (char c : ref.substr(hex ? 2 : 1)) {
                const int digit = c >= '0' && c <= '9'          ? c - '0'
                                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1;
                if (digit < 0 || code > 0x10FFFF)
                    break;
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            }
            if (code > 0 && code <= 0x10FFFF)
                append_utf8(out, code);
        } else if (ref == "amp") {
            out += '&';
        } else if (ref == "lt") {
            out += '<';
        } else if (ref == "gt") {
            out += '>';
        } else if (ref == "quot") {
            out += '"';
        } else if (ref == "apos") {
            out += '\'';
        }
        i = semi + 1;
    }
    return out;
}

// Whether libxml2 reads text that begins so without a converter of the
// system's: UTF-8 and UTF-16 it converts itself, but it recognises UCS-4 and
// EBCDIC by the first bytes alone (the encoding declaration is ignored) and
// would load iconv's modules from the file system for them. The formats read
// here are UTF-8 or UTF-16.
bool built_in_encoding(std::string_view start)
{
    const auto begins = [&](std::string_view prefix) { return start.substr(0, prefix.size()) == prefix; };
    if (begins("\xEF\xBB\xBF") || begins("\xFE\xFF"))
        return true;
    if (begins("\xFF\xFE"))
        return !begins(std::string_view("\xFF\xFE\0\0", 4)); // that is UCS-4
    if (begins(std::string_view("<\0?\0", 4)) || begins(std::string_view("\0<\0?", 4)))
        return true; // UTF-16 without a byte-order mark
    if (begins("\x4C\x6F\xA7\x94"))
        return false; // "<?xm" in EBCDIC
    return start.substr(0, 4).find('\0') == std::string_view::npos;
}

} // namespace

// The state of one parse, reached from libxml2's callbacks.
struct XmlParse
{
    XmlParse(XmlHandler &h, const Limits &l) : handler(h), limits(l) {}

    XmlHandler &handler;
    const Limits &limits;
    xmlParserCtxtPtr context = nullptr;
    int depth = 0;
    int skip_depth = 0; // the depth of the element being skipped, 0 when none
    bool refused = false;
    std::exception_ptr failure;
    // libxml2 interns namespace URIs in the parser's dictionary, so a URI
    // seen before is usually the same pointer again.
    std::array<std::pair<const xmlChar *, Ns>, 8> recent{};
    std::size_t next_recent = 0;
    // Attribute values with references resolved, for the current element.
    std::vector<std::string> resolved;

    Ns namespace_of(const xmlChar *uri)
    {
        if (uri == nullptr)
            return Ns::None;
        for (const auto &[pointer, ns] : recent) {
            if (pointer == uri)
                return ns;
        }
        Ns ns = Ns::Other;
        for (const KnownNamespace &known : kKnownNamespaces) {
            if (std::strcmp(known.uri, reinterpret_cast<const char *>(uri)) == 0) {
                ns = known.ns;
                break;
            }
        }
        recent[next_recent] = {uri, ns};
        next_recent = (next_recent + 1) % recent.size();
        return ns;
    }

    void stop() { xmlStopParser(context); }

    void refuse_document()
    {
        refused = true;
        stop();
    }

    // Runs a handler call; what it throws is kept for after the parse, since
    // no exception may pass through libxml2.
    template <typename Call> void guarded(Call &&call)
    {
        if (failure || refused)
            return;
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
            stop();
        }
    }

    static XmlParse &of(void *user) { return *static_cast<XmlParse *>(user); }

    static void on_start(void *user, const xmlChar *local, const xmlChar *, const xmlChar *uri, int,
                         const xmlChar **, int attribute_count, int, const xmlChar **attributes)
    {
        XmlParse &parse = of(user);
        if (++parse.depth > parse.limits.max_xml_depth) {
            parse.refuse_document();
            return;
        }
        if (parse.skip_depth != 0)
            return;
        parse.guarded([&] {
            parse.resolved.clear();
            const XmlElement element(parse.namespace_of(uri), view(local), attributes, attribute_count,
                                     parse);
            if (parse.handler.start(element) == Descend::Skip)
                parse.skip_depth = parse.depth;
        });
    }

    static void on_end(void *user, const xmlChar *local, const xmlChar *, const xmlChar *uri)
    {
        XmlParse &parse = of(user);
        const int depth = parse.depth--;
        if (parse.skip_depth != 0) {
            if (parse.skip_depth == depth)
                parse.skip_depth = 0;
            return;
        }
        parse.guarded([&] { parse.handler.end(parse.namespace_of(uri), view(local)); });
    }

    static void on_text(void *user, const xmlChar *text, int length)
    {
        XmlParse &parse = of(user);
        if (parse.skip_depth != 0 || parse.depth == 0 || length <= 0)
            return;
        parse.guarded([&] {
            parse.handler.text(std::string_view(reinterpret_cast<const char *>(text), std::size_t(length)));
        });
    }

    static void on_reference(void *user, const xmlChar *name)
    {
        XmlParse &parse = of(user);
        if (parse.skip_depth != 0 || parse.depth == 0)
            return;
        parse.guarded([&] { parse.handler.entity(view(name)); });
    }

    // Any declaration in a DTD refuses the document: none of the formats
    // read here has one, and entities declared there are the stuff of
    // billion-laughs and external-entity attacks.
    static void on_entity_declaration(void *user, const xmlChar *, int, const xmlChar *, const xmlChar *,
                                      xmlChar *)
    {
        of(user).refuse_document();
    }
    static void on_unparsed_entity(void *user, const xmlChar *, const xmlChar *, const xmlChar *,
                                   const xmlChar *)
    {
        of(user).refuse_document();
    }
    static void on_element_declaration(void *user, const xmlChar *, int, xmlElementContentPtr)
    {
        of(user).refuse_document();
    }
    static void on_attribute_declaration(void *user, const xmlChar *, const xmlChar *, int, int,
                                         const xmlChar *, xmlEnumerationPtr tree)
    {
        xmlFreeEnumeration(tree); // handed over to the callback
        of(user).refuse_document();
    }
    static void on_notation_declaration(void *user, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        of(user).refuse_document();
    }

    // Errors are the document's, not the program's: nothing is printed.
    static void on_error(void *, xmlErrorPtr) {}
    static void on_generic_error(void *, const char *, ...) {}
};

// Silences libxml2's errors that come without a parser context (some
// encoding errors) for the life of one parse, then puts back what was there.
class SilentGenericErrors
{
public:
    SilentGenericErrors() : function_(xmlGenericError), context_(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, &XmlParse::on_generic_error);
    }
    ~SilentGenericErrors() { xmlSetGenericErrorFunc(context_, function_); }
    SilentGenericErrors(const SilentGenericErrors &) = delete;
    SilentGenericErrors &operator=(const SilentGenericErrors &) = delete;

private:
    xmlGenericErrorFunc function_;
    void *context_;
};

std::string_view XmlElement::attribute(Ns attribute_ns, std::string_view local) const
{
    const auto *attributes = static_cast<const RawAttribute *>(attributes_);
    for (int i = 0; i < count_; ++i) {
        const RawAttribute &a = attributes[i];
        if (view(a[0]) != local || parse_.namespace_of(a[2]) != attribute_ns)
            continue;
        const std::string_view value(reinterpret_cast<const char *>(a[3]), std::size_t(a[4] - a[3]));
        if (value.find('&') == std::string_view::npos)
            return value;
        return parse_.resolved.emplace_back(resolve_references(value));
    }
    return {};
}

bool XmlElement::has_attribute(Ns attribute_ns, std::string_view local) const
{
    const auto *attributes = static_cast<const RawAttribute *>(attributes_);
    for (int i = 0; i < count_; ++i) {
        if (view(attributes[i][0]) == local && parse_.namespace_of(attributes[i][2]) == attribute_ns)
            return true;
    }
    return false;
}

void prepare_office_readers()
{
    // xmlInitParser may run any number of times; a static makes it once.
    static const bool prepared = [] {
        xmlInitParser();
        // libzip turns each entry's DOS time into a time_t with mktime, which
        // loads the time zone: with TZ set, once, here; without, glibc looks
        // at /etc/localtime on every call.
        tzset();
        return true;
    }();
    (void)prepared;
}

void parse_xml(ZipArchive &archive, ZipArchive::Entry entry, XmlHandler &handler, const Limits &limits)
{
    prepare_office_readers();

    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &XmlParse::on_start;
    sax.endElementNs = &XmlParse::on_end;
    sax.characters = &XmlParse::on_text;
    sax.ignorableWhitespace = &XmlParse::on_text;
    sax.cdataBlock = &XmlParse::on_text;
    sax.reference = &XmlParse::on_reference;
    sax.entityDecl = &XmlParse::on_entity_declaration;
    sax.unparsedEntityDecl = &XmlParse::on_unparsed_entity;
    sax.elementDecl = &XmlParse::on_element_declaration;
    sax.attributeDecl = &XmlParse::on_attribute_declaration;
    sax.notationDecl = &XmlParse::on_notation_declaration;
    sax.serror = &XmlParse::on_error;
    // Left out on purpose: getEntity, resolveEntity and externalSubset, so
    // that no entity is looked up or loaded.

    const SilentGenericErrors silent;
    XmlParse parse(handler, limits);
    parse.context = xmlCreatePushParserCtxt(&sax, &parse, nullptr, 0, nullptr);
    if (parse.context == nullptr)
        throw std::bad_alloc();
    struct Free
    {
        xmlParserCtxtPtr context;
        ~Free()
        {
            // A DTD makes libxml2 start a document of its own to hold it,
            // even with no callback that builds one.
            if (context->myDoc != nullptr)
                xmlFreeDoc(context->myDoc);
            xmlFreeParserCtxt(context);
        }
    } free_context{parse.context};
    // Not set: XML_PARSE_NOENT (substitute entities), XML_PARSE_DTDLOAD,
    // XML_PARSE_DTDATTR, XML_PARSE_DTDVALID, XML_PARSE_XINCLUDE and
    // XML_PARSE_HUGE, which lifts libxml2's own size limits. The encoding a
    // document declares is ignored, since any but UTF-8, UTF-16 and Latin-1
    // would make libxml2 load a converter module from the file system; the
    // byte-order mark still tells UTF-16.
    xmlCtxtUseOptions(parse.context,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);

    auto check = [&] {
        if (parse.failure)
            std::rethrow_exception(parse.failure);
        if (parse.context->errNo == XML_ERR_NO_MEMORY)
            throw std::bad_alloc();
        if (parse.refused)
            refuse();
        if (!parse.context->wellFormed)
            refuse_malformed_part();
    };
    bool first = true;
    archive.read(entry, [&](std::string_view chunk) {
        if (std::exchange(first, false) && !built_in_encoding(chunk))
            refuse();
        for (std::size_t offset = 0; offset < chunk.size(); offset += kChunkBytes) {
            const std::size_t length = std::min(kChunkBytes, chunk.size() - offset);
            xmlParseChunk(parse.context, chunk.data() + offset, static_cast<int>(length), 0);
            check();
        }
    });
    xmlParseChunk(parse.context, nullptr, 0, 1);
    check();
    if (parse.depth != 0)
        refuse_malformed_part(); // no root element, or one left open
}

ZipArchive::Entry require_entry(const ZipArchive &archive, std::string_view name)
{
    const std::optional<ZipArchive::Entry> entry = archive.find(name);
    if (!entry)
        refuse();
    return *entry;
}

} // namespace orv::office
