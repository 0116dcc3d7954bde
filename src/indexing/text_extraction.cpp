// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/text_extraction.h"

#include "indexing/regular_file.h"

#include <QFile>

#include <limits>
#include <new>

namespace orv {

namespace {

constexpr FileType kPlainText{FileType::Reading::PlainText, {}};

struct FileTypeRow
{
    QStringView extension; // lower case, with its dot
    FileType type;
};

// Every file type that is read; any other extension is not. A format the
// helper reads names its reader there (extract_helper/readers.cpp).
constexpr FileTypeRow kFileTypes[] = {
    {u".pdf", {FileType::Reading::Helper, DocumentFormat::Pdf}},
    {u".docx", {FileType::Reading::Helper, DocumentFormat::Docx}},
    {u".xlsx", {FileType::Reading::Helper, DocumentFormat::Xlsx}},
    {u".pptx", {FileType::Reading::Helper, DocumentFormat::Pptx}},
    {u".odt", {FileType::Reading::Helper, DocumentFormat::Odt}},
    {u".ods", {FileType::Reading::Helper, DocumentFormat::Ods}},
    {u".odp", {FileType::Reading::Helper, DocumentFormat::Odp}},
    {u".epub", {FileType::Reading::Helper, DocumentFormat::Epub}},
    {u".txt", kPlainText},
    {u".md", kPlainText},
    {u".py", kPlainText},
    {u".json", kPlainText},
    {u".csv", kPlainText},
    {u".html", kPlainText},
    {u".log", kPlainText},
    {u".ini", kPlainText},
    {u".xml", kPlainText},
};

bool is_continuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// Reads the rest of an open file. The buffer is sized from the file's size up
// front, so an ordinary file is read in one allocation and one pass; a file
// that grows meanwhile, or reports no size (as some special files do), is read
// to its end all the same. A size that cannot be allocated throws
// std::bad_alloc.
std::optional<QByteArray> read_whole(QFile &file)
{
    const qint64 reported = file.size();
    constexpr qint64 kLimit = std::numeric_limits<qsizetype>::max() / 2;
    if (reported < 0 || reported >= kLimit)
        throw std::bad_alloc();
    QByteArray buffer(static_cast<qsizetype>(reported) + 1, Qt::Uninitialized);
    if (buffer.constData() == nullptr || buffer.size() != reported + 1)
        throw std::bad_alloc(); // should the allocation fail without throwing
    qsizetype filled = 0;
    for (;;) {
        if (filled == buffer.size()) {
            if (buffer.size() >= kLimit)
                throw std::bad_alloc();
            buffer.resize(buffer.size() * 2);
        }
        const qint64 n = file.read(buffer.data() + filled, buffer.size() - filled);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        filled += static_cast<qsizetype>(n);
    }
    buffer.truncate(filled);
    return buffer;
}

} // namespace

QString file_extension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    for (qsizetype i = 0; i < dot; ++i) {
        if (name[i] != u'.')
            return name.mid(dot).toLower();
    }
    return {}; // no dot, or nothing but dots before the last one
}

FileType file_type(const QString &name)
{
    const QString extension = file_extension(name);
    for (const FileTypeRow &row : kFileTypes) {
        if (extension == row.extension)
            return row.type;
    }
    return {};
}

bool has_visible_text(QByteArrayView utf8)
{
    const auto *p = reinterpret_cast<const uchar *>(utf8.data());
    const uchar *const end = p + utf8.size();
    while (p < end) {
        const uchar lead = *p;
        if (lead < 0x80) {
            if (!QChar::isSpace(lead))
                return true;
            ++p;
            continue;
        }
        // Valid UTF-8 is all the program stores; a sequence that is not
        // counts as something to see.
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || end - p < length)
            return true;
        char32_t code = lead & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            if (!is_continuation(p[i]))
                return true;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if (!QChar::isSpace(code))
            return true;
        p += length;
    }
    return false;
}

QString decode_plain_text(QByteArrayView bytes)
{
    // Every input byte yields at most one UTF-16 unit (a four-byte sequence
    // yields two), so the result fits in as many units as there are bytes.
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(text.data());
    char16_t *out = begin;
    const auto *in = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *const end = in + bytes.size();
    // Line ends are unified on the decoded characters, so a CR and an LF with
    // only dropped bytes between them still make one line end.
    bool after_cr = false;

    while (in < end) {
        const uchar lead = *in;
        if (lead < 0x80) {
            ++in;
            if (lead == '\r') {
                *out++ = u'\n';
                after_cr = true;
            } else if (lead == '\n' && after_cr) {
                after_cr = false;
            } else {
                *out++ = lead;
                after_cr = false;
            }
            continue;
        }

        // The well-formed sequences (Unicode table 3-7): the lead byte fixes
        // the length and the range of the second byte, which excludes
        // overlong forms, surrogates and code points above U+10FFFF.
        int length = 0;
        uchar second_min = 0x80;
        uchar second_max = 0xBF;
        char32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            if (lead == 0xE0)
                second_min = 0xA0;
            else if (lead == 0xED)
                second_max = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            if (lead == 0xF0)
                second_min = 0x90;
            else if (lead == 0xF4)
                second_max = 0x8F;
        } else {
            ++in; // a byte that can never begin a sequence
            continue;
        }

        // On a bad byte the bytes taken so far are dropped and decoding goes
        // on at the bad byte, which may begin a valid sequence itself.
        const uchar *p = in + 1;
        if (p == end || *p < second_min || *p > second_max) {
            in = p;
            continue;
        }
        code = (code << 6) | (*p++ & 0x3F);
        bool valid = true;
        for (int i = 2; i < length; ++i, ++p) {
            if (p == end || !is_continuation(*p)) {
                valid = false;
                break;
            }
            code = (code << 6) | (*p & 0x3F);
        }
        in = p;
        if (!valid)
            continue;

        after_cr = false;
        if (code < 0x10000) {
            *out++ = static_cast<char16_t>(code);
        } else {
            *out++ = QChar::highSurrogate(code);
            *out++ = QChar::lowSurrogate(code);
        }
    }

    text.truncate(out - begin);
    return text;
}

std::optional<QString> read_plain_text(const QString &path)
{
    try {
        QFile file;
        if (!open_regular_file(path, file, QIODevice::Unbuffered))
            return std::nullopt;
        std::optional<QByteArray> bytes = read_whole(file);
        file.close();
        if (!bytes)
            return std::nullopt;
        return decode_plain_text(*bytes);
    } catch (...) {
        // Above all std::bad_alloc, for a file too large to hold in memory.
        return std::nullopt;
    }
}

} // namespace orv
