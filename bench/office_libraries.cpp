// SPDX-License-Identifier: GPL-3.0-or-later
// The measurements behind the choice of libzip and libxml2 for the office
// readers: on the XML parts of the corpus (every member ending in .xml,
// .rels or .xhtml),
//
// - ZIP: open each archive in memory and expand its XML parts, with libzip
//   and with minizip (a memory file interface of its own);
// - XML: parse the expanded parts and visit every element and every text,
//   with libxml2 (SAX2, streaming, the readers' options), expat (namespace
//   mode, streaming) and pugixml (the whole part, parsed in place into a
//   tree, then walked); pugixml resolves no namespaces, which the readers
//   would still have to do;
// - memory: the peak resident memory of expanding and parsing the largest
//   part, in a child process per library: streamed into libxml2 or expat in
//   64 kB pieces, or expanded whole for pugixml.
#include "bench/office_corpus.h"
#include "bench/proc_status.h"

#include <expat.h>
#include <libxml/parser.h>
#include <minizip/unzip.h>
#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace orv::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Times two ZIP and three XML libraries on the same in-memory documents and prints throughput,
// counts and peak memory. compare_libraries first expands the XML parts once through libzip_parts,
// so that the XML timings contain no decompression, then runs each variant once per round and
// reports the median. The libxml2 and expat wrappers share the calls feed, then finish, then a
// look at counts, while pugixml_parse takes a whole part that it may overwrite. The memory figures
// come last, each from its own forked child that expands and parses the largest part again.
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: of four times the third smallest, index 4 / 2 = 2. No values give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Compares the end of the name, case included. The length test comes first because name.size() - n
// is unsigned and would wrap for a name shorter than the suffix.
bool is_xml_name(const std::string &name)
{
    for (const char *suffix : {".xml", ".rels", ".xhtml"}) {
        const std::size_t n = std::strlen(suffix);
        if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0)
            return true;
    }
    return false;
}

// ---- ZIP -----------------------------------------------------------------

// Calls `part` with each XML member's name, its size and a function that
// streams it in 64 kB pieces.
template <typename Part> std::size_t libzip_parts(const std::string &archive, Part &&part)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the bytes. They stay the caller's and must outlive the
    // archive handle, which reads from them directly.
    zip_source_t *source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t *zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    std::size_t bytes = 0;
    if (zip == nullptr) {
        // A successful open hands the source to the archive, and zip_close releases it. After a
        // failed open it still belongs to this function.
        zip_source_free(source);
        return 0;
    }
    std::vector<char> buffer(64 * 1024);
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !is_xml_name(stat.name))
            continue;
        zip_file_t *file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        if (file == nullptr)
            continue;
        // Nothing is expanded until `part` calls the function it is given, and `bytes` counts only
        // what was streamed that way. The function is usable only during this call, since the
        // member is closed right after.
        part(stat.name, stat.size, [&](auto &&chunk) {
            // zip_fread returns 0 at the end and -1 on an error, and both end the loop. Each piece
            // overwrites the same buffer, so a receiver that wants to keep the data must copy it.
            for (zip_int64_t got; (got = zip_fread(file, buffer.data(), buffer.size())) > 0;) {
                bytes += static_cast<std::size_t>(got);
                chunk(buffer.data(), static_cast<std::size_t>(got));
            }
        });
        zip_fclose(file);
    }
    zip_close(zip);
    return bytes;
}

// The stream object behind minizip's callbacks: a borrowed pointer to the archive and a read
// position. memory_open creates it and memory_close deletes it, so each open needs its close.
struct MemoryFile
{
    const std::string *bytes;
    ZPOS64_T position = 0;
};

// `opaque` is the last field of the function table, which minizip_parts sets to the archive
// string. The file name is ignored, as there is only this one archive to open.
voidpf ZCALLBACK memory_open(voidpf opaque, const void *, int)
{
    return new MemoryFile{static_cast<const std::string *>(opaque)};
}

// Returns fewer bytes than asked for near the end: with 10 bytes in the archive and the position
// at 8, a request for 4 copies 2. The inner minimum keeps the unsigned subtraction from wrapping.
uLong ZCALLBACK memory_read(voidpf, voidpf stream, void *buffer, uLong size)
{
    auto *file = static_cast<MemoryFile *>(stream);
    const ZPOS64_T left = file->bytes->size() - std::min<ZPOS64_T>(file->position, file->bytes->size());
    const uLong n = static_cast<uLong>(std::min<ZPOS64_T>(size, left));
    std::memcpy(buffer, file->bytes->data() + file->position, n);
    file->position += n;
    return n;
}

// The archive is only read here. Returning 0 reports that nothing was written.
uLong ZCALLBACK memory_write(voidpf, voidpf, const void *, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf stream)
{
    return static_cast<MemoryFile *>(stream)->position;
}

