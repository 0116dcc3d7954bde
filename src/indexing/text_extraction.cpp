// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/text_extraction.h"

#include "indexing/regular_file.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace orv {

namespace {

// The extensions of the files the program reads itself, as plain text
// (lower case, with their dot); besides, the formats the helper reads have
// theirs in extract/formats.h. Any other extension is not read.
constexpr QStringView kPlainTextExtensions[] = {
    u".txt", u".md", u".py", u".json", u".csv", u".html", u".log", u".ini", u".xml",
};

bool is_continuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// A piece of a file read at once: large enough that reading costs little
// per byte, small enough to be nothing beside a large text.
constexpr qint64 kPieceBytes = qint64(1) << 20;

struct Pass
{
    enum class Status { Done, Unreadable, TooLong, Abandoned };
    Status status = Status::Done;
    qint64 length = 0; // bytes of text
};

// Reads `file` from where it stands to its end and decodes it. With `text`,
// the text is written there, growing it as needed (it starts with room for
// `expected` bytes); without, it is only counted. Stops as soon as the text
// is longer than `max_text_bytes`.
Pass decode_file(QFile &file, qint64 expected, qint64 max_text_bytes, QByteArray *text,
                 const std::function<bool()> &abandon)
{
    // Room for the file in one read (and a few bytes carried over), so that
    // a small file costs one read and one call of the decoder.
    QByteArray piece(qsizetype(std::clamp<qint64>(expected + 8, 64, kPieceBytes)), Qt::Uninitialized);
    QByteArray counted;
    if (!text)
        counted.resize(piece.size());
    PlainTextDecoder decoder;
    qsizetype carried = 0; // undecoded bytes at the front of `piece`
    qint64 length = 0;
    qint64 read = 0;
    for (;;) {
        // A file that fits in one piece is always read to its end.
        if (read >= piece.size() && abandon && abandon())
            return {Pass::Status::Abandoned, length};
        const qint64 n = file.read(piece.data() + carried, piece.size() - carried);
        if (n < 0)
            return {Pass::Status::Unreadable, length};
        read += n;
        const bool last = n == 0;
        const qsizetype available = carried + qsizetype(n);
        char *out = counted.data();
        if (text) {
            // The text grows by at most the bytes it is decoded from.
            // A file that grew since its size was taken makes room for itself.
            if (length + available > text->size()) {
                const qint64 grown = std::min(text->size() + text->size() / 2, max_text_bytes + available);
                text->resize(qsizetype(std::max<qint64>(length + available, grown)));
            }
            out = text->data() + length;
        }
        const PlainTextDecoder::Result result =
            decoder.decode(QByteArrayView(piece.data(), available), out, last);
        length += result.written;
        if (length > max_text_bytes)
            return {Pass::Status::TooLong, length};
        if (last)
            return {Pass::Status::Done, length};
        carried = available - result.consumed;
        std::memmove(piece.data(), piece.data() + result.consumed, size_t(carried));
    }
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
    for (const formats::HelperFormat &row : formats::kHelperFormats) {
        if (extension == QLatin1String(row.extension.data(), qsizetype(row.extension.size())))
            return {FileType::Reading::Helper, row.format};
    }
    for (const QStringView plain_text : kPlainTextExtensions) {
        if (extension == plain_text)
            return {FileType::Reading::PlainText, {}};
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

PlainTextDecoder::Result PlainTextDecoder::decode(QByteArrayView piece, char *out_bytes, bool last)
{
    const auto *in = reinterpret_cast<const uchar *>(piece.data());
    const uchar *const begin = in;
    const uchar *const end = in + piece.size();
    auto *out = reinterpret_cast<uchar *>(out_bytes);
    uchar *const out_begin = out;
    // Line ends are unified on the decoded characters, so a CR and an LF with
    // only dropped bytes between them still make one line end.
    bool after_cr = after_cr_;

    while (in < end) {
        if (!after_cr) {
            // Most text is ASCII without CR, which comes out as it is: eight
            // bytes at a time while none has its high bit set or is a CR.
            while (end - in >= 8) {
                quint64 word;
                std::memcpy(&word, in, 8);
                constexpr quint64 kOnes = 0x0101010101010101ULL;
                constexpr quint64 kHighBits = 0x8080808080808080ULL;
                const quint64 cr = word ^ (kOnes * '\r'); // a zero byte where a CR was
                if ((word & kHighBits) || ((cr - kOnes) & ~cr & kHighBits))
                    break;
                std::memcpy(out, in, 8);
                in += 8;
                out += 8;
            }
            if (in == end)
                break;
        }
        const uchar lead = *in;
        if (lead < 0x80) {
            ++in;
            if (lead == '\r') {
                *out++ = '\n';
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
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                second_min = 0xA0;
            else if (lead == 0xED)
                second_max = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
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
        bool valid = true;
        for (int i = 1; i < length; ++i, ++p) {
            if (p == end) {
                if (!last) {
                    // The next piece may complete it.
                    after_cr_ = after_cr;
                    return {qsizetype(in - begin), qsizetype(out - out_begin)};
                }
                valid = false;
                break;
            }
            const bool fits = i == 1 ? *p >= second_min && *p <= second_max : is_continuation(*p);
            if (!fits) {
                valid = false;
                break;
            }
        }
        if (valid) {
            std::memcpy(out, in, size_t(length));
            out += length;
            after_cr = false;
        }
        in = p;
    }

    after_cr_ = after_cr;
    return {qsizetype(in - begin), qsizetype(out - out_begin)};
}

QByteArray decode_plain_text(QByteArrayView bytes)
{
    QByteArray text(bytes.size(), Qt::Uninitialized);
    PlainTextDecoder decoder;
    text.truncate(decoder.decode(bytes, text.data(), true).written);
    return text;
}

PlainTextRead read_plain_text(const QString &path, qint64 max_text_bytes,
                              const std::function<bool()> &abandon)
{
    const auto failed = [](const Pass &pass) {
        PlainTextRead read;
        read.abandoned = pass.status == Pass::Status::Abandoned;
        read.too_long = pass.status == Pass::Status::TooLong;
        return read;
    };
    try {
        QFile file;
        if (!open_regular_file(path, file, QIODevice::Unbuffered))
            return {};
        const qint64 size = file.size();
        qint64 room = size;
        if (size > max_text_bytes) {
            // Its text may fit all the same, as dropped bytes and the LF of a
            // CRLF take no room. Counting costs a read of at most the allowed
            // length plus what is dropped, and no memory.
            const Pass counted = decode_file(file, size, max_text_bytes, nullptr, abandon);
            if (counted.status != Pass::Status::Done || !file.seek(0))
                return failed(counted);
            room = counted.length;
        }
        // Pages of the buffer that the text does not reach are never touched.
        QByteArray text(qsizetype(room), Qt::Uninitialized);
        const Pass kept = decode_file(file, room, max_text_bytes, &text, abandon);
        if (kept.status != Pass::Status::Done)
            return failed(kept);
        text.truncate(qsizetype(kept.length));
        text.squeeze();
        return {std::move(text), false};
    } catch (...) {
        // Above all std::bad_alloc, for a text too large to hold in memory.
        return {};
    }
}

} // namespace orv
