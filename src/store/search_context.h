// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/document_reader.h"
#include "store/fts5_support.h"

#include <cstdint>
#include <vector>

struct fts5_api;

namespace orv::sql {
class Connection;
class Error;
} // namespace orv::sql

namespace orv::search {

class SearchCancel;

// What every stage of one search shares: its connection, its cancellation,
// the reader of the documents' rows and FTS5's tokenizer. Lives for one
// search, on the search's thread; of it only the tokenizer module (to make
// tokenizers of their own) and the cancellation may be used on the scoring
// threads.
struct SearchContext
{
    SearchContext(sql::Connection &db, const SearchCancel *cancel);

    // Throws Cancelled once the search is cancelled.
    void check() const;
    // A statement that was interrupted, or any failure after a cancellation,
    // ends the search as cancelled; other failures go on as they are.
    [[noreturn]] void rethrow_as_cancelled_or(const sql::Error &e) const;

    sql::Connection &db;
    const SearchCancel *const cancel;
    DocumentReader reader;
    fts5_api *const api;
    const fts5::TokenizerModule tokenizer_module;
    fts5::Tokenizer tokenizer;
    // The sorted row numbers for which orv_is_listed(rowid) holds.
    std::vector<std::int64_t> listed;
};

} // namespace orv::search