// Turns the three origins into an absolute position. The end itself is allowed: for 100 bytes,
// offset 0 from the end gives 100, from which a read returns 0. A target beyond it returns -1 and
// leaves the position as it was.
long ZCALLBACK memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto *file = static_cast<MemoryFile *>(stream);
    const ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                          : origin == ZLIB_FILEFUNC_SEEK_CUR ? file->position
                                                             : file->bytes->size();
    if (base + offset > file->bytes->size())
        return -1;
    file->position = base + offset;
    return 0;
}

int ZCALLBACK memory_close(voidpf, voidpf stream)
{
    delete static_cast<MemoryFile *>(stream);
    return 0;
}

// A memory read has no error state of its own to report.
int ZCALLBACK memory_error(voidpf, voidpf)
{
    return 0;
}

// Does the same work as libzip_parts with a consumer that drops the data, so the two byte totals
// can be compared. The const_cast is needed because the callback table holds a plain void pointer;
// the callbacks only read through it.
std::size_t minizip_parts(const std::string &archive)
{
    zlib_filefunc64_def functions{
        memory_open, memory_read,  memory_write, memory_tell,
        memory_seek, memory_close, memory_error, const_cast<std::string *>(&archive)};
    unzFile zip = unzOpen2_64("memory", &functions);
    if (zip == nullptr)
        return 0;
    std::size_t bytes = 0;
    std::vector<char> buffer(64 * 1024);
    char name[4096];
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        // Opening the member is the last test, so whenever `continue` is taken no member is open
        // and none has to be closed.
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            !is_xml_name(name) || unzOpenCurrentFile(zip) != UNZ_OK)
            continue;
        // Zero marks the end of the member and a negative value an error; either ends the loop.
        for (int got;
             (got = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0;)
            bytes += static_cast<std::size_t>(got);
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    return bytes;
}

// ---- XML -----------------------------------------------------------------

struct Counts
{
    std::size_t elements = 0;
    // In bytes of UTF-8, not characters, which is the unit all three libraries report here.
    std::size_t text = 0;
};

// A push parser that counts through SAX callbacks. The constructor registers `this` as the user
// data the callbacks cast back, so the object must stay at its address while parsing.
struct LibxmlParser
{
    Counts counts;
    xmlParserCtxtPtr context = nullptr;

    static void on_start(void *user, const xmlChar *, const xmlChar *, const xmlChar *, int, const xmlChar **,
                         int, int, const xmlChar **)
    {
        ++static_cast<LibxmlParser *>(user)->counts.elements;
    }
    static void on_text(void *user, const xmlChar *, int length)
    {
        static_cast<LibxmlParser *>(user)->counts.text += static_cast<std::size_t>(length);
    }
    // Takes the error reports and drops them, so that nothing is printed in the middle of a timed
    // run.
    static void on_error(void *, xmlErrorPtr) {}

    LibxmlParser()
    {
        xmlSAXHandler sax;
        // Handlers left null are not called, so libxml2 builds no tree of elements. The magic
        // number selects the SAX2 interface; without it startElementNs would not be used.
        std::memset(&sax, 0, sizeof sax);
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = on_start;
        sax.characters = on_text;
        // CDATA sections arrive by a callback of their own and are counted as text like the rest.
        sax.cdataBlock = on_text;
        sax.serror = on_error;
        context = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
        // Network access is off, error output is silenced, and an encoding named in the document's
        // declaration is ignored.
        xmlCtxtUseOptions(context,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
    }
    ~LibxmlParser()
    {
        // Freeing the context does not free a document attached to it, so that goes first, while
        // the context can still be read.
        if (context->myDoc)
            xmlFreeDoc(context->myDoc);
        xmlFreeParserCtxt(context);
    }
    // Cuts the input into pieces of at most 64 kB, whatever size the caller passes: 150,000 bytes
    // go in as 65,536, 65,536 and 18,928. Call it as often as needed, then finish() once.
    void feed(const char *data, std::size_t size)
    {
        for (std::size_t offset = 0; offset < size; offset += 64 * 1024)
            xmlParseChunk(context, data + offset,
                          static_cast<int>(std::min<std::size_t>(64 * 1024, size - offset)), 0);
    }
    // An empty last piece with the terminate flag set makes the parser process what it still
    // holds, so counts are complete only after this.
    void finish() { xmlParseChunk(context, nullptr, 0, 1); }
};

// The expat counterpart of LibxmlParser, with the same feed and finish calls. It too registers its
// own address as user data and must not be moved.
struct ExpatParser
{
    Counts counts;
    XML_Parser parser;

