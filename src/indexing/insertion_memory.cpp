// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/insertion_memory.h"

#include "store/token_character.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orv::insertion_memory {

namespace {

// Measured with SQLite 3.40 (SQLite's peak heap while one text is inserted,
// bound uncopied, against the text's size):
// - FTS5's copy of the text for its content table and the record made of
//   it: 2 bytes a byte.
constexpr qint64 kCopies = 2;
// - a term's entry in FTS5's hash: at least 128 bytes (longer terms more),
//   SQLite's and the C library's bookkeeping and the hash's slots;
//   measured 138 to 142 bytes a distinct term for terms of 5 to 8 bytes.
constexpr qint64 kPerTerm = 160;
// - each token's position, and the room its list keeps for growing:
//   measured 1.7 (one word repeated) to 4 bytes a token.
constexpr qint64 kPerToken = 5;
// - the pages of the row SQLite writes, in its page cache (2 MB by default)
//   until they are spilled, and what FTS5 holds besides.
constexpr qint64 kFixed = qint64(3) << 20;
// The sketch's error is 0.8 % (one standard deviation); this covers three.
constexpr double kDistinctMargin = 1.03;

// The next character of UTF-8 `text` from `at`, which it moves past it. A
// byte that begins no well-formed character is taken as a character of its
// own, within a token (the texts stored are well-formed).
char32_t next_character(QByteArrayView text, qsizetype &at)
{
    const auto byte = uchar(text[at++]);
    if (byte < 0x80)
        return byte;
    const int more = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : -1;
    if (more < 0 || at + more > text.size())
        return 0xE000; // private use: a token character
    char32_t c = byte & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        const auto next = uchar(text[at]);
        if ((next & 0xC0) != 0x80)
            return 0xE000;
        c = (c << 6) | (next & 0x3F);
        ++at;
    }
    return c <= 0x10FFFF ? c : 0xE000;
}

// Spreads FNV-1a's bits over the whole word (MurmurHash3's finaliser): the
// sketch takes its bucket from the top bits.
std::uint64_t mixed(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// HyperLogLog (Flajolet et al., 2007) with 2^14 one-byte registers.
class DistinctCount
{
public:
    void add(std::uint64_t hash)
    {
        const size_t bucket = size_t(hash >> (64 - kBits));
        // The bucket's bits are shifted out; the bit below keeps the count
        // of leading zeros within the rest.
        const std::uint64_t rest = (hash << kBits) | (std::uint64_t(1) << (kBits - 1));
        const auto rank = std::uint8_t(std::countl_zero(rest) + 1);
        registers_[bucket] = std::max(registers_[bucket], rank);
    }

    double estimate() const
    {
        constexpr double m = double(kBuckets);
        double sum = 0;
        int zeros = 0;
        for (const std::uint8_t rank : registers_) {
            sum += std::ldexp(1.0, -int(rank));
            zeros += rank == 0;
        }
        const double raw = 0.7213 / (1 + 1.079 / m) * m * m / sum;
        // Few terms: linear counting is the better estimate.
        if (raw <= 2.5 * m && zeros > 0)
            return m * std::log(m / zeros);
        return raw;
    }

private:
    static constexpr int kBits = 14;
    static constexpr size_t kBuckets = size_t(1) << kBits;
    std::array<std::uint8_t, kBuckets> registers_{};
};

} // namespace

qint64 at_least(qint64 bytes)
{
    return kCopies * bytes;
}

qint64 at_most(qint64 bytes)
{
    // At most one token every two bytes, each a term of its own.
    return kFixed + kCopies * bytes + (bytes + 1) / 2 * (kPerTerm + 1 + kPerToken);
}

qint64 estimate(QByteArrayView text)
{
    constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
    constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
    DistinctCount terms;
    qint64 tokens = 0;
    qint64 token_bytes = 0;
    std::uint64_t hash = kFnvOffset;
    bool inside = false;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype begin = at;
        const char32_t c = next_character(text, at);
        if (fts5::is_token_character(c)) {
            // Case is folded as FTS5 folds it; diacritics are not removed,
            // which can only count more terms.
            const char32_t folded = c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : QChar::toCaseFolded(c);
            hash = (hash ^ folded) * kFnvPrime;
            token_bytes += at - begin;
            inside = true;
        } else if (inside) {
            terms.add(mixed(hash));
            ++tokens;
            hash = kFnvOffset;
            inside = false;
        }
    }
    if (inside) {
        terms.add(mixed(hash));
        ++tokens;
    }
    const double distinct = tokens == 0 ? 0 : std::min(double(tokens), terms.estimate() * kDistinctMargin);
    const double mean_term = tokens == 0 ? 0 : double(token_bytes) / double(tokens);
    return kFixed + kCopies * qint64(text.size()) +
           qint64(std::ceil(distinct * (double(kPerTerm) + mean_term))) + tokens * kPerToken;
}

bool fits(QByteArrayView text, qint64 available)
{
    if (available < 0 || text.size() < kUncheckedText)
        return true;
    const qint64 room = available - kReserve;
    return at_most(text.size()) <= room || estimate(text) <= room;
}

qint64 longest_text(qint64 available)
{
    if (available < 0)
        return std::numeric_limits<qint64>::max();
    // The text itself and at least its two copies.
    const qint64 room = available - kReserve;
    return std::max(kUncheckedText, room / (1 + kCopies));
}

} // namespace orv::insertion_memory
