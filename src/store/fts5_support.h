// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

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

    // The tokens of a text as the index holds them (case and diacritics
    // folded), in order. Throws orv::sql::Error when the tokenizer fails.
    std::vector<QByteArray> terms(const QByteArray &utf8);

private:
    const fts5_tokenizer &module_;
    Fts5Tokenizer *instance_ = nullptr;
};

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