    static void XMLCALL on_start(void *user, const XML_Char *, const XML_Char **)
    {
        ++static_cast<ExpatParser *>(user)->counts.elements;
    }
    static void XMLCALL on_end(void *, const XML_Char *) {}
    static void XMLCALL on_text(void *user, const XML_Char *, int length)
    {
        static_cast<ExpatParser *>(user)->counts.text += static_cast<std::size_t>(length);
    }

    // In namespace mode expat joins the namespace URI and the local name with this separator. The
    // character 1 is not allowed in XML 1.0, so it cannot be confused with part of a name.
    ExpatParser() : parser(XML_ParserCreateNS(nullptr, '\x01'))
    {
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, on_start, on_end);
        XML_SetCharacterDataHandler(parser, on_text);
    }
    ~ExpatParser() { XML_ParserFree(parser); }
    void feed(const char *data, std::size_t size) { XML_Parse(parser, data, static_cast<int>(size), 0); }
    void finish() { XML_Parse(parser, nullptr, 0, 1); }
};

// Parsing in place writes into `bytes`, and the tree's strings point into that buffer. The caller
// must therefore pass a copy it can lose and keep it alive until this returns.
Counts pugixml_parse(std::string &bytes)
{
    Counts counts;
    pugi::xml_document document;
    // Text of white space alone is kept: it is text in OOXML.
    document.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    struct Walker : pugi::xml_tree_walker
    {
        Counts *counts;
        bool for_each(pugi::xml_node &node) override
        {
            if (node.type() == pugi::node_element)
                ++counts->elements;
            else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
                counts->text += std::strlen(node.value());
            // Returning true goes on to the next node; false would end the traversal early and
            // leave the counts short.
            return true;
        }
    } walker;
    walker.counts = &counts;
    document.traverse(walker);
    return counts;
}

