// SPDX-License-Identifier: GPL-3.0-or-later
// Checks the plain-text decoder against a deliberately naive model: at each
// byte, a well-formed UTF-8 sequence is one whose decoded code point encodes
// back to exactly those bytes (which rules out overlong forms) and is neither
// a surrogate nor above U+10FFFF; such a sequence is kept, any other byte is
// dropped. Line ends are then unified on the decoded text. No valid character
// may be lost, no invalid byte kept, no CR left, and the output is valid
// UTF-8. Decoding the same bytes in pieces gives the same text.
#include "indexing/text_extraction.h"

#include <QByteArray>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string encode(char32_t code)
{
    std::string bytes;
    if (code < 0x80) {
        bytes += char(code);
    } else if (code < 0x800) {
        bytes += char(0xC0 | (code >> 6));
        bytes += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes += char(0xE0 | (code >> 12));
        bytes += char(0x80 | ((code >> 6) & 0x3F));
        bytes += char(0x80 | (code & 0x3F));
    } else {
        bytes += char(0xF0 | (code >> 18));
        bytes += char(0x80 | ((code >> 12) & 0x3F));
        bytes += char(0x80 | ((code >> 6) & 0x3F));
        bytes += char(0x80 | (code & 0x3F));
    }
    return bytes;
}

std::u32string model_decode(const uint8_t *data, size_t size)
{
    std::u32string decoded;
    size_t i = 0;
    while (i < size) {
        bool kept = false;
        for (size_t length = 1; length <= 4 && i + length <= size && !kept; ++length) {
            const uint8_t lead = data[i];
            char32_t code = 0;
            if (length == 1)
                code = lead;
            else
                code = lead & (0x7F >> length);
            bool continuations = length == 1 ? lead < 0x80 : (lead & 0xC0) == 0xC0;
            for (size_t k = 1; k < length && continuations; ++k) {
                continuations = (data[i + k] & 0xC0) == 0x80;
                code = (code << 6) | (data[i + k] & 0x3F);
            }
            if (!continuations || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
                continue;
            const std::string again = encode(code);
            if (again.size() == length && std::equal(again.begin(), again.end(), data + i,
                                                     [](char a, uint8_t b) { return uint8_t(a) == b; })) {
                decoded.push_back(code);
                i += length;
                kept = true;
            }
        }
        if (!kept)
            ++i;
    }
    std::u32string unified;
    for (size_t k = 0; k < decoded.size(); ++k) {
        if (decoded[k] == U'\r') {
            unified.push_back(U'\n');
            if (k + 1 < decoded.size() && decoded[k + 1] == U'\n')
                ++k;
        } else {
            unified.push_back(decoded[k]);
        }
    }
    return unified;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QByteArray whole = orv::decode_plain_text(bytes);
    // The model's characters, encoded: exactly the bytes the decoder gives.
    std::string expected;
    for (const char32_t code : model_decode(data, size))
        expected += encode(code);
    if (std::string(whole.constData(), size_t(whole.size())) != expected) {
        std::fprintf(stderr, "decoder and model differ: %lld vs %zu bytes\n",
                     static_cast<long long>(whole.size()), expected.size());
        std::abort();
    }
    // The same bytes decoded in pieces, cut where the input's first byte
    // says, must give the same text.
    const size_t step = size == 0 ? 1 : 1 + data[0] % 7;
    orv::PlainTextDecoder decoder;
    QByteArray pieces;
    QByteArray carried;
    for (size_t from = 0;; from += step) {
        const bool last = from + step >= size;
        const qsizetype at = qsizetype(std::min(from, size));
        const QByteArray piece = carried + bytes.sliced(at, std::min(qsizetype(step), bytes.size() - at));
        QByteArray out(piece.size(), Qt::Uninitialized);
        const orv::PlainTextDecoder::Result result = decoder.decode(piece, out.data(), last);
        pieces += out.left(result.written);
        carried = piece.mid(result.consumed);
        if (last)
            break;
    }
    if (pieces != whole || !carried.isEmpty()) {
        std::fprintf(stderr, "decoding in pieces of %zu bytes differs\n", step);
        std::abort();
    }
    return 0;
}
