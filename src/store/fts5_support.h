// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct fts5_api;
struct fts5_tokenizer;
struct Fts5Tokenizer;

namespace orv::sql {
class Connection;
}

// Access to FTS5's extension interface on one connection: its default
// tokenizer (the one a table created without options uses) and an auxiliary
// function that records where a full-text query matched each row.
namespace orv::fts5 {

// The content column: snippets and match positions are taken from it.
inline constexpr int kContentColumn = 2;

// The FTS5 interface of a connection. Throws orv::sql::Error when the library
// has no FTS5.
fts5_api *extension_api(sql::Connection &connection);

// The connection's default tokenizer, the one a table created without a
// tokenize option uses. Found on the connection's thread; instances may then
// be made on any thread.
class TokenizerModule
{
public:
    explicit TokenizerModule(fts5_api *api);
    ~TokenizerModule();
    TokenizerModule(const TokenizerModule &) = delete;
    TokenizerModule &operator=(const TokenizerModule &) = delete;

private:
    friend class Tokenizer;
    std::unique_ptr<fts5_tokenizer> module_;
    void *user_data_ = nullptr;
};

// One instance of the tokenizer, made with no arguments as for the table. Used
// by one thread at a time.
class Tokenizer
{
public:
    explicit Tokenizer(const TokenizerModule &module);
    ~Tokenizer();
    Tokenizer(const Tokenizer &) = delete;
    Tokenizer &operator=(const Tokenizer &) = delete;

    // Calls on_token(start, end) with the byte offsets of each token of
    // text[0, bytes) in order, until it returns false. Throws
    // orv::sql::Error when the tokenizer fails.
    void tokenize(const char *text, qsizetype bytes, const std::function<bool(int, int)> &on_token);

    // The same tokens as tokenize(), found without calling the tokenizer for
    // each: the tokenizer treats each character by itself, so every code
    // point's part (it begins a token, only goes on with one, or parts
    // tokens) is asked of it once and kept, and the text decoded as the
    // tokenizer decodes it. From a code point beyond U+FFFF on, the rest of
    // the text is handed to tokenize(). on_token(start, end) returns false
    // to stop.
    template <typename OnToken> void scan(const char *text, qsizetype bytes, const OnToken &on_token);

    // The tokens of a text as the index holds them (case and diacritics
    // folded), in order. Throws orv::sql::Error when the tokenizer fails.
    std::vector<QByteArray> terms(const QByteArray &utf8);

private:
    enum Part : std::uint8_t { Unknown = 0, Parts, GoesOn, Begins };

    Part part_of(std::uint32_t code_point);
    Part ask_part(std::uint32_t code_point);

    const fts5_tokenizer &module_;
    Fts5Tokenizer *instance_ = nullptr;
    // The part of each code point up to U+FFFF, once asked; of ASCII, all
    // asked at once.
    std::unique_ptr<Part[]> parts_;
    Part ascii_[0x80] = {};
    bool ascii_known_ = false;
};

inline Tokenizer::Part Tokenizer::part_of(std::uint32_t code_point)
{
    if (!parts_)
        parts_ = std::make_unique<Part[]>(0x10000);
    Part &part = parts_[code_point];
    if (part == Unknown)
        part = ask_part(code_point);
    return part;
}

template <typename OnToken> void Tokenizer::scan(const char *text, qsizetype bytes, const OnToken &on_token)
{
    if (bytes > INT_MAX)
        return tokenize(text, bytes, on_token); // which refuses it
    const auto *const begin = reinterpret_cast<const unsigned char *>(text);
    const auto *const end = begin + bytes;
    const unsigned char *at = begin;
    // The next code point, decoded as SQLite decodes UTF-8.
    const auto next = [&](const unsigned char *&p) -> std::uint32_t {
        std::uint32_t c = *p++;
        if (c >= 0xc0) {
            static constexpr unsigned char kFirstBits[64] = {
                0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                12, 13, 14, 15, 0,  1,  2,  3,  4,  5,  6,  7,  0,  1,  2,  3,  0,  1,  0,  0};
            c = kFirstBits[c - 0xc0];
            while (p < end && (*p & 0xc0) == 0x80)
                c = (c << 6) + (0x3f & *p++);
            if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE)
                c = 0xFFFD;
        }
        return c;
    };
    const auto rest_by_tokenizer = [&](const unsigned char *from) {
        const int shift = int(from - begin);
        tokenize(reinterpret_cast<const char *>(from), bytes - shift,
                 [&](int start, int stop) { return bool(on_token(start + shift, stop + shift)); });
    };
    if (!ascii_known_) {
        for (std::uint32_t c = 0; c < 0x80; ++c)
            ascii_[c] = part_of(c);
        ascii_known_ = true;
    }
    while (at < end) {
        // Up to the first character of a token.
        const unsigned char *start = at;
        if (*at < 0x80) {
            if (ascii_[*at++] != Begins)
                continue;
        } else {
            const std::uint32_t c = next(at);
            if (c > 0xFFFF)
                return rest_by_tokenizer(start);
            if (part_of(c) != Begins)
                continue;
        }
        // On to its end.
        const unsigned char *stop = at;
        while (at < end) {
            if (*at < 0x80) {
                if (ascii_[*at] == Parts)
                    break;
                stop = ++at;
                continue;
            }
            const std::uint32_t d = next(at);
            if (d > 0xFFFF)
                return rest_by_tokenizer(start);
            if (part_of(d) == Parts)
                break; // and begins nothing
            stop = at;
        }
        if (!on_token(int(start - begin), int(stop - begin)))
            return;
    }
}

// One phrase instance in the content column: the phrase's index in the
// query and the token offset where it starts.
struct Instance
{
    int phrase = 0;
    int offset = 0;
};

// What a full-text query knows of one row: the number of tokens in its
// content and the phrase instances in its content, in FTS5's order.
struct RowMatches
{
    std::int64_t rowid = 0;
    int content_tokens = 0;
    std::vector<Instance> instances;
};

// Filled by the auxiliary function orv_matches(documents) for every row the
// statement evaluates it on.
struct MatchLog
{
    std::vector<int> phrase_sizes;
    std::vector<RowMatches> rows;
    // How much each phrase tells, where the search weighed them (rarer
    // phrases more); empty otherwise.
    std::vector<double> phrase_weights;
};

// Registers orv_matches on the connection. `log` must outlive every statement
// that calls it. A row whose content instances lie beyond its token count
// makes the statement fail with SQLITE_CORRUPT, as snippet() does.
void register_match_log(fts5_api *api, MatchLog *log);

// For each row of a statement, in row order: which of the query's phrases
// the row holds in any column, and, when the statement hands it over, its
// bm25() (smaller is better). Filled by orv_relevance(documents) or
// orv_relevance(documents, bm25(documents)).
struct RelevanceLog
{
    struct Row
    {
        std::int64_t rowid = 0;
        double bm25 = 0;
        // Its phrases: held[first, first + count).
        std::size_t first = 0;
        int count = 0;
    };
    std::vector<Row> rows;
    std::vector<int> held;
    // The table's rows, and how many rows held each phrase.
    std::int64_t table_rows = 0;
    std::vector<std::int64_t> phrase_rows;
};

// Registers orv_relevance on the connection. `log` must outlive every
// statement that calls it.
void register_relevance_log(fts5_api *api, RelevanceLog *log);

// Registers the SQL function orv_is_listed(rowid) on the connection: true for
// the row numbers in `rowids`, which must be sorted and outlive every
// statement that calls it.
void register_rowid_filter(sql::Connection &connection, const std::vector<std::int64_t> *rowids);

} // namespace orv::fts5