// Runs `work` in a child process and returns its peak resident memory above
// what was resident when it began, in MB.
template <typename Work> double peak_megabytes(Work &&work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    // The child inherits a copy of the stdio buffer, so pending output is written out first and
    // cannot appear twice.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // On Linux, writing 5 here resets VmHWM to the present resident size, so the peak read
        // later belongs to `work` alone. It has to happen before the starting size is taken.
        if (std::FILE *clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const long before = status_kb("VmRSS");
        work();
        const long peak = status_kb("VmHWM") - before;
        // The child leaves with _exit, which runs no exit handlers and flushes no inherited stdio
        // buffers. The pipe carries its one result.
        if (::write(fds[1], &peak, sizeof peak) != sizeof peak)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, so a child that dies before writing gives an end of
    // file here instead of blocking the read, and the result stays -1.
    long peak = -1;
    if (::read(fds[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    // From kB to MB by 1024: 51,200 kB gives 50.
    return peak / 1024.0;
}

} // namespace

int compare_libraries(const std::vector<Document> &documents, int rounds)
{
    // Sets up libxml2's global state before any clock starts, so the first round does not pay for
    // it.
    xmlInitParser();
    std::vector<std::string> parts;
    const Document *largest_document = nullptr;
    std::string largest_name;
    std::size_t largest_size = 0;
    for (const Document &document : documents) {
        libzip_parts(document.bytes, [&](const std::string &name, std::size_t size, auto &&stream) {
            std::string bytes;
            bytes.reserve(size);
            stream([&](const char *data, std::size_t n) { bytes.append(data, n); });
            // The strict comparison keeps the first of several equally large parts, and an empty
            // part is never chosen. The pointer stays valid because `documents` is not changed.
            // This must come before the move below, which empties `bytes`.
            if (bytes.size() > largest_size) {
                largest_size = bytes.size();
                largest_document = &document;
                largest_name = name;
            }
            parts.push_back(std::move(bytes));
        });
    }
    std::size_t xml_bytes = 0;
    for (const std::string &part : parts)
        xml_bytes += part.size();
    std::size_t archive_bytes = 0;
    for (const Document &document : documents)
        archive_bytes += document.bytes.size();
    std::printf("%zu archives (%.1f MB), %zu XML parts (%.1f MB expanded); %d rounds, variants interleaved\n",
                documents.size(), archive_bytes / 1e6, parts.size(), xml_bytes / 1e6, rounds);

    // One time per variant and round. The counts are reset in each round, so those printed are
    // from the last one and not a sum.
    std::vector<double> t_libzip, t_minizip, t_libxml2, t_expat, t_pugixml;
    Counts c_libxml2, c_expat, c_pugixml;
    // Running all variants within each round spreads slow changes in machine load over them,
    // instead of charging one variant with a busy spell.
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        std::size_t expanded = 0;
        for (const Document &document : documents)
            expanded += libzip_parts(document.bytes, [](const std::string &, std::size_t, auto &&stream) {
                stream([](const char *, std::size_t) {});
            });
        t_libzip.push_back(seconds_since(start));

        start = Clock::now();
        std::size_t expanded_minizip = 0;
        for (const Document &document : documents)
            expanded_minizip += minizip_parts(document.bytes);
        t_minizip.push_back(seconds_since(start));
        // The speeds compare like with like only if both libraries expanded the same amount, so a
        // difference is printed.
        if (expanded != expanded_minizip)
            std::printf("  libzip expanded %zu bytes, minizip %zu\n", expanded, expanded_minizip);

        start = Clock::now();
        c_libxml2 = {};
        for (const std::string &part : parts) {
            // A fresh parser for each part, so setting up and freeing it is within the measured
            // time, as it is for expat below.
            LibxmlParser parser;
            parser.feed(part.data(), part.size());
            parser.finish();
            c_libxml2.elements += parser.counts.elements;
            c_libxml2.text += parser.counts.text;
        }
        t_libxml2.push_back(seconds_since(start));

        start = Clock::now();
        c_expat = {};
        for (const std::string &part : parts) {
            ExpatParser parser;
            parser.feed(part.data(), part.size());
            parser.finish();
            c_expat.elements += parser.counts.elements;
            c_expat.text += parser.counts.text;
        }
        t_expat.push_back(seconds_since(start));

        start = Clock::now();
        c_pugixml = {};
        for (const std::string &part : parts) {
            std::string copy = part; // parsed in place; the copy is part of its cost
            const Counts counts = pugixml_parse(copy);
            c_pugixml.elements += counts.elements;
            c_pugixml.text += counts.text;
        }
        t_pugixml.push_back(seconds_since(start));
    }
    auto line = [&](const char *name, const std::vector<double> &times, double megabytes,
                    const Counts *counts) {
        // The rate uses the median round: 120 MB at a median of 0.5 s prints 240 MB/s.
        std::printf("  %-28s %8.3f s %8.1f MB/s", name, median(times), megabytes / median(times));
        if (counts)
            std::printf("   %zu elements, %.1f MB text", counts->elements, counts->text / 1e6);
        std::printf("\n");
    };
    std::printf("ZIP, open and expand the XML parts (MB/s of expanded XML):\n");
    line("libzip", t_libzip, xml_bytes / 1e6, nullptr);
    line("minizip", t_minizip, xml_bytes / 1e6, nullptr);
    std::printf("XML, parse and visit (MB/s of XML):\n");
    line("libxml2 SAX2, streamed", t_libxml2, xml_bytes / 1e6, &c_libxml2);
    line("expat, namespaces, streamed", t_expat, xml_bytes / 1e6, &c_expat);
    line("pugixml, whole part, tree", t_pugixml, xml_bytes / 1e6, &c_pugixml);

    if (largest_document != nullptr) {
        const std::string &archive = largest_document->bytes;
        const std::string name = largest_name;
        std::printf("Peak memory for the largest part, %s in %s (%.1f MB expanded, %.1f MB archive):\n",
                    name.c_str(), largest_document->path.c_str(), largest_size / 1e6, archive.size() / 1e6);
        // Walks the whole archive again and passes only the named part to `handle`. The other XML
        // parts are expanded and dropped piece by piece, so they never accumulate in memory.
        auto only_largest = [&](auto &&handle) {
            libzip_parts(archive, [&](const std::string &part_name, std::size_t size, auto &&stream) {
                if (part_name == name)
                    handle(size, stream);
                else
                    stream([](const char *, std::size_t) {});
            });
        };
        // Each library gets its own child, so memory one of them has taken cannot raise the figure
        // of the next. The expansion runs in the child too and counts towards its peak.
        const double libxml2_mb = peak_megabytes([&] {
            only_largest([](std::size_t, auto &&stream) {
                LibxmlParser parser;
                stream([&](const char *data, std::size_t n) { parser.feed(data, n); });
                parser.finish();
            });
        });
        const double expat_mb = peak_megabytes([&] {
            only_largest([](std::size_t, auto &&stream) {
                ExpatParser parser;
                stream([&](const char *data, std::size_t n) { parser.feed(data, n); });
                parser.finish();
            });
        });
        // The expanded text and the tree that points into it exist together, so the peak includes
        // both.
        const double pugixml_mb = peak_megabytes([&] {
            only_largest([](std::size_t size, auto &&stream) {
                std::string bytes;
                bytes.reserve(size);
                stream([&](const char *data, std::size_t n) { bytes.append(data, n); });
                pugixml_parse(bytes);
            });
        });
        std::printf(
            "  libxml2, streamed  %8.1f MB\n  expat, streamed    %8.1f MB\n  pugixml, tree      %8.1f MB\n",
            libxml2_mb, expat_mb, pugixml_mb);
    }
    return 0;
}

} // namespace orv::bench
